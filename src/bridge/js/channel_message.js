// Hands one message of a page channel to its callback, with its place in the channel's order.
window.__WEBHOST_INTERNALS__.runCallback("__KESTROVA_CALLBACK__", { message: "__KESTROVA_MESSAGE__", index: "__KESTROVA_INDEX__" })
