// window.ipc: the page's door to the native message handler named "ipc". The handler lives in
// the bridge's own script world; a message reaches it through that world's forwarder, under
// an event name that no page script knows. The tools used here are taken before any page
// script runs, so a page cannot watch what goes through.
(function () {
  const channel = "__KESTROVA_FORWARDER_EVENT__";
  const apply = Reflect.apply;
  const dispatch = EventTarget.prototype.dispatchEvent;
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
})();
