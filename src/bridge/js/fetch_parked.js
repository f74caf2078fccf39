// Pulls an answer kept for the page and hands it to the callback: as it is, or, for a page
// channel (an index given), as the channel's next message.
window.__WEBHOST_INTERNALS__.invoke("__KESTROVA_FETCH_COMMAND__", null, { headers: { "__KESTROVA_ID_HEADER__": "__KESTROVA_DATA_ID__" } }).then((response) => window.__WEBHOST_INTERNALS__.runCallback("__KESTROVA_CALLBACK__", "__KESTROVA_INDEX__" === null ? response : { message: response, index: "__KESTROVA_INDEX__" })).catch(console.error)
