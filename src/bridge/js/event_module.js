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
