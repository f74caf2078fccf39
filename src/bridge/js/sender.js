// The sender: every call goes over the ipc scheme, and over the script message handler once
// the scheme has failed in this document.
(function () {
  const invokeKey = "__KESTROVA_INVOKE_KEY__";
  const bodyLimit = "__KESTROVA_MAX_MESSAGE__";
  const internals = window.__WEBHOST_INTERNALS__;
  let schemeFailed = false;

  // The page's tools, taken before any page script runs. A page that replaces a global or a
  // prototype's method later can neither see the key nor change how a call is sent. Objects
  // that carry the key have no prototype, so no getter a page puts on Object.prototype reads
  // them.
  const apply = Reflect.apply;
  const createObject = Object.create;
  const getter = (proto, name) => Object.getOwnPropertyDescriptor(proto, name).get;
  const fetchResource = window.fetch;
  const HeadersType = Headers;
  const headersGet = Headers.prototype.get;
  const headersEntries = Headers.prototype.entries;
  const responseHeaders = getter(Response.prototype, 'headers');
  const responseJson = Response.prototype.json;
  const responseText = Response.prototype.text;
  const responseArrayBuffer = Response.prototype.arrayBuffer;
  const then = Promise.prototype.then;
  const stringify = JSON.stringify;
  const isArray = Array.isArray;
  const isView = ArrayBuffer.isView;
  const arrayBufferLength = getter(ArrayBuffer.prototype, 'byteLength');
  const mapSize = getter(Map.prototype, 'size');
  const mapEntries = Map.prototype.entries;
  const typedArrayTag = getter(Object.getPrototypeOf(Uint8Array.prototype), Symbol.toStringTag);
  const fromEntries = Object.fromEntries;
  const arrayFrom = Array.from;
  const Bytes = Uint8Array;
  const keysOf = Object.keys;
  const encodeComponent = encodeURIComponent;
  const indexOf = String.prototype.indexOf;
  const lowercase = String.prototype.toLowerCase;
  const slice = String.prototype.slice;
  const post = window.ipc.postMessage;
  const warn = console.warn;

  const prototypeOf = Object.getPrototypeOf;
  const plainPrototype = Object.prototype;

  // A brand check throws for every value without the brand, and a thrown exception costs more
  // than the rest of a call: primitives, arrays and plain objects, which make up nearly every
  // payload, cannot have one and are not checked.
  const hasBrand = (value, brandGetter) => {
    if (value === null || typeof value !== 'object' || isArray(value) ||
        prototypeOf(value) === plainPrototype) {
      return false;
    }
    try {
      apply(brandGetter, value, []);
      return true;
    } catch (_) {
      return false;
    }
  };
  const isArrayBuffer = (value) => hasBrand(value, arrayBufferLength);
  const isMap = (value) => hasBrand(value, mapSize);
  const isUint8Array = (value) => isView(value) && apply(typedArrayTag, value, []) === 'Uint8Array';

  // Whether JSON.stringify alone writes the value as the replacer below would: true for
  // primitives and for small trees of plain objects and arrays that name no conversion of
  // their own. Anything else, or anything larger, takes the replacer.
  const toIpcKey = '__WEBHOST_TO_IPC_KEY__';
  const arrayPrototype = Array.prototype;
  function isPlainTree(value) {
    let budget = 64;  // values looked at before giving up
    const check = (v) => {
      if (--budget < 0) return false;
      if (v === null || typeof v !== 'object') return true;
      const proto = prototypeOf(v);
      if (proto === arrayPrototype ? v.length > budget : proto !== plainPrototype) return false;
      if (toIpcKey in v || 'toJSON' in v) return false;
      const keys = keysOf(v);
      for (let i = 0; i < keys.length; ++i) {
        if (!check(v[keys[i]])) return false;
      }
      return true;
    };
    return check(value);
  }

  function encode(value) {
    if (isArrayBuffer(value) || isView(value) || isArray(value)) {
      return { contentType: 'application/octet-stream', data: value };
    }
    if (isPlainTree(value)) return { contentType: 'application/json', data: stringify(value) };
    const data = stringify(value, (_key, v) => {
      if (isMap(v)) return fromEntries(apply(mapEntries, v, []));
      if (isUint8Array(v)) return arrayFrom(v);
      if (isArrayBuffer(v)) return arrayFrom(new Bytes(v));
      if (v !== null && typeof v === 'object' && '__WEBHOST_TO_IPC_KEY__' in v) {
        return v['__WEBHOST_TO_IPC_KEY__']();
      }
      return v;
    });
    return { contentType: 'application/json', data };
  }

  function sendOverMessageHandler(message) {
    const options = createObject(null);
    const given = message.options;
    if (given !== null && typeof given === 'object') {
      for (const name of keysOf(given)) options[name] = given[name];
    }
    options.customProtocolIpcBlocked = schemeFailed;
    const posted = createObject(null);
    posted.cmd = message.cmd;
    posted.callback = message.callback;
    posted.error = message.error;
    posted.payload = message.payload;
    posted.options = options;
    posted.__WEBHOST_INVOKE_KEY__ = invokeKey;
    const text = encode(posted).data;
    // The native side refuses anything over its ceiling; the call is answered here instead.
    if (typeof text === 'string' && text.length > bodyLimit) {
      internals.runCallback(message.error, 'request body larger than ' + bodyLimit + ' bytes');
      return;
    }
    post(text);
  }

  // The answer's callback and the promise of its body, read by the answer's headers.
  function readAnswer(message, response) {
    const headers = apply(responseHeaders, response, []);
    const id = apply(headersGet, headers, ['Webhost-Response']) === 'ok'
      ? message.callback : message.error;
    const type = apply(headersGet, headers, ['Content-Type']) || '';
    const comma = apply(indexOf, type, [',']);
    const essence = comma < 0 ? type : apply(slice, type, [0, comma]);
    const body = essence === 'application/json' ? apply(responseJson, response, [])
      : essence === 'text/plain' ? apply(responseText, response, [])
        : apply(responseArrayBuffer, response, []);
    return { id, body };
  }

  const ownHeaders = ['content-type', 'webhost-callback', 'webhost-error', 'webhost-invoke-key'];

  // The request's headers as a record without a prototype: fetch reads a record's own
  // properties only, where a Headers object would be walked with its (replaceable) iterator.
  // The page's extra headers come first; the bridge's four replace any of the same name.
  function requestHeaders(given, contentType, message) {
    // Made by Object.create(null) and filled in: a literal with `__proto__: null` changes the
    // new object's prototype at run time, which costs about a microsecond per call.
    const record = createObject(null);
    if (given) {
      const extra = new HeadersType(given);  // checked as fetch would check it
      for (const pair of apply(headersEntries, extra, [])) {
        const name = '' + pair[0];
        let ours = false;
        for (let i = 0; i < ownHeaders.length; ++i) ours = ours || apply(lowercase, name, []) === ownHeaders[i];
        if (!ours) record[name] = '' + pair[1];
      }
    }
    record['Content-Type'] = contentType;
    record['Webhost-Callback'] = '' + message.callback;
    record['Webhost-Error'] = '' + message.error;
    record['Webhost-Invoke-Key'] = invokeKey;
    return record;
  }

  // A page calls few commands many times: the last endpoint is kept.
  let lastCommand, lastEndpoint;
  function endpointOf(cmd) {
    if (cmd !== lastCommand || typeof cmd !== 'string') {
      lastEndpoint = 'ipc://localhost/' + encodeComponent(cmd);
      lastCommand = cmd;
    }
    return lastEndpoint;
  }

  function postMessage(message) {
    if (schemeFailed) {
      sendOverMessageHandler(message);
      return;
    }
    const { contentType, data } = encode(message.payload);
    let headers;
    try {
      headers = requestHeaders(message.options && message.options.headers, contentType, message);
    } catch (e) {
      // Extra headers fetch would refuse: the call fails, and both its callbacks go.
      internals.runCallback(message.error, e);
      return;
    }
    const init = createObject(null);
    init.method = 'POST';
    init.body = data;
    init.headers = headers;
    const sent = apply(fetchResource, window, [endpointOf(message.cmd), init]);
    // Only a failure of the request or of reading its answer moves this document to the
    // message handler; a callback that throws must not send the call a second time.
    const fail = (e) => {
      apply(warn, console, ['IPC custom protocol failed, Webhost will now use the postMessage interface instead', e]);
      schemeFailed = true;
      sendOverMessageHandler(message);
    };
    apply(then, sent, [(response) => {
      let answer;
      try {
        answer = readAnswer(message, response);
      } catch (e) {
        fail(e);
        return;
      }
      apply(then, answer.body, [(value) => internals.runCallback(answer.id, value), fail]);
    }, fail]);
  }

  Object.defineProperty(internals, 'postMessage', { value: postMessage });
})();
