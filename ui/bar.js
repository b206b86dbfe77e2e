// The title bar. It draws whatever state the program pushes through window.__bar.render and sends
// every click and key back as one "bar" call; it keeps nothing of the program's state itself.
(() => {
  "use strict";
  const $ = (id) => document.getElementById(id);
  const icon = (name) => window.__icon(name);

  const ARM_MS = 3000;        // a second click within this time closes a tab on a live call
  const DISARM_MS = 3100;     // the armed look is dropped a little after the window ends
  const NOTICE_MS = 5200;     // the program drops a notice after 5 s; ask again just after that
  const NARROW = window.matchMedia("(max-width: 1100px)");
  const DARK = window.matchMedia("(prefers-color-scheme: dark)");

  let view = { tabs: [], active: 0, dark: null, max: 12, maximized: false, notice: null, recording: null };
  let armed = null;           // { id, until } of a tab on a live call that was clicked once to close
  let armTimer = 0;
  let dragId = null;
  let dragEl = null;          // the tab element the drag started from, kept across redraws
  let rollOpen = false;

  const endDrag = () => {
    dragId = null;
    dragEl = null;
  };

  // One call of the "bar" command. A refusal is dropped: the next push corrects the page.
  const send = (action) => {
    try {
      return Promise.resolve(window.__QM_INVOKE__("bar", { action })).catch(() => null);
    } catch (_) {
      return Promise.resolve(null);
    }
  };
  // The program pushes every change. An answer to "state" is built on another thread than the
  // pushes and may come after a newer one: it is drawn only when nothing was pushed meanwhile.
  let pushes = 0;
  const askState = () => {
    const asked = pushes;
    return send({ kind: "state" }).then((v) => { if (v && pushes === asked) render(v); });
  };

  const text = (v) => (typeof v === "string" ? v : "");
  const isNum = (v) => typeof v === "number" && Number.isFinite(v);
  const callOf = (t) => (t && t.call && typeof t.call === "object" ? t.call : null);
  const labelOf = (t) => (text(t.workspace) ? `${text(t.page)} · ${text(t.workspace)}` : text(t.page));
  const isArmed = (id) => armed !== null && armed.id === id && performance.now() < armed.until;

  const clock = (start) => {
    const s = Math.max(0, Math.floor((Date.now() - start) / 1000));
    const two = (n) => String(n).padStart(2, "0");
    const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), sec = s % 60;
    return h ? `${h}:${two(m)}:${two(sec)}` : `${m}:${two(sec)}`;
  };

  const el = (tag, cls, content) => {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (content !== undefined) e.textContent = content;
    return e;
  };

  // ---------------------------------------------------------------- drawing

  const applyTheme = () => {
    const dark = typeof view.dark === "boolean" ? view.dark : DARK.matches;
    document.documentElement.classList.toggle("dark", dark);
  };

  const strip = $("strip");

  const drawTabs = () => {
    const hadFocus = strip.contains(document.activeElement);
    // The browser ends a drag with "dragend" on the element it started from; a detached element
    // never passes it on, so a drag whose tab is gone is over for the page.
    if (dragId !== null && !view.tabs.some((t) => t.id === dragId)) endDrag();
    const tabs = view.tabs.map((t) => {
      const call = callOf(t);
      const label = labelOf(t);
      const active = t.id === view.active;
      const tab = el("div", "tab");
      tab.setAttribute("role", "tab");
      tab.setAttribute("aria-selected", String(active));
      tab.setAttribute("aria-label", label);
      tab.tabIndex = active ? 0 : -1;
      tab.draggable = true;
      tab.dataset.id = String(t.id);
      const armedHere = armed !== null && armed.id === t.id;
      tab.title = armedHere ? "Click again to hang up and close this tab" : label;
      if (t.id === dragId) tab.classList.add("dragging");
      if (typeof window.__tabIcon === "function") tab.appendChild(window.__tabIcon(t));
      if (call) {
        const phone = icon("phone");
        phone.classList.add("phone");
        tab.appendChild(phone);
      }
      tab.appendChild(el("span", "name", text(t.page)));
      const x = el("button", "x");
      x.type = "button";
      x.tabIndex = -1;
      x.title = "Close tab (Ctrl+W)";
      x.setAttribute("aria-label", `Close ${label}`);
      if (armedHere) x.classList.add("armed");
      x.appendChild(icon("close"));
      tab.appendChild(x);
      if (t.id === dragId && dragEl) {
        // Redraw the dragged tab in place, so that the drag keeps its element.
        for (const name of dragEl.getAttributeNames()) dragEl.removeAttribute(name);
        for (const name of tab.getAttributeNames()) dragEl.setAttribute(name, tab.getAttribute(name));
        dragEl.replaceChildren(...tab.childNodes);
        return dragEl;
      }
      return tab;
    });
    // Only the other tabs leave the strip: the dragged one stays attached throughout.
    for (const old of [...strip.children]) if (old !== dragEl) old.remove();
    let next = strip.firstChild;
    for (const tab of tabs) {
      if (tab === next) next = tab.nextSibling;
      else strip.insertBefore(tab, next);
    }

    const plus = $("plus");
    const full = view.tabs.length >= view.max;
    plus.disabled = full;
    if (full) setRoll(false);
    plusTitle();

    requestAnimationFrame(() => {
      // Showing "All open tabs" narrows the strip, so settle that before scrolling.
      checkOverflow();
      const active = strip.querySelector('[aria-selected="true"]');
      if (active) {
        // Scroll only the strip; the page itself never moves.
        const left = active.offsetLeft - 10, right = active.offsetLeft + active.offsetWidth + 10;
        if (left < strip.scrollLeft) strip.scrollLeft = left;
        else if (right > strip.scrollLeft + strip.clientWidth) strip.scrollLeft = right - strip.clientWidth;
        if (hadFocus) active.focus();
      }
      checkOverflow();
    });
  };

  const checkOverflow = () => {
    const spare = strip.scrollWidth - strip.clientWidth;
    strip.classList.toggle("fade-l", strip.scrollLeft > 2);
    strip.classList.toggle("fade-r", spare - strip.scrollLeft > 2);
    $("all").hidden = !(spare > 1);
  };

  const plusTitle = () => {
    const plus = $("plus");
    if (plus.disabled) plus.title = `${view.max} tabs are open, the most at once. Close one to open another.`;
    else plus.title = rollOpen ? "Close" : "New Quillmont or web tab";
  };

  const drawCall = () => {
    const pill = $("call");
    const tabs = view.tabs;
    const shown = tabs.find((t) => text(callOf(t) && callOf(t).state) === "ringing") || tabs.find((t) => callOf(t));
    const hadAnswerFocus = document.activeElement && document.activeElement.classList.contains("answer");
    pill.replaceChildren();
    pill.className = "call";
    if (!shown) {
      pill.hidden = true;
      pill.removeAttribute("title");
      return;
    }
    const call = callOf(shown);
    const caller = text(call.caller) || "Incoming call";
    const ws = text(call.workspace) || text(shown.workspace);
    pill.hidden = false;
    if (call.state === "ringing") {
      pill.classList.add("ringing");
      pill.title = ws ? `${caller} is calling ${ws}` : `${caller} is calling`;
      pill.appendChild(icon("phone"));
      const lines = el("span", "lines");
      lines.appendChild(el("span", "who", caller));
      if (ws) lines.appendChild(el("span", "for", `for ${ws}`));
      pill.appendChild(lines);
      const answer = el("button", "answer", "Answer");
      answer.type = "button";
      pill.appendChild(answer);
      if (hadAnswerFocus) answer.focus();
    } else {
      pill.classList.add("live");
      pill.title = "Go to the call";
      pill.appendChild(el("span", "dot"));
      pill.appendChild(el("span", "since", isNum(call.since) ? clock(call.since) : "On a call"));
      pill.appendChild(el("span", "who", caller));
    }
  };

  const drawWindowButtons = () => {
    const max = $("max");
    const name = view.maximized === true ? "Restore" : "Maximise";
    max.title = name;
    max.setAttribute("aria-label", name);
    max.replaceChildren(icon(view.maximized === true ? "restore" : "maximize"));
  };

  const drawRecording = () => {
    const rec = $("rec");
    rec.hidden = !isNum(view.recording);
    if (!rec.hidden) $("recClock").textContent = clock(view.recording);
  };

  const drawNotice = () => {
    const notice = text(view.notice);
    const line = $("notice");
    line.textContent = notice;
    line.classList.toggle("empty", !notice);
    $("search").hidden = !!notice;
    // Every push with a notice asks again on its own: the host drops a notice 5 s after it was
    // set, so the ask of the first push that carried it clears it, whatever came after.
    if (notice) setTimeout(askState, NOTICE_MS);
  };

  const render = (v) => {
    if (!v || typeof v !== "object" || !Array.isArray(v.tabs)) return;
    view = {
      ...v,
      tabs: v.tabs.filter((t) => t && typeof t === "object"),
      max: isNum(v.max) ? v.max : 12,
    };
    applyTheme();
    drawTabs();
    drawCall();
    drawWindowButtons();
    drawRecording();
    drawNotice();
  };

  window.__bar = { render: (v) => { ++pushes; render(v); } };

  // ---------------------------------------------------------------- tabs

  const tabOf = (node) => {
    const t = node instanceof Element ? node.closest(".tab") : null;
    return t ? view.tabs.find((x) => String(x.id) === t.dataset.id) : undefined;
  };

  const disarm = () => {
    armed = null;
    clearTimeout(armTimer);
  };

  const closeTab = (t) => {
    const call = callOf(t);
    if (call && call.state === "live" && !isArmed(t.id)) {
      // The first click on a tab with a live call only arms it. Re-arming replaces the reset
      // timer, so an older timer can never drop a newer arming.
      disarm();
      const mine = { id: t.id, until: performance.now() + ARM_MS };
      armed = mine;
      armTimer = setTimeout(() => {
        if (armed === mine) {
          armed = null;
          drawTabs();
        }
      }, DISARM_MS);
      drawTabs();
      return;
    }
    disarm();
    drawTabs();
    send({ kind: "closeTab", id: t.id });
  };

  strip.addEventListener("click", (e) => {
    const t = tabOf(e.target);
    if (!t) return;
    if (e.target.closest(".x")) {
      e.stopPropagation();
      closeTab(t);
    } else if (t.id !== view.active) {
      send({ kind: "select", id: t.id });
    }
  });
  strip.addEventListener("mousedown", (e) => {
    // No auto-scroll cursor on a middle press.
    if (e.button === 1) e.preventDefault();
  });
  strip.addEventListener("auxclick", (e) => {
    const t = tabOf(e.target);
    if (t && e.button === 1) {
      e.preventDefault();
      closeTab(t);
    }
  });
  strip.addEventListener("contextmenu", (e) => {
    const t = tabOf(e.target);
    e.preventDefault();
    if (t) send({ kind: "tabMenu", id: t.id });
  });
  strip.addEventListener("keydown", (e) => {
    if ((e.key !== "ArrowLeft" && e.key !== "ArrowRight") || e.ctrlKey || e.altKey || e.metaKey) return;
    e.preventDefault();
    const i = view.tabs.findIndex((t) => t.id === view.active);
    if (i < 0) return;
    const next = view.tabs[i + (e.key === "ArrowLeft" ? -1 : 1)];
    if (next) send({ kind: "select", id: next.id });
  });
  strip.addEventListener("scroll", checkOverflow, { passive: true });

  // Drag and drop to reorder.
  const clearMarkers = (except) => {
    for (const m of strip.querySelectorAll(".drop-l, .drop-r")) {
      if (m !== except) m.classList.remove("drop-l", "drop-r");
    }
  };
  const dropSide = (tabEl, e) => {
    const r = tabEl.getBoundingClientRect();
    return e.clientX > r.left + r.width / 2 ? "r" : "l";
  };
  strip.addEventListener("dragstart", (e) => {
    const tabEl = e.target instanceof Element ? e.target.closest(".tab") : null;
    const t = tabOf(tabEl);
    if (!t) return;
    setRoll(false);
    dragId = t.id;
    dragEl = tabEl;
    tabEl.classList.add("dragging");
    e.dataTransfer.setData("text/plain", String(t.id));
    e.dataTransfer.effectAllowed = "move";
  });
  strip.addEventListener("dragover", (e) => {
    const tabEl = e.target instanceof Element ? e.target.closest(".tab") : null;
    const t = tabOf(tabEl);
    if (dragId === null || !t || t.id === dragId) {
      clearMarkers(null);
      return;
    }
    e.preventDefault();
    e.dataTransfer.dropEffect = "move";
    clearMarkers(tabEl);
    const side = dropSide(tabEl, e);
    tabEl.classList.toggle("drop-l", side === "l");
    tabEl.classList.toggle("drop-r", side === "r");
  });
  strip.addEventListener("dragleave", (e) => {
    // Leaving one tab for another is followed by a dragover there; leaving the strip is not.
    const r = strip.getBoundingClientRect();
    if (e.clientX <= r.left || e.clientX >= r.right || e.clientY <= r.top || e.clientY >= r.bottom) clearMarkers(null);
  });
  strip.addEventListener("drop", (e) => {
    const tabEl = e.target instanceof Element ? e.target.closest(".tab") : null;
    const t = tabOf(tabEl);
    if (dragId === null || !t || t.id === dragId) return;
    e.preventDefault();
    const from = view.tabs.findIndex((x) => x.id === dragId);
    let to = view.tabs.indexOf(t) + (dropSide(tabEl, e) === "r" ? 1 : 0);
    if (from < 0) return;
    if (from < to) to -= 1;
    send({ kind: "move", id: dragId, to });
  });
  strip.addEventListener("dragend", () => {
    endDrag();
    drawTabs();
  });

  // ---------------------------------------------------------------- "+" and its choices

  const setRoll = (open) => {
    const plus = $("plus");
    if (open && plus.disabled) return;
    rollOpen = open;
    plus.setAttribute("aria-expanded", String(open));
    $("choices").classList.toggle("open", open);
    for (const c of $("choices").children) c.tabIndex = open ? 0 : -1;
    plusTitle();
  };

  $("plus").addEventListener("click", () => {
    setRoll(!rollOpen);
    if (rollOpen) $("newPortal").focus();
  });
  $("newPortal").addEventListener("click", () => {
    setRoll(false);
    send({ kind: "new" });
  });
  $("newWeb").addEventListener("click", () => {
    setRoll(false);
    send({ kind: "newWeb" });
  });
  document.addEventListener("pointerdown", (e) => {
    if (rollOpen && !$("plusbox").contains(e.target)) setRoll(false);
  }, true);
  window.addEventListener("blur", () => setRoll(false));

  // ---------------------------------------------------------------- the other controls

  $("back").addEventListener("click", () => send({ kind: "key", key: "back" }));
  $("reload").addEventListener("click", () => send({ kind: "key", key: "reload" }));
  $("all").addEventListener("click", () => {
    send({ kind: "menu", x: $("all").getBoundingClientRect().left - 300 });
  });
  $("tools").addEventListener("click", () => {
    send({ kind: "tools", right: $("tools").getBoundingClientRect().right + 8 });
  });

  const search = $("search");
  search.addEventListener("click", () => send({ kind: "search" }));
  search.addEventListener("keydown", (e) => {
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      send({ kind: "search" });
    }
  });
  const searchTitle = () => {
    if (NARROW.matches) search.title = "Search (Ctrl+K)";
    else search.removeAttribute("title");
  };
  NARROW.addEventListener("change", searchTitle);

  $("rec").addEventListener("click", () => send({ kind: "tool", tool: "stop" }));

  const pill = $("call");
  const pillAction = () => ({ kind: view.tabs.some((t) => text(callOf(t) && callOf(t).state) === "ringing") ? "answer" : "showCall" });
  pill.addEventListener("click", (e) => {
    if (e.target instanceof Element && e.target.closest(".answer")) {
      e.stopPropagation();
      send({ kind: "answer" });
      return;
    }
    send(pillAction());
  });
  pill.addEventListener("keydown", (e) => {
    if (e.target !== pill || (e.key !== "Enter" && e.key !== " ")) return;
    e.preventDefault();
    send(pillAction());
  });

  $("min").addEventListener("click", () => send({ kind: "window", op: "minimize" }));
  $("max").addEventListener("click", () => send({ kind: "window", op: "maximize" }));
  $("close").addEventListener("click", () => send({ kind: "window", op: "close" }));

  // Where the web view cannot move the window itself, a press on empty bar does.
  const EMPTY = new Set([$("titlebar"), $("lead"), $("tabarea"), $("trail")]);
  $("titlebar").addEventListener("mousedown", (e) => {
    if (e.button === 0 && e.detail === 1 && EMPTY.has(e.target)) send({ kind: "window", op: "drag" });
  });
  $("titlebar").addEventListener("dblclick", (e) => {
    if (e.button === 0 && EMPTY.has(e.target)) send({ kind: "window", op: "maximize" });
  });

  document.addEventListener("contextmenu", (e) => e.preventDefault());

  // ---------------------------------------------------------------- keys

  const KEYS = {
    t: "new", w: "close", k: "search", r: "reload",
  };
  const keyName = (e) => {
    if (!e.ctrlKey || e.altKey || e.metaKey) return null;
    // The letter as typed; on layouts without Latin letters, the key's place on the keyboard.
    const typed = e.key.length === 1 ? e.key.toLowerCase() : "";
    const letter = /^[a-z]$/.test(typed) ? typed : (/^Key[A-Z]$/.test(e.code) ? e.code.slice(3).toLowerCase() : "");
    if (e.key === "Tab") return e.shiftKey ? "prev" : "next";
    if (e.key === "PageDown") return "next";
    if (e.key === "PageUp") return "prev";
    if (e.shiftKey) return letter === "s" ? "screenshot" : null;
    if (KEYS[letter]) return KEYS[letter];
    const digit = /^[1-9]$/.test(e.key) ? e.key : (/^Digit[1-9]$/.test(e.code) ? e.code.slice(5) : "");
    return digit || null;
  };
  document.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && rollOpen) {
      e.preventDefault();
      setRoll(false);
      $("plus").focus();
      return;
    }
    const key = keyName(e);
    if (!key) return;
    e.preventDefault();
    send({ kind: "key", key });
  });

  // ---------------------------------------------------------------- start

  for (const slot of document.querySelectorAll("[data-icon]")) {
    const svg = icon(slot.dataset.icon);
    if (slot.tagName === "SPAN") slot.replaceWith(svg);
    else slot.appendChild(svg);
  }
  searchTitle();
  DARK.addEventListener("change", applyTheme);
  window.addEventListener("resize", checkOverflow);
  setInterval(() => {
    if (view.tabs.some((t) => text(callOf(t) && callOf(t).state) === "live")) drawCall();
    if (isNum(view.recording)) $("recClock").textContent = clock(view.recording);
  }, 1000);

  render(view);
  askState();
})();
