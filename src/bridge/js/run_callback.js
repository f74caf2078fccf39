// Hands an answer to the page's callback.
window.__WEBHOST_INTERNALS__.runCallback("__KESTROVA_CALLBACK__", "__KESTROVA_VALUE__")
