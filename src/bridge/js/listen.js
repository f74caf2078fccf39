// Registers a page listener in the document's listener table, creating the table and the
// event's entry on first use. Neither can be replaced or enumerated by the page.
(function (listener) {
  const name = '__internal_unstable_listeners_object_id__';
  if (window[name] === undefined) {
    Object.defineProperty(window, name, { value: Object.create(null) });
  }
  const table = window[name];
  if (table[listener.event] === undefined) {
    Object.defineProperty(table, listener.event, { value: Object.create(null) });
  }
  Object.defineProperty(table[listener.event], String(listener.id), {
    value: { target: listener.target, handlerId: listener.handler },
    configurable: true,
  });
})("__KESTROVA_LISTENER__")
