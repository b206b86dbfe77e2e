// Runs before the page's own scripts in every page of the side and tab views. On the portal it
// makes the page the desktop program's partner; everywhere else it stays out of the way. It only
// calls the program's commands: every decision about what is allowed is the host's.
(function () {
  "use strict";

  var APP_VERSION = "__APP_VERSION__";
  var PORTAL_ORIGIN = "__PORTAL_ORIGIN__";
  var OPENING_PAGE = "__OPENING_PAGE__";

  if (window.top !== window) return;

  // The browser's page for a failed load: the opening page waits for the network and loads the
  // tab's address again. A web-site tab refuses the opening page, so its error page stays.
  if (location.protocol === "chrome-error:") {
    location.replace(OPENING_PAGE);
    return;
  }

  if (location.origin !== PORTAL_ORIGIN) return;
  if ("__QM_DESKTOP__" in window) return;

  // Kept from before the page's scripts run, so later changes to the global change nothing here.
  var bridge = window.__QM_INVOKE__;
  var freeze = Object.freeze;

  function invoke(name, args) {
    try {
      var call = typeof bridge === "function" ? bridge : window.__QM_INVOKE__;
      return Promise.resolve(call(name, args));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  function ignored(promise) {
    return promise.then(
      function () {},
      function () {}
    );
  }

  function text(value) {
    return value ? String(value) : "";
  }

  function ownPath() {
    return location.pathname + location.search + location.hash;
  }

  var nextId = 0;
  var live = new Map();
  var captureKinds = new Map();
  var inPanel = window.__QM_DESKTOP_PANEL__ === true;
  var panelListeners = new Set();

  window.addEventListener(
    "quillmont:save-capture",
    function (event) {
      var detail = event.detail;
      if (detail && typeof detail.id === "string")
        captureKinds.set(detail.id, detail.kind === "video" ? "video" : "image");
    },
    true
  );

  function fire(alert, type) {
    var event = new Event(type, { cancelable: true });
    alert.dispatchEvent(event);
    var handler = alert["on" + type];
    if (typeof handler === "function") handler.call(alert, event);
  }

  class DesktopNotification extends EventTarget {
    constructor(title, options) {
      super();
      var opts = options || {};
      this.title = String(title);
      this.body = text(opts.body);
      this.tag = text(opts.tag);
      this.data = opts.data === undefined ? null : opts.data;
      this.icon = text(opts.icon);
      this.onclick = null;
      this.onshow = null;
      this.onclose = null;
      this.onerror = null;
      this._listened = false;
      this._id = ++nextId;
      live.set(this._id, this);
      if (live.size > 50) live.delete(live.keys().next().value);

      var data = this.data;
      var path =
        data && typeof data.url === "string" && data.url.charAt(0) === "/"
          ? data.url
          : location.pathname + location.search;
      var self = this;
      invoke("notify", { id: this._id, title: this.title, body: this.body, tag: this.tag, path: path }).then(
        function () {
          fire(self, "show");
        },
        function () {
          fire(self, "error");
        }
      );
    }

    static get permission() {
      return "granted";
    }

    static get maxActions() {
      return 0;
    }

    static requestPermission(callback) {
      if (typeof callback === "function") callback("granted");
      return Promise.resolve("granted");
    }

    addEventListener(type, listener, options) {
      if (type === "click") this._listened = true;
      return super.addEventListener(type, listener, options);
    }

    close() {
      live.delete(this._id);
    }
  }

  try {
    Object.defineProperty(window, "Notification", {
      value: DesktopNotification,
      writable: true,
      configurable: true,
    });
  } catch (error) {
    // The browser's own interface stays.
  }

  if (typeof ServiceWorkerRegistration === "function" && ServiceWorkerRegistration.prototype) {
    try {
      Object.defineProperty(ServiceWorkerRegistration.prototype, "showNotification", {
        value: function (title, options) {
          new DesktopNotification(title, options);
          return Promise.resolve();
        },
        writable: true,
        configurable: true,
      });
    } catch (error) {
      // Alerts from a service worker registration then stay the browser's.
    }
  }

  function clicked(id, path) {
    if (id !== null && live.has(id)) {
      var alert = live.get(id);
      if (typeof alert.onclick === "function" || alert._listened) {
        fire(alert, "click");
        live.delete(id);
        return;
      }
    }
    if (typeof path !== "string" || path.charAt(0) !== "/" || path.startsWith("//")) return;
    if (path === ownPath()) return;
    history.pushState(null, "", path);
    window.dispatchEvent(new PopStateEvent("popstate", { state: history.state }));
  }

  var panel;
  if (inPanel) {
    panel = freeze({
      post: function (message) {
        return ignored(invoke("panel", { message: message }));
      },
      onMessage: function (listener) {
        if (typeof listener !== "function") return function () {};
        panelListeners.add(listener);
        return function () {
          panelListeners.delete(listener);
        };
      },
    });
  }

  function panelMessage(data) {
    if (!inPanel) return;
    Array.from(panelListeners).forEach(function (listener) {
      try {
        listener(data);
      } catch (error) {
        // One listener's failure never keeps the message from the others.
      }
    });
  }

  function firstChars(value, count) {
    return Array.from(value).slice(0, count).join("");
  }

  var desktop = freeze({
    platform: "windows",
    version: APP_VERSION,
    incomingCall: function () {
      return ignored(invoke("attention", { kind: "incoming_call" }));
    },
    callEnded: function () {
      return ignored(invoke("attention", { kind: "clear" }));
    },
    beginSignIn: function () {
      return invoke("sign_in_listen", {});
    },
    beginReturn: function () {
      return invoke("return_listen", {});
    },
    tabInfo: function (info) {
      var i = info || {};
      return ignored(
        invoke("tab", {
          action: {
            kind: "info",
            page: text(i.page),
            workspace: text(i.workspace),
            workspaceId: text(i.workspaceId),
            color: text(i.color),
            path: ownPath(),
            dark: typeof i.dark === "boolean" ? i.dark : null,
            section: text(i.section),
          },
        })
      );
    },
    callState: function (call) {
      var value = null;
      if (call && (call.state === "ringing" || call.state === "live")) {
        value = {
          state: call.state,
          caller: text(call.caller),
          workspace: text(call.workspace),
          since: typeof call.since === "number" ? call.since : null,
        };
      }
      return ignored(invoke("tab", { action: { kind: "call", call: value } }));
    },
    openTab: function (path, activate) {
      return invoke("tab", { action: { kind: "open", path: String(path), activate: activate !== false } });
    },
    signedOut: function () {
      return ignored(invoke("tab", { action: { kind: "signedOut" } }));
    },
    claudeKit: freeze({
      status: function () {
        return invoke("kit_status", {});
      },
      install: function () {
        return invoke("kit_install", {});
      },
      installPython: function () {
        return invoke("kit_install_python", {});
      },
      connect: function (details) {
        var d = details == null ? {} : details;
        return invoke("kit_connect", {
          details: {
            key: String(d.key),
            keyId: String(d.keyId),
            companyId: String(d.companyId),
            workspace: String(d.workspace),
          },
        });
      },
      remove: function () {
        return invoke("kit_remove", {});
      },
    }),
    takeCapture: function (id) {
      return invoke("capture_take", { id: String(id) });
    },
    captureResult: function (id, result) {
      var key = String(id);
      var kind = captureKinds.get(key) || "image";
      captureKinds.delete(key);
      var r = result || {};
      return ignored(
        invoke("capture_result", {
          ok: r.ok === true,
          kind: kind,
          url: typeof r.url === "string" ? r.url : null,
          error: typeof r.error === "string" ? firstChars(r.error, 300) : null,
        })
      );
    },
    panel: panel,
    _panelMessage: panelMessage,
    _clicked: clicked,
  });

  try {
    Object.defineProperty(window, "__QM_DESKTOP__", {
      value: desktop,
      writable: false,
      configurable: false,
      enumerable: false,
    });
  } catch (error) {
    return;
  }

  function onLink(event) {
    if (event.button !== 0 && event.button !== 1) return;
    var target = event.target;
    var link = target && typeof target.closest === "function" ? target.closest("a[href], area[href]") : null;
    if (!link || link.hasAttribute("download")) return;
    var address;
    try {
      address = new URL(link.getAttribute("href"), location.href);
    } catch (error) {
      return;
    }
    if (address.protocol !== "https:" && address.protocol !== "http:") return;
    if (address.origin === location.origin) {
      if (event.button === 1 || event.ctrlKey) {
        event.preventDefault();
        event.stopPropagation();
        ignored(
          invoke("tab", {
            action: {
              kind: "open",
              path: address.pathname + address.search + address.hash,
              activate: event.shiftKey,
            },
          })
        );
        return;
      }
      if ((link.getAttribute("target") || "").toLowerCase() !== "_blank") return;
    }
    // The host's new-window policy decides where it goes: a web-site tab or the person's browser.
    event.preventDefault();
    window.open(address.href, "_blank", "noopener");
  }

  document.addEventListener("click", onLink, true);
  document.addEventListener("auxclick", onLink, true);

  document.addEventListener(
    "keydown",
    function (event) {
      if (!event.ctrlKey || event.altKey || event.metaKey) return;
      var key = event.key;
      var action = null;
      if ((key === "t" || key === "T") && !event.shiftKey) action = "new";
      else if ((key === "w" || key === "W") && !event.shiftKey) action = "close";
      else if (key === "Tab" || key === "PageDown" || key === "PageUp")
        action = key === "PageUp" || (key === "Tab" && event.shiftKey) ? "prev" : "next";
      else if (/^[1-9]$/.test(key) && !event.shiftKey) action = key;
      if (action === null) return;
      event.preventDefault();
      event.stopPropagation();
      ignored(invoke("tab", { action: { kind: "key", key: action } }));
    },
    true
  );
})();
