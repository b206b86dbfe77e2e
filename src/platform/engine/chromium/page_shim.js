// The page side of the command bridge (see page_shim.h), the first script of every document in a
// bridged view. The page never reaches the engine's binding: the calls go through a message port
// to the bridge's relay in the program's own world, linked here before any of the page's scripts
// run. The host fills in the link's name.
(() => {
  "use strict";
  const g = globalThis;
  if (g.__QM_INVOKE__ !== undefined) return;
  const stringify = JSON.stringify;
  const defineProperty = Object.defineProperty;
  const createObject = Object.create;
  const PromiseCtor = Promise;
  const U8 = Uint8Array;
  const AB = ArrayBuffer;
  const isView = ArrayBuffer.isView;
  const StringCtor = String;
  const fromCharCode = String.fromCharCode;
  const charCodeAt = String.prototype.charCodeAt;
  const subarray = U8.prototype.subarray;
  const apply = Reflect.apply;
  const btoaFn = g.btoa, atobFn = g.atob;
  const toBase64 = U8.prototype.toBase64;
  const fromBase64 = U8.fromBase64;
  const post = MessagePort.prototype.postMessage;
  const dataOf = Object.getOwnPropertyDescriptor(MessageEvent.prototype, "data").get;
  const pending = createObject(null);
  let next = 1;
  let port = null;
  const unsent = [];  // calls made before the relay took the port

  // No replacer: it would take JSON.stringify off its fast path for every call. A lone surrogate
  // leaves as a "\ud800" escape, which the host replaces with U+FFFD when it reads the call.
  const encode = (bytes) => {
    if (toBase64) return apply(toBase64, bytes, []);
    let text = "";
    for (let at = 0; at < bytes.length; at += 0x8000)
      text += apply(fromCharCode, null, apply(subarray, bytes, [at, at + 0x8000]));
    return apply(btoaFn, g, [text]);
  };
  const decode = (text) => {
    if (fromBase64) return apply(fromBase64, U8, [text]);
    const binary = apply(atobFn, g, [text]);
    const bytes = new U8(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = apply(charCodeAt, binary, [i]);
    return bytes;
  };

  const invoke = (name, args, options) => new PromiseCtor((resolve, reject) => {
    const id = next++;
    let message, raw;
    try {
      raw = args instanceof AB || isView(args);
      if (raw) {
        const bytes = args instanceof AB ? new U8(args) : new U8(args.buffer, args.byteOffset, args.byteLength);
        const headers = options && options.headers ? options.headers : {};
        // The bytes follow the call's JSON after a line feed, which compact JSON never holds.
        message = stringify({ i: id, n: StringCtor(name), h: headers }) + "\n" + encode(bytes);
      } else {
        message = stringify({ i: id, n: StringCtor(name), a: args === undefined ? {} : args });
      }
    } catch (error) {
      reject(StringCtor(error && error.message ? error.message : error));
      return;
    }
    pending[id] = { resolve, reject };
    send([id, raw, message]);
  });

  const answer = (id, kind, value) => {
    const waiting = pending[id];
    if (!waiting) return;
    delete pending[id];
    if (kind === 2) waiting.reject(StringCtor(value));
    else if (kind === 1) waiting.resolve(decode(value));
    else waiting.resolve(value);
  };

  const send = (call) => {
    if (port) apply(post, port, [call]);
    else unsent[unsent.length] = call;
  };
  // Whichever half runs first, the second links them: the relay takes the port by cancelling the
  // offer, and asks for one when it comes second.
  const offer = () => {
    if (port) return;
    const channel = new MessageChannel();
    if (g.document.dispatchEvent(new MessageEvent("@LINK@-offer", { cancelable: true, ports: [channel.port2] }))) return;
    port = channel.port1;
    port.onmessage = (event) => {
      const data = apply(dataOf, event, []);
      answer(data[0], data[1], data[2]);
    };
    for (let at = 0; at < unsent.length; ++at) apply(post, port, [unsent[at]]);
    unsent.length = 0;
  };
  g.document.addEventListener("@LINK@-ask", offer);
  offer();

  defineProperty(g, "__QM_INVOKE__", { value: invoke, enumerable: false, writable: false, configurable: false });
})();
