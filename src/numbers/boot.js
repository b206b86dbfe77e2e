// The numbers script's boot part, filled in by the host: guards, the browser-extension shim the
// bundle talks through, and the start once the document has a body.
(() => {
  if (window.top !== window) return;
  const ownDomains = __QM_OWN_DOMAINS__;
  const bindingName = "__QM_BINDING__";
  let hintSeen = __QM_HINT_SEEN__;
  // As the program compares hosts: lower case, trailing dots gone ("quillmont.com.." is quillmont.com).
  const host = String(location.hostname || "").toLowerCase().replace(/\.+$/, "");
  if (ownDomains.some((domain) => host === domain || host.endsWith("." + domain))) return;
  const binding = globalThis[bindingName];
  if (typeof binding !== "function") return;
  const send = (message) => {
    try {
      binding(JSON.stringify(message));
    } catch (_) {
      // The host may be gone; the page carries on.
    }
  };
  const ignore = { addListener() {}, removeListener() {} };
  globalThis.chrome = {
    runtime: {
      id: "quillmont-windows",
      sendMessage(message) {
        send(message);
        return Promise.resolve();
      },
      onMessage: ignore,
    },
    storage: {
      sync: {
        get() {
          return Promise.resolve({ hintSeen });
        },
        set(values) {
          if (values && values.hintSeen === true) {
            hintSeen = true;
            send({ kind: "hint-seen" });
          }
          return Promise.resolve();
        },
      },
      onChanged: ignore,
    },
  };
  const style = __QM_STYLE__;
  // The world lives as long as the document: a later boot in it (numbers switched off and on
  // again) finds the bundle already run and only starts a new instance.
  // The parentheses have the engine compile this function with the script: left lazy, the bundle
  // inside it is read once to skip it and then once more when the start calls it, both within
  // the evaluation that starts the numbers on a page already showing.
  const start = (function () {
    if (globalThis.__qmNumbersStyled) {
      if (typeof globalThis.__qmNumbersStart === "function") globalThis.__qmNumbersStart();
      return;
    }
    globalThis.__qmNumbersStyled = true;
    try {
      const sheet = new CSSStyleSheet();
      sheet.replaceSync(style);
      document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
    } catch (_) {
      // Without the sheet the underlines are plain; everything else works.
    }
    (() => {
__QM_BUNDLE__
    })();
    document.addEventListener("__QM_STOP_EVENT__", () => {
      if (globalThis.__qmNumbers) globalThis.__qmNumbers.stop();
    });
  });
  let tries = 0;
  const wait = () => {
    if (globalThis.__qmNumbers) return;
    if (document.body) {
      start();
      return;
    }
    if (++tries <= 1200) setTimeout(wait, 50);
  };
  wait();
})();
