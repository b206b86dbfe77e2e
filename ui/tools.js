// The Extensions list under the title bar: the capture tools, each a row and, for a tool with
// modes, a row of mode buttons. It draws whether a recording runs from the state the program
// pushes through window.__bar.render, and sends the tool the person picks as a "bar" call; the
// program runs it. A new tool is a new entry in TOOLS and a new case in the program.
(() => {
  "use strict";
  const DARK = window.matchMedia("(prefers-color-scheme: dark)");
  const groupsBox = document.getElementById("groups");

  const TOOLS = [
    {
      id: "screenshot", name: "Screenshot", hint: "Copy, save or put it in Files", keys: ["Ctrl", "Shift", "S"], icon: "camera",
      modes: [
        { id: "visible", label: "Visible", icon: "shotVisible" },
        { id: "region", label: "Area", icon: "shotRegion" },
        { id: "full", label: "Full page", icon: "shotFull" },
      ],
    },
    { id: "record", name: "Screen recording", hint: "This page and your voice, up to 5 min", keys: [], icon: "video", modes: [] },
  ];

  let view = { recording: null, dark: null };

  const send = (action) => {
    try {
      return Promise.resolve(window.__QM_INVOKE__("bar", { action })).catch(() => null);
    } catch (_) {
      return Promise.resolve(null);
    }
  };

  const el = (tag, cls, content) => {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (content !== undefined) e.textContent = content;
    return e;
  };
  const menuButton = (cls) => {
    const b = el("button", cls);
    b.type = "button";
    b.setAttribute("role", "menuitem");
    return b;
  };
  const buttons = () => Array.from(groupsBox.querySelectorAll("button"));

  const group = (tool, recording) => {
    const stopping = tool.id === "record" && recording;
    const box = el("div", "tool");
    box.setAttribute("role", "presentation");
    box.dataset.tool = tool.id;

    const row = menuButton("toolrow");
    const tile = el("span", stopping ? "tile recording" : "tile");
    tile.appendChild(window.__icon(stopping ? "stop" : tool.icon));
    row.appendChild(tile);
    const lines = el("span", "text");
    lines.appendChild(el("div", "tname", stopping ? "Stop recording" : tool.name));
    lines.appendChild(el("div", "thint", stopping ? "Save it to Files" : tool.hint));
    row.appendChild(lines);
    if (tool.keys.length) {
      const keys = el("span", "keys");
      keys.setAttribute("role", "img");
      keys.setAttribute("aria-label", `Shortcut ${tool.keys.join(" ")}`);
      for (const key of tool.keys) keys.appendChild(el("kbd", "keycap", key));
      row.appendChild(keys);
    }
    const first = tool.modes.length ? tool.modes[0].id : "";
    row.addEventListener("click", () => send({ kind: "tool", tool: stopping ? "stop" : tool.id, mode: first }));
    box.appendChild(row);

    if (tool.modes.length) {
      const modes = el("div", "modes");
      modes.setAttribute("role", "group");
      modes.setAttribute("aria-label", `${tool.name}: what to capture`);
      for (const mode of tool.modes) {
        const b = menuButton("mode");
        b.dataset.mode = mode.id;
        b.appendChild(window.__icon(mode.icon));
        b.appendChild(el("span", "", mode.label));
        b.addEventListener("click", () => send({ kind: "tool", tool: tool.id, mode: mode.id }));
        modes.appendChild(b);
      }
      box.appendChild(modes);
    }
    return box;
  };

  const draw = () => {
    const dark = typeof view.dark === "boolean" ? view.dark : DARK.matches;
    document.documentElement.classList.toggle("dark", dark);
    const recording = typeof view.recording === "number";
    // The focus stays on the same place in the list across a redraw.
    const at = buttons().indexOf(document.activeElement);
    groupsBox.replaceChildren(...TOOLS.map((tool) => group(tool, recording)));
    if (at >= 0) buttons()[at].focus();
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

  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape") {
      event.preventDefault();
      send({ kind: "hideMenu" });
      return;
    }
    if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
    event.preventDefault();
    const all = buttons();
    if (!all.length) return;
    const at = all.indexOf(document.activeElement);
    const next = at < 0 ? 0 : Math.max(0, Math.min(all.length - 1, at + (event.key === "ArrowDown" ? 1 : -1)));
    all[next].focus();
  });
  document.addEventListener("contextmenu", (event) => event.preventDefault());

  draw();
  send({ kind: "state" }).then((v) => { if (v && !pushed) window.__bar.render(v); });
})();
