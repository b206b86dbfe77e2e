// The address bar above a web-site tab. It draws the state the program pushes through
// window.__bar.render and sends what the person does as "bar" calls; it keeps only what it last
// drew and whether the person is editing the address.
(() => {
  "use strict";
  const $ = (id) => document.getElementById(id);
  const DARK = window.matchMedia("(prefers-color-scheme: dark)");

  let view = { url: "", loading: false, dark: null, side: false };
  let editing = false;

  const send = (action) => {
    try {
      return Promise.resolve(window.__QM_INVOKE__("bar", { action })).catch(() => null);
    } catch (_) {
      return Promise.resolve(null);
    }
  };

  const text = (v) => (typeof v === "string" ? v : "");
  const parse = (address) => {
    try {
      return new URL(address);
    } catch (_) {
      return null;
    }
  };

  // Host (with its port), path, query and fragment, without the scheme and user; one "/" less
  // when the whole text ends with it.
  const shortForm = (address) => {
    const parsed = parse(address);
    if (!parsed) return address;
    let shown = parsed.host + parsed.pathname + parsed.search + parsed.hash;
    if (shown.endsWith("/")) shown = shown.slice(0, -1);
    return shown;
  };

  const field = $("url");
  const lock = $("lock");
  const sideButton = $("side");

  // Put the icons in place once; the lock's picture follows the address.
  for (const holder of document.querySelectorAll("[data-icon]")) holder.appendChild(window.__icon(holder.dataset.icon));

  const selectSoon = () => requestAnimationFrame(() => field.select());

  const draw = () => {
    const dark = typeof view.dark === "boolean" ? view.dark : DARK.matches;
    document.documentElement.classList.toggle("dark", dark);

    const address = text(view.url);
    const parsed = parse(address);
    const secure = parsed !== null && parsed.protocol === "https:";
    lock.replaceChildren(window.__icon(secure ? "lock" : "warning"));
    lock.firstChild.classList.add("lock");
    lock.firstChild.classList.toggle("insecure", !secure);
    lock.title = secure ? "Secure connection" : "This site is not secure";
    lock.dataset.secure = String(secure);

    $("form").classList.toggle("loading", view.loading === true);

    const on = view.side === true;
    sideButton.classList.toggle("on", on);
    sideButton.setAttribute("aria-pressed", String(on));
    sideButton.title = on ? "Hide the Quillmont sidebar" : "Show the Quillmont sidebar";

    if (!editing) field.value = shortForm(address);
  };

  // The program pushes every change; the answer to the first "state" is built on another thread
  // and may come after a newer push, which it must not undo.
  let pushed = false;
  window.__bar = {
    render(next) {
      pushed = true;
      if (!next || typeof next !== "object") return;
      view = next;
      draw();
    },
  };

  field.addEventListener("focus", () => {
    editing = true;
    field.value = text(view.url);
    selectSoon();
  });
  field.addEventListener("blur", () => {
    editing = false;
    field.value = shortForm(text(view.url));
  });
  field.addEventListener("keydown", (event) => {
    if (event.key !== "Escape") return;
    event.preventDefault();
    field.value = text(view.url);
    field.select();
  });
  $("form").addEventListener("submit", (event) => {
    event.preventDefault();
    const typed = field.value.trim();
    if (!typed) return;
    editing = false;
    field.blur();
    send({ kind: "go", text: typed });
  });

  $("copy").addEventListener("click", () => send({ kind: "copyLink" }));
  sideButton.addEventListener("click", () => send({ kind: "side", open: view.side !== true }));

  document.addEventListener("keydown", (event) => {
    if (!event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
    event.preventDefault();
    send({ kind: "key", key: event.key === "ArrowLeft" ? "back" : "forward" });
  });
  // Only the address field keeps its cut, copy and paste menu.
  document.addEventListener("contextmenu", (event) => {
    if (event.target !== field) event.preventDefault();
  });

  draw();
  send({ kind: "state" }).then((v) => { if (v && !pushed) window.__bar.render(v); });
})();
