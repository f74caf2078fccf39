// Runs in the bridge's own script world, in the top frame only: the one way to the native
// message handler. Page scripts share the document but not this world's objects.
(function () {
  const handler = window.webkit.messageHandlers.ipc;
  const limit = "__KESTROVA_MAX_MESSAGE__";
  const answers = "__KESTROVA_ANSWER_EVENT__";
  // A call answered through its message's reply: the answer's text goes to the page's world,
  // whose window.ipc hands it to the call's callback. Anything else settles with no text.
  const handOver = (answer) => {
    if (typeof answer === 'string')
      document.dispatchEvent(new CustomEvent(answers, { detail: answer }));
  };
  const ignore = () => {};
  document.addEventListener("__KESTROVA_FORWARDER_EVENT__", (event) => {
    event.stopImmediatePropagation();
    const text = event.detail;
    if (typeof text !== 'string') return;
    // A UTF-16 unit is at least one byte: longer than the ceiling in units is too long in bytes.
    if (text.length > limit) {
      console.error('posted message larger than ' + limit + ' bytes');
      return;
    }
    handler.postMessage(text).then(handOver, ignore);
  }, true);
})();
