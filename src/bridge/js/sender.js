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
  // fetch called with the window as `this`, without an argument list made for each call.
  const fetchFromWindow = apply(Function.prototype.bind, fetchResource, [window]);
  const HeadersType = Headers;
  const headersGet = Headers.prototype.get;
  const headersEntries = Headers.prototype.entries;
  const responseHeaders = getter(Response.prototype, 'headers');
  const responseJson = Response.prototype.json;
  const responseText = Response.prototype.text;
  const responseArrayBuffer = Response.prototype.arrayBuffer;
  const PromiseType = Promise;
  const defineProperty = Object.defineProperty;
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
  // What is left of the budget after looking at `v` and all it holds, or -1 once it is
  // spent or a value needs the replacer. The budget travels as an argument, so a getter that
  // sends a call of its own in the middle of a check leaves this one's count alone.
  function plainTreeBudget(v, budget) {
    if (--budget < 0) return -1;
    if (v === null || typeof v !== 'object') return budget;
    const proto = prototypeOf(v);
    if (proto === arrayPrototype ? v.length > budget : proto !== plainPrototype) return -1;
    if (toIpcKey in v || 'toJSON' in v) return -1;
    const keys = keysOf(v);
    for (let i = 0; i < keys.length && budget >= 0; ++i) budget = plainTreeBudget(v[keys[i]], budget);
    return budget;
  }
  const isPlainTree = (value) => plainTreeBudget(value, 64) >= 0;  // 64 values at most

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

  // Argument lists that every answer uses, made once: each call allocates as little as it can,
  // since the garbage of thousands of calls costs more than their own work.
  const noArguments = [];
  const outcomeHeader = ['Webhost-Response'];
  const typeHeader = ['Content-Type'];
  const comma = [','];

  // Whether the answer is the call's success, read by its headers.
  const succeeded = (headers) => apply(headersGet, headers, outcomeHeader) === 'ok';

  // The promise of the answer's body, read as its Content-Type says.
  function readBody(response, headers) {
    const type = apply(headersGet, headers, typeHeader) || '';
    const at = apply(indexOf, type, comma);
    const essence = at < 0 ? type : apply(slice, type, [0, at]);
    return essence === 'application/json' ? apply(responseJson, response, noArguments)
      : essence === 'text/plain' ? apply(responseText, response, noArguments)
        : apply(responseArrayBuffer, response, noArguments);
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
    answer(message, fetchFromWindow(endpointOf(message.cmd), init));
  }

  // `await` looks up a promise's `constructor`, and so does `then`: a getter a page put on
  // Promise.prototype would be handed the request's promise, and could read the answer's body
  // before the sender. Each promise the sender waits for gets an own `constructor` first,
  // which answers the lookup instead.
  const ownConstructor = createObject(null);
  ownConstructor.value = PromiseType;
  const sealed = (promise) => defineProperty(promise, 'constructor', ownConstructor);

  // Hands the answer to a call sent over the scheme to its callback. Only a failure of the
  // request or of reading its answer moves this document to the message handler; a callback
  // that throws must not send the call a second time.
  async function answer(message, sent) {
    let id, value;
    try {
      const response = await sealed(sent);
      const headers = apply(responseHeaders, response, noArguments);
      id = succeeded(headers) ? message.callback : message.error;
      value = await sealed(readBody(response, headers));
    } catch (e) {
      apply(warn, console, ['IPC custom protocol failed, Webhost will now use the postMessage interface instead', e]);
      schemeFailed = true;
      sendOverMessageHandler(message);
      return;
    }
    internals.runCallback(id, value);
  }

  Object.defineProperty(internals, 'postMessage', { value: postMessage });
})();
