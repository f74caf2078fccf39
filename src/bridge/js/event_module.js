// The event module's page side: removing a listener drops its callback; the table entry stays.
Object.defineProperty(window, '__WEBHOST_EVENT_PLUGIN_INTERNALS__', {
  value: {
    unregisterListener: (event, eventId) => {
      const table = window['__internal_unstable_listeners_object_id__'];
      const listeners = table && table[event];
      const listener = listeners && listeners[eventId];
      if (listener) window.__WEBHOST_INTERNALS__.unregisterCallback(listener.handlerId);
    },
  },
});

// A page brought back from the back/forward cache kept its listeners, but the native side let
// them go when another document replaced it: register them again under their own ids.
window.addEventListener('pageshow', (event) => {
  if (!event.persisted) return;
  const table = window['__internal_unstable_listeners_object_id__'];
  if (!table) return;
  const internals = window.__WEBHOST_INTERNALS__;
  for (const name of Object.getOwnPropertyNames(table)) {
    const listeners = table[name];
    for (const id of Object.getOwnPropertyNames(listeners)) {
      const listener = listeners[id];
      if (!internals.callbacks.has(listener.handlerId)) continue;  // unregistered meanwhile
      // The id rides in a header of the bridge's own, never in the arguments: a page's own
      // `eventId` argument to listen means nothing.
      internals.invoke('plugin:event|listen', {
        event: name, target: listener.target, handler: listener.handlerId,
      }, { headers: { 'Webhost-Event-Id': id } }).catch(() => {});
    }
  }
});
