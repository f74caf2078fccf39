// The sender: every call goes over the ipc scheme, and over the script message handler once
// the scheme has failed in this document.
(function () {
  const invokeKey = "__KESTROVA_INVOKE_KEY__";
  const internals = window.__WEBHOST_INTERNALS__;
  let schemeFailed = false;

  function encode(value) {
    if (value instanceof ArrayBuffer || ArrayBuffer.isView(value) || Array.isArray(value)) {
      return { contentType: 'application/octet-stream', data: value };
    }
    const data = JSON.stringify(value, (_key, v) => {
      if (v instanceof Map) return Object.fromEntries(v.entries());
      if (v instanceof Uint8Array) return Array.from(v);
      if (v instanceof ArrayBuffer) return Array.from(new Uint8Array(v));
      if (v !== null && typeof v === 'object' && '__WEBHOST_TO_IPC_KEY__' in v) {
        return v['__WEBHOST_TO_IPC_KEY__']();
      }
      return v;
    });
    return { contentType: 'application/json', data };
  }

  function sendOverMessageHandler(message) {
    const options = Object.assign({}, message.options, { customProtocolIpcBlocked: schemeFailed });
    window.ipc.postMessage(encode({
      cmd: message.cmd,
      callback: message.callback,
      error: message.error,
      payload: message.payload,
      options,
      __WEBHOST_INVOKE_KEY__: invokeKey,
    }).data);
  }

  function postMessage(message) {
    if (schemeFailed) {
      sendOverMessageHandler(message);
      return;
    }
    const { contentType, data } = encode(message.payload);
    const headers = new Headers((message.options && message.options.headers) || {});
    headers.set('Content-Type', contentType);
    headers.set('Webhost-Callback', message.callback);
    headers.set('Webhost-Error', message.error);
    headers.set('Webhost-Invoke-Key', invokeKey);
    fetch('ipc://localhost/' + encodeURIComponent(message.cmd), { method: 'POST', body: data, headers })
      .then((response) => {
        const id = response.headers.get('Webhost-Response') === 'ok' ? message.callback : message.error;
        const type = (response.headers.get('Content-Type') || '').split(',')[0];
        const body = type === 'application/json' ? response.json()
          : type === 'text/plain' ? response.text() : response.arrayBuffer();
        return body.then((value) => [id, value]);
      })
      // Only a failure of the request or of reading its answer moves this document to the
      // message handler; a callback that throws must not send the call a second time.
      .then(([id, value]) => internals.runCallback(id, value), (e) => {
        console.warn('IPC custom protocol failed, Webhost will now use the postMessage interface instead', e);
        schemeFailed = true;
        sendOverMessageHandler(message);
      });
  }

  Object.defineProperty(internals, 'postMessage', { value: postMessage });
})();
