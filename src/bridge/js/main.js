// The bridge's page side: pattern, ipc, callbacks, invoke and event delivery.
(function () {
  if ("__KESTROVA_FREEZE_PROTOTYPE__") Object.freeze(Object.prototype);
  const internals = window.__WEBHOST_INTERNALS__;

  // Pattern part.
  function deepFreeze(object) {
    for (const name of Object.getOwnPropertyNames(object)) {
      const value = object[name];
      if (value && typeof value === 'object') deepFreeze(value);
    }
    return Object.freeze(object);
  }
  Object.defineProperty(internals, '__WEBHOST_PATTERN__', {
    value: deepFreeze({ pattern: "__KESTROVA_PATTERN__" }),
  });

  // ipc part: the direct pattern hands every call to the sender unchanged.
  Object.defineProperty(internals, 'ipc', {
    value: Object.freeze((message) => internals.postMessage(message)),
  });

  // Core part.
  const callbacks = new Map();
  const has = Map.prototype.has;
  const apply = Reflect.apply;

  // A random id, or the next free one after it: two live calls never share an id, whatever
  // the random source gives. Ids are drawn 64 at a time (a draw costs more than the rest of
  // registering a callback); a page that replaces the random source gets its next id from
  // the new source.
  const IdBlock = Uint32Array;
  const idsPerDraw = 64;
  let idBlock = null;
  let idsTaken = idsPerDraw;
  let idSource = null;
  function newCallbackId() {
    const source = window.crypto.getRandomValues;
    if (idsTaken === idsPerDraw || source !== idSource) {
      idBlock = new IdBlock(idsPerDraw);
      apply(source, window.crypto, [idBlock]);
      idSource = source;
      idsTaken = 0;
    }
    let id = idBlock[idsTaken++] >>> 0;
    while (apply(has, callbacks, [id])) id = (id + 1) >>> 0;
    return id;
  }

  Object.defineProperty(internals, 'convertFileSrc', {
    value: (filePath, protocol = 'asset') => protocol + '://localhost/' + encodeURIComponent(filePath),
  });
  Object.defineProperty(internals, 'transformCallback', {
    value: (callback, once) => {
      const id = newCallbackId();
      callbacks.set(id, (data) => {
        if (once) callbacks.delete(id);
        return callback && callback(data);
      });
      return id;
    },
  });
  Object.defineProperty(internals, 'unregisterCallback', { value: (id) => callbacks.delete(id) });
  Object.defineProperty(internals, 'runCallback', {
    value: (id, data) => {
      const callback = callbacks.get(id);
      if (callback) {
        callback(data);
      } else {
        console.warn(`[Webhost] Couldn't find callback id ${id}. This happens when the page was ` +
          'reloaded while the native side was still answering.');
      }
    },
  });
  Object.defineProperty(internals, 'callbacks', { value: callbacks });

  const queue = [];
  let waiting = false;
  Object.defineProperty(internals, 'invoke', {
    value: (cmd, payload = {}, options) => new Promise((resolve, reject) => {
      // The call's two callbacks, registered as transformCallback would register them: the
      // first to run removes both.
      const callback = newCallbackId();
      callbacks.set(callback, (r) => {
        callbacks.delete(callback);
        callbacks.delete(error);
        resolve(r);
      });
      const error = newCallbackId();
      callbacks.set(error, (e) => {
        callbacks.delete(error);
        callbacks.delete(callback);
        reject(e);
      });
      const message = { cmd, callback, error, payload, options };
      if (internals.ipc) {
        internals.ipc(message);
        return;
      }
      queue.push(() => internals.ipc(message));
      if (!waiting) {
        waiting = true;
        const timer = setInterval(() => {
          if (!internals.ipc) return;
          clearInterval(timer);
          waiting = false;
          for (const action of queue.splice(0)) action();
        }, 50);
      }
    }),
  });

  // Event delivery part.
  Object.defineProperty(window, '__internal_unstable_listeners_function_id__', {
    value: (eventData, ids) => {
      const table = window['__internal_unstable_listeners_object_id__'];
      const listeners = (table && table[eventData.event]) || [];
      for (const id of ids) {
        const listener = listeners[id];
        if (listener) {
          eventData.id = id;
          internals.runCallback(listener.handlerId, eventData);
        }
      }
    },
  });
})();
