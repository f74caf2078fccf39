// Tells a page channel's callback that no message follows the last index.
window.__WEBHOST_INTERNALS__.runCallback("__KESTROVA_CALLBACK__", { end: true, index: "__KESTROVA_INDEX__" })
