// window.ipc: the page's door to the native message handler named "ipc". The handler lives in
// the bridge's own script world; a message reaches it through that world's forwarder, under
// an event name that no page script knows, and an answer given through the message's reply
// comes back under a second such name. The tools used here are taken before any page script
// runs, so a page cannot watch what goes through.
(function () {
  const channel = "__KESTROVA_FORWARDER_EVENT__";
  const answers = "__KESTROVA_ANSWER_EVENT__";
  const apply = Reflect.apply;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const stop = Event.prototype.stopImmediatePropagation;
  const detailOf = Reflect.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get;
  const indexOf = String.prototype.indexOf;
  const slice = String.prototype.slice;
  const parse = JSON.parse;
  const toNumber = Number;
  const CustomEventType = CustomEvent;
  const createObject = Object.create;
  const toText = String;
  const doc = document;
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({
      postMessage: (message) => {
        // A dictionary without a prototype: the event's construction reads nothing of the page's.
        const init = createObject(null);
        init.detail = toText(message);
        apply(dispatch, doc, [new CustomEventType(channel, init)]);
      },
    }),
  });
  // "<callback id> <JSON text>": the callback gets the parsed value, as from the script of the
  // same answer; what such a script would have thrown stays as quiet.
  apply(listen, doc, [answers, (event) => {
    apply(stop, event, []);
    const text = apply(detailOf, event, []);
    if (typeof text !== 'string') return;
    const space = apply(indexOf, text, [' ']);
    if (space < 0) return;
    try {
      window.__WEBHOST_INTERNALS__.runCallback(
        toNumber(apply(slice, text, [0, space])), parse(apply(slice, text, [space + 1])));
    } catch (_) {}
  }, true]);
})();
