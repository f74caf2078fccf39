// Runs in the bridge's own script world, in the top frame only: the one way to the native
// message handler. Page scripts share the document but not this world's objects.
(function () {
  const handler = window.webkit.messageHandlers.ipc;
  const limit = "__KESTROVA_MAX_MESSAGE__";
  document.addEventListener("__KESTROVA_FORWARDER_EVENT__", (event) => {
    event.stopImmediatePropagation();
    const text = event.detail;
    if (typeof text !== 'string') return;
    // A UTF-16 unit is at least one byte: longer than the ceiling in units is too long in bytes.
    if (text.length > limit) {
      console.error('posted message larger than ' + limit + ' bytes');
      return;
    }
    handler.postMessage(text);
  }, true);
})();
