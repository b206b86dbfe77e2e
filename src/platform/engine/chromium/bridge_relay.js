// The bridge's other half, in an isolated world of the program's own in every document of a
// bridged view: only this world holds the engine's binding, so a page never hands the browser a
// call itself. The page shim's calls come through a message port the two halves link at the
// document's start, and a call larger than its caller may send is answered here, to that caller,
// before it is handed on: it never crosses the DevTools pipe that every view shares. The host
// fills in the names and the limits.
(() => {
  "use strict";
  const g = globalThis;
  if (g["@RESOLVER@"] !== undefined) return;
  // Only the view's own page may send pictures; a frame is held to the arguments' limit.
  const rawLimit = g.self === g.top ? @RAW_LIMIT@ : @ARGUMENTS_LIMIT@;
  const argumentsLimit = @ARGUMENTS_LIMIT@;
  const tooLarge = @TOO_LARGE@;
  let port = null;
  // The binding may be installed in the new document after this script runs: take it at the
  // first call then.
  let binding = typeof g["@BINDING@"] === "function" ? g["@BINDING@"] : null;

  // The call's size as the host counts it, in UTF-8, counted only as far as `limit`.
  const sizeOver = (text, limit) => {
    if (text.length > limit) return true;
    if (text.length * 3 <= limit) return false;
    let size = 0;
    for (let at = 0; at < text.length; ++at) {
      const unit = text.charCodeAt(at);
      // A surrogate is half of a four-byte character.
      size += unit < 0x80 ? 1 : unit < 0x800 ? 2 : unit >= 0xd800 && unit < 0xe000 ? 2 : 3;
      if (size > limit) return true;
    }
    return false;
  };

  const relay = (event) => {
    const call = event.data;
    if (!Array.isArray(call) || call.length !== 3 || typeof call[2] !== "string") return;
    const [id, raw, message] = call;
    // A call's bytes are base64, a byte a character: only its head before the line feed is counted.
    const head = raw ? message.indexOf("\n") : -1;
    const over = head < 0 ? sizeOver(message, argumentsLimit)
      : sizeOver(message.slice(0, head), rawLimit - (message.length - head));
    if (over) {
      port.postMessage([id, 2, tooLarge]);
      return;
    }
    if (!binding) binding = g["@BINDING@"];
    binding(message);
  };

  const take = (event) => {
    if (port || event.ports.length !== 1) return;
    port = event.ports[0];
    event.preventDefault();
    port.onmessage = relay;
  };
  g.document.addEventListener("@LINK@-offer", take);
  g.document.dispatchEvent(new Event("@LINK@-ask"));

  // The host answers a call by evaluating this in the world that called.
  Object.defineProperty(g, "@RESOLVER@", {
    value: (id, kind, value) => { if (port) port.postMessage([id, kind, value]); },
    enumerable: false, writable: false, configurable: false,
  });
})();
