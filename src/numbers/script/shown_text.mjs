// The text a page shows, as innerText gives it near enough for the country guess, read in steps:
// one innerText over a large body is a single piece of work that holds the page's thread for as
// long as the page is large. Blocks end lines, whitespace collapses as the page lays it out, and
// what is not rendered (display: none, hidden, script, style) is left out.
import { INLINE_TAGS } from "./runs.mjs";

// Nodes visited between yields: each element's box is looked at, which is not free.
const STEP = 64;
// Elements whose content innerText reads as it stands, line breaks included.
const PRESERVED = new Set(["PRE", "LISTING", "XMP"]);
// Elements that end a line with an empty line after them.
const PARAGRAPHS = new Set(["P"]);
// Never read: what these hold is not shown as text.
const UNREAD = new Set(["INPUT", "TEXTAREA", "IFRAME", "OBJECT", "EMBED", "CANVAS", "VIDEO", "AUDIO", "SVG", "MATH", "IMG"]);
// A list's entries have no boxes of their own, yet innerText reads every one of them.
const OPTIONS = new Set(["OPTION", "OPTGROUP"]);

const rendered = (element) => {
  if (typeof element.checkVisibility !== "function") return element.getClientRects().length > 0;
  if (element.checkVisibility({ visibilityProperty: true })) return true;
  // An element without a box of its own whose children still have theirs.
  return getComputedStyle(element).display === "contents";
};

// A generator: yields between steps, returns the text (at most `limit` characters).
export function* shownTextSteps(root, limit) {
  const pieces = [];
  let length = 0;
  let breaks = 0;      // line breaks owed before the next text
  let atLineStart = true;
  let preserved = 0;   // depth inside elements that keep their whitespace
  const push = (text) => {
    pieces.push(text);
    length += text.length;
    atLineStart = text.endsWith("\n");
  };
  // A line ends: the spaces before its end go, as they do on the screen.
  const endLine = (count) => {
    const last = pieces.length ? pieces[pieces.length - 1] : "";
    if (last.endsWith(" ") && !preserved) {
      const trimmed = last.replace(/ +$/, "");
      pieces[pieces.length - 1] = trimmed;
      length -= last.length - trimmed.length;
    }
    push("\n".repeat(count));
  };
  // Owed line breaks are written only between texts: none at the start, none at the end.
  const settle = () => {
    if (breaks && length) endLine(breaks);
    breaks = 0;
  };
  const add = (text) => {
    // Spaces where a line starts or ends are not shown.
    if (!text || (!preserved && (breaks || atLineStart) && /^ *$/.test(text))) return;
    settle();
    if (atLineStart && !preserved) text = text.replace(/^ +/, "");
    if (text) push(text);
  };
  const owe = (count) => {
    breaks = Math.max(breaks, count);
  };
  const leave = (element) => {
    const name = element.tagName.toUpperCase();
    if (PRESERVED.has(name)) preserved--;
    if (!INLINE_TAGS.has(name)) owe(PARAGRAPHS.has(name) ? 2 : 1);
  };

  let node = root.firstChild;
  let count = 0;
  while (node && length < limit) {
    if (++count % STEP === 0) {
      yield;
      // The page may have moved or removed the node meanwhile: the text read so far stands.
      if (!node.isConnected || !root.contains(node)) break;
    }
    let enter = false;
    if (node.nodeType === 3) {
      const data = node.data;
      if (preserved) add(data);
      else add(data.replace(/[ \t\n\r\f]+/g, " "));
    } else if (node.nodeType === 1) {
      const name = node.tagName.toUpperCase();
      if (name === "BR") {
        // The page's own line break stands, whatever breaks are owed around it.
        settle();
        endLine(1);
      } else if (!UNREAD.has(name) && (OPTIONS.has(name) || rendered(node))) {
        if (!INLINE_TAGS.has(name)) owe(PARAGRAPHS.has(name) ? 2 : 1);
        if (PRESERVED.has(name)) preserved++;
        if (node.firstChild) enter = true;
        else leave(node);
      }
    }
    if (enter) {
      node = node.firstChild;
      continue;
    }
    while (node && node !== root && !node.nextSibling) {
      node = node.parentNode;
      if (node && node !== root && node.nodeType === 1) leave(node);
    }
    node = node && node !== root ? node.nextSibling : null;
  }
  return pieces.join("").slice(0, limit);
}
