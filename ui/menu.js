// The "Open tabs" list under the title bar. It draws the state the program pushes through
// window.__bar.render and sends what the person picks as "bar" calls; it keeps only what it last drew.
(() => {
  "use strict";
  const DARK = window.matchMedia("(prefers-color-scheme: dark)");
  const rowsBox = document.getElementById("rows");

  let view = { tabs: [], active: 0, dark: null };

  const send = (action) => {
    try {
      return Promise.resolve(window.__QM_INVOKE__("bar", { action })).catch(() => null);
    } catch (_) {
      return Promise.resolve(null);
    }
  };

  const text = (v) => (typeof v === "string" ? v : "");
  const el = (tag, cls, content) => {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (content !== undefined) e.textContent = content;
    return e;
  };
  const rows = () => Array.from(rowsBox.querySelectorAll(".row"));

  const draw = () => {
    const dark = typeof view.dark === "boolean" ? view.dark : DARK.matches;
    document.documentElement.classList.toggle("dark", dark);

    let activeRow = null;
    const made = view.tabs.map((t) => {
      const tab = t && typeof t === "object" ? t : {};
      const page = text(tab.page);
      const active = tab.id === view.active;
      const row = el("div", active ? "row active" : "row");
      row.setAttribute("role", "option");
      row.setAttribute("aria-selected", String(active));
      row.tabIndex = -1;
      row.dataset.id = String(tab.id);
      row.appendChild(window.__tabIcon(tab));
      const lines = el("div", "text");
      lines.appendChild(el("div", "page", page));
      const workspace = text(tab.workspace) || "Quillmont";
      const onCall = tab.call && typeof tab.call === "object";
      lines.appendChild(el("div", "ws", onCall ? `${workspace} · on a call` : workspace));
      row.appendChild(lines);
      const close = el("button", "ib x");
      close.type = "button";
      close.title = "Close tab";
      close.setAttribute("aria-label", `Close ${page}`);
      close.tabIndex = -1;
      close.appendChild(window.__icon("close"));
      close.addEventListener("click", (event) => {
        event.stopPropagation();
        send({ kind: "closeTab", id: tab.id });
      });
      row.appendChild(close);
      row.addEventListener("click", () => send({ kind: "select", id: tab.id }));
      if (active) activeRow = row;
      return row;
    });
    rowsBox.replaceChildren(...made);
    if (activeRow) {
      activeRow.scrollIntoView({ block: "nearest" });
      requestAnimationFrame(() => activeRow.focus({ preventScroll: true }));
    }
  };

  // The program pushes every change; the answer to the first "state" is built on another thread
  // and may come after a newer push, which it must not undo.
  let pushed = false;
  window.__bar = {
    render(next) {
      pushed = true;
      if (!next || typeof next !== "object" || !Array.isArray(next.tabs)) return;
      view = next;
      draw();
    },
  };

  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape") {
      event.preventDefault();
      send({ kind: "hideMenu" });
      return;
    }
    const all = rows();
    const at = all.indexOf(document.activeElement);
    if (event.key === "Enter" && at >= 0) {
      event.preventDefault();
      send({ kind: "select", id: Number(all[at].dataset.id) });
      return;
    }
    if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
    event.preventDefault();
    if (!all.length) return;
    const next = at < 0 ? 0 : Math.max(0, Math.min(all.length - 1, at + (event.key === "ArrowDown" ? 1 : -1)));
    all[next].focus();
  });
  document.addEventListener("contextmenu", (event) => event.preventDefault());

  draw();
  send({ kind: "state" }).then((v) => { if (v && !pushed) window.__bar.render(v); });
})();
