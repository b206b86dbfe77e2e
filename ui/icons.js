// Stroke icons of the bar pages, drawn on a 24-unit grid in the current text colour.
// window.__tabIcon(tab) draws a tab's icon; window.__icon(name) draws one of the pages' own icons.
(() => {
  "use strict";
  const NS = "http://www.w3.org/2000/svg";

  // A gear as one outline: `teeth` teeth of radius r2 around a body of radius r1.
  const gear = (cx, cy, r1, r2, teeth) => {
    const step = (Math.PI * 2) / teeth;
    const pt = (r, a) => `${(cx + r * Math.cos(a)).toFixed(2)} ${(cy + r * Math.sin(a)).toFixed(2)}`;
    let d = "";
    for (let i = 0; i < teeth; i++) {
      const a = i * step - Math.PI / 2;
      const w = step * 0.22;
      d += `${i ? "L" : "M"}${pt(r1, a - step / 2 + w)}L${pt(r2, a - w)}L${pt(r2, a + w)}L${pt(r1, a + step / 2 - w)}`;
    }
    return d + "Z";
  };

  // Each drawing is a list of [element, attributes].
  const DRAWINGS = {
    // Sections of the portal.
    cms: [["rect", { x: 3.5, y: 3, width: 4.5, height: 15, rx: 1.2 }],
          ["rect", { x: 9.75, y: 3, width: 4.5, height: 9, rx: 1.2 }],
          ["rect", { x: 16, y: 3, width: 4.5, height: 18, rx: 1.2 }]],
    tasks: [["rect", { x: 3, y: 4, width: 6, height: 6, rx: 1.2 }],
            ["path", { d: "M3.5 16.5l2 2 3.5-4" }],
            ["path", { d: "M13 6h8M13 12h8M13 18h8" }]],
    inbox: [["path", { d: "M5 4h14a2 2 0 0 1 2 2v9a2 2 0 0 1-2 2H9l-5 4v-4.3A2 2 0 0 1 3 15V6a2 2 0 0 1 2-2z" }]],
    growth: [["path", { d: "M3 18l6-6 4 4 8-9" }], ["path", { d: "M15 7h6v6" }]],
    content: [["rect", { x: 3, y: 4, width: 3.5, height: 16, rx: 0.8 }],
              ["rect", { x: 7.5, y: 6, width: 3.5, height: 14, rx: 0.8 }],
              ["rect", { x: 12, y: 4, width: 3.5, height: 16, rx: 0.8 }],
              ["path", { d: "M16.4 6.2l2.9-.9 3.6 14.1-2.9.9z" }]],
    operations: [["rect", { x: 3, y: 8, width: 18, height: 12, rx: 2 }],
                 ["path", { d: "M9 8V6a1.5 1.5 0 0 1 1.5-1.5h3A1.5 1.5 0 0 1 15 6v2" }],
                 ["path", { d: "M3 13.5h18" }],
                 ["path", { d: "M10 12v3h4v-3" }]],
    auto: [["path", { d: "M13 2L4.5 13.5H11L10 22l8.5-11.5H12z" }]],
    data: [["path", { d: "M2.5 12h4l3-7.5 5 15 3-7.5h4" }]],
    settings: [["path", { d: gear(12, 12, 7, 9.5, 8) }], ["circle", { cx: 12, cy: 12, r: 3 }]],
    account: [["circle", { cx: 12, cy: 8, r: 4 }], ["path", { d: "M4 21a8 8 0 0 1 16 0" }]],
    admin: [["circle", { cx: 10, cy: 8, r: 4 }], ["path", { d: "M3 21a7 7 0 0 1 9.5-6.6" }],
            ["path", { d: gear(18, 18, 2.4, 3.8, 6) }]],
    training: [["path", { d: "M2 9.5L12 4.5l10 5-10 5z" }],
               ["path", { d: "M6 11.5v4.5c0 1.6 2.7 3 6 3s6-1.4 6-3v-4.5" }],
               ["path", { d: "M22 9.5v5.5" }]],
    agency: [["path", { d: "M2 8.5l3.5-2 3 1" }], ["path", { d: "M22 8.5l-3.5-2-4.5 1.5" }],
             ["path", { d: "M14 8l-4 3a1.6 1.6 0 0 0 2.2 2.3L14 12l4 4" }],
             ["path", { d: "M2 8.5l2.5 7 1.5 1.5" }], ["path", { d: "M22 8.5l-2.5 7-1.5 1" }],
             ["path", { d: "M6 17l2.5 2.2a1.4 1.4 0 0 0 2-2l1 .8a1.4 1.4 0 0 0 2-2l1 .6a1.4 1.4 0 0 0 2-2" }]],
    apps: [["rect", { x: 3, y: 3, width: 7.5, height: 7.5, rx: 2 }], ["rect", { x: 13.5, y: 3, width: 7.5, height: 7.5, rx: 2 }],
           ["rect", { x: 3, y: 13.5, width: 7.5, height: 7.5, rx: 2 }], ["rect", { x: 13.5, y: 13.5, width: 7.5, height: 7.5, rx: 2 }]],
    mark: [["path", { d: "M12 2.5l9.5 9.5-9.5 9.5L2.5 12z" }], ["path", { d: "M12 7.5l4.5 4.5-4.5 4.5L7.5 12z" }]],
    // The pages' own icons.
    globe: [["circle", { cx: 12, cy: 12, r: 9 }], ["path", { d: "M3 12h18" }],
            ["path", { d: "M12 3a13.5 13.5 0 0 1 0 18a13.5 13.5 0 0 1 0-18z" }]],
    back: [["path", { d: "M15 5l-7 7 7 7" }]],
    forward: [["path", { d: "M9 5l7 7-7 7" }]],
    reload: [["path", { d: "M20 12a8 8 0 1 1-2.6-5.9" }], ["path", { d: "M20 3.5V8h-4.5" }]],
    plus: [["path", { d: "M12 5v14M5 12h14" }]],
    chevronDown: [["path", { d: "M6 9l6 6 6-6" }]],
    search: [["circle", { cx: 11, cy: 11, r: 6.5 }], ["path", { d: "M20 20l-4.4-4.4" }]],
    puzzle: [["path", { d: "M10 3.5a2 2 0 0 1 4 0V6h4a1 1 0 0 1 1 1v4h-1.5a2 2 0 0 0 0 4H19v4a1 1 0 0 1-1 1h-4v-1.5a2 2 0 0 0-4 0V20H6a1 1 0 0 1-1-1v-4h1.5a2 2 0 0 0 0-4H5V7a1 1 0 0 1 1-1h4z" }]],
    phone: [["path", { d: "M5.2 3h3.3l1.7 4.4-2.3 1.5a11 11 0 0 0 7.2 7.2l1.5-2.3 4.4 1.7v3.3A2.2 2.2 0 0 1 18.8 21 15.8 15.8 0 0 1 3 5.2 2.2 2.2 0 0 1 5.2 3z" }]],
    close: [["path", { d: "M6 6l12 12M18 6L6 18" }]],
    lock: [["rect", { x: 5, y: 11, width: 14, height: 10, rx: 2 }], ["path", { d: "M8 11V7.5a4 4 0 0 1 8 0V11" }]],
    warning: [["path", { d: "M12 3.5L2.5 20h19z" }], ["path", { d: "M12 10v4.5M12 17.5v.01" }]],
    link: [["path", { d: "M10 14a4.5 4.5 0 0 0 6.4 0l3-3a4.5 4.5 0 0 0-6.4-6.4l-1 1" }],
           ["path", { d: "M14 10a4.5 4.5 0 0 0-6.4 0l-3 3a4.5 4.5 0 0 0 6.4 6.4l1-1" }]],
    sidebar: [["rect", { x: 3, y: 4, width: 18, height: 16, rx: 2 }], ["path", { d: "M15 4v16" }]],
    minimize: [["path", { d: "M4 12h16" }]],
    maximize: [["rect", { x: 4.5, y: 4.5, width: 15, height: 15, rx: 1.5 }]],
    restore: [["rect", { x: 3.5, y: 8, width: 12.5, height: 12.5, rx: 1.5 }],
              ["path", { d: "M8 8V5a1.5 1.5 0 0 1 1.5-1.5h9A1.5 1.5 0 0 1 20 5v9a1.5 1.5 0 0 1-1.5 1.5H16" }]],
    // The Extensions list: the tools and the screenshot's modes.
    camera: [["path", { d: "M4 7.5h3l1.8-2.5h6.4L17 7.5h3a1.5 1.5 0 0 1 1.5 1.5v9.5A1.5 1.5 0 0 1 20 20H4a1.5 1.5 0 0 1-1.5-1.5V9A1.5 1.5 0 0 1 4 7.5z" }],
             ["circle", { cx: 12, cy: 13.5, r: 3.5 }]],
    video: [["rect", { x: 2.5, y: 6, width: 13, height: 12, rx: 2 }], ["path", { d: "M15.5 10.5l6-3.5v10l-6-3.5z" }]],
    stop: [["rect", { x: 6, y: 6, width: 12, height: 12, rx: 2, fill: "currentColor" }]],
    shotVisible: [["rect", { x: 4, y: 4, width: 16, height: 16, rx: 3 }]],
    shotRegion: [["path", { d: "M4 8V4h4M16 4h4v4M20 16v4h-4M8 20H4v-4" }],
                 ["path", { d: "M11 4h2M20 11v2M11 20h2M4 11v2", "stroke-dasharray": "2 2" }]],
    shotFull: [["path", { d: "M4 8V4h4M16 4h4v4M20 16v4h-4M8 20H4v-4" }], ["path", { d: "M12 7v9M8.5 12.5L12 16l3.5-3.5" }]],
  };
  // Two section names share the toolbox.
  const ALIAS = { services: "operations" };

  const draw = (name, cls) => {
    const svg = document.createElementNS(NS, "svg");
    const attrs = {
      viewBox: "0 0 24 24", fill: "none", stroke: "currentColor", "stroke-width": "2",
      "stroke-linecap": "round", "stroke-linejoin": "round", "aria-hidden": "true", focusable: "false",
    };
    for (const [k, v] of Object.entries(attrs)) svg.setAttribute(k, v);
    if (cls) svg.setAttribute("class", cls);
    svg.dataset.icon = name;
    for (const [tag, a] of DRAWINGS[name]) {
      const el = document.createElementNS(NS, tag);
      for (const [k, v] of Object.entries(a)) el.setAttribute(k, String(v));
      svg.appendChild(el);
    }
    return svg;
  };

  const SECTIONS = new Set(["cms", "tasks", "inbox", "growth", "content", "operations", "services",
    "auto", "data", "settings", "account", "admin", "training", "agency", "apps"]);
  // Restored colours come straight from the settings file, so only a plain hex colour is taken.
  const COLOUR = /^#[0-9a-f]{3}([0-9a-f]{3})?$/i;
  const TEAL = "#29c6c6";

  window.__icon = (name) => draw(Object.prototype.hasOwnProperty.call(DRAWINGS, name) ? name : "mark");

  window.__tabIcon = (tab) => {
    const t = tab && typeof tab === "object" ? tab : {};
    if (t.site === true) return draw("globe", "tabico site");
    const section = typeof t.section === "string" && SECTIONS.has(t.section) ? ALIAS[t.section] || t.section : "mark";
    const svg = draw(section, "tabico");
    svg.style.color = typeof t.color === "string" && COLOUR.test(t.color) ? t.color : TEAL;
    return svg;
  };
})();
