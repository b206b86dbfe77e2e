// The choices bar, the hint and the cover, inside one zero-size fixed element with a closed shadow root.
import { UI_TAG } from "./finder.mjs";

export const HINT_TEXT = "Hover over an underlined number or email to see your choices. " +
  "Clicking one only opens the choices: it never dials or opens your mail app.";

export const CHOICES = {
  phone: { label: "Phone number choices", buttons: [["call", "Set up call"], ["text", "Text"], ["save", "Save"]] },
  email: { label: "Email address choices", buttons: [["email", "Email"], ["save", "Save"], ["copy", "Copy"]] },
};

const ICONS = {
  call: "M6.6 10.8a15.1 15.1 0 0 0 6.6 6.6l2.2-2.2a1 1 0 0 1 1-.25 11.4 11.4 0 0 0 3.6.57 1 1 0 0 1 1 1V20a1 1 0 0 1-1 1A17 17 0 0 1 3 4a1 1 0 0 1 1-1h3.5a1 1 0 0 1 1 1c0 1.25.2 2.45.57 3.57a1 1 0 0 1-.25 1z",
  text: "M4 4h16a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H8l-4 4V6a2 2 0 0 1 2-2z",
  save: "M12 12a4 4 0 1 0-4-4 4 4 0 0 0 4 4zm0 2c-3 0-8 1.5-8 4.5V21h16v-2.5c0-3-5-4.5-8-4.5z",
  email: "M3 5h18v14H3zm2 2v.5l7 4.5 7-4.5V7l-7 4.5z",
  copy: "M8 3h11v13H8zM5 7h1v11h10v1H5z",
};

const STYLE = `
:host { all: initial; }
* { box-sizing: border-box; }
.bar, .hint { position: fixed; pointer-events: auto; font: 600 13px/1.2 system-ui, -apple-system, "Segoe UI", sans-serif;
  color: #fff; background: #0f172a; border-radius: 10px; box-shadow: 0 6px 20px rgba(15, 23, 42, .35); }
.bar { display: flex; gap: 2px; padding: 3px; white-space: nowrap; }
.bar[hidden], .hint[hidden] { display: none; }
button { all: unset; display: inline-flex; align-items: center; gap: 6px; height: 34px; padding: 0 10px; border-radius: 7px;
  cursor: pointer; color: #fff; font: 600 13px/1 system-ui, -apple-system, "Segoe UI", sans-serif; }
button:hover { background: rgba(255, 255, 255, .12); }
button:focus-visible { outline: 2px solid #2bbfd0; outline-offset: -2px; }
svg { width: 16px; height: 16px; fill: currentColor; flex: none; }
.hint { width: 270px; max-width: calc(100vw - 16px); padding: 12px; font-weight: 400; line-height: 1.4; }
.hint p { margin: 0 0 8px; }
.hint button { height: 30px; background: #2bbfd0; color: #0f172a; }
.copier { position: fixed; top: 0; left: 0; width: 1px; height: 1px; opacity: 0; }
.cover { position: fixed; pointer-events: auto; cursor: pointer; user-select: none; -webkit-user-select: none; }
.cover[hidden] { display: none; }
`;

export function buildUi() {
  const host = document.createElement(UI_TAG.toLowerCase());
  host.style.cssText = "all: initial !important; position: fixed !important; top: 0 !important; left: 0 !important; " +
    "width: 0 !important; height: 0 !important; z-index: 2147483647 !important; pointer-events: none !important;";
  const shadow = host.attachShadow({ mode: "closed" });
  const style = document.createElement("style");
  style.textContent = STYLE;
  const bar = document.createElement("div");
  bar.className = "bar";
  bar.setAttribute("role", "toolbar");
  bar.hidden = true;
  const hint = document.createElement("div");
  hint.className = "hint";
  hint.setAttribute("role", "note");
  hint.hidden = true;
  const text = document.createElement("p");
  text.textContent = HINT_TEXT;
  const gotIt = document.createElement("button");
  gotIt.type = "button";
  gotIt.textContent = "Got it";
  hint.append(text, gotIt);
  // Over a number in the loose text of an element too big to restyle: the pointer cursor's box.
  const cover = document.createElement("div");
  cover.className = "cover";
  cover.hidden = true;
  shadow.append(style, bar, hint, cover);
  return { host, shadow, bar, hint, gotIt, cover };
}

// Fills the bar with the buttons of one kind of item.
export function fillBar(bar, kind) {
  const choices = CHOICES[kind];
  bar.setAttribute("aria-label", choices.label);
  bar.replaceChildren();
  for (const [choice, label] of choices.buttons) {
    const button = document.createElement("button");
    button.type = "button";
    button.dataset.choice = choice;
    const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
    svg.setAttribute("viewBox", "0 0 24 24");
    svg.setAttribute("aria-hidden", "true");
    const path = document.createElementNS("http://www.w3.org/2000/svg", "path");
    path.setAttribute("d", ICONS[choice]);
    svg.append(path);
    const span = document.createElement("span");
    span.textContent = label;
    button.append(svg, span);
    bar.append(button);
  }
}

export function setButtonText(button, text) {
  const span = button.querySelector("span");
  if (span) span.textContent = text;
}
