// Finding phone numbers and e-mail addresses in a subtree: "tel:" and "mailto:" links, then the
// text runs around them, each item with a range over its text.
import { parsePhoneNumberFromString, searchPhoneNumbersInText } from "libphonenumber-js/min";
import { cleanEmail, findAddressLike, mailtoAddresses } from "../../page_text/email.mjs";
import { LONG_DIGIT_RUN, telValue } from "../../page_text/phone.mjs";
import { Run, blockOf } from "./runs.mjs";

export const UI_TAG = "QM-EXT-UI";
const EXCLUDED_TAGS = new Set(["SCRIPT", "STYLE", "NOSCRIPT", "TEMPLATE", "TEXTAREA", "INPUT", "SELECT", "OPTION", "BUTTON",
  "SVG", "CANVAS", "IFRAME", "OBJECT", "EMBED", "CODE", "PRE", "KBD", "SAMP", "VAR", "HEAD", "TITLE", UI_TAG]);

export function excludedElement(element) {
  if (EXCLUDED_TAGS.has(element.tagName.toUpperCase())) return true;
  const editable = element.getAttribute("contenteditable");
  return editable !== null && editable.toLowerCase() !== "false";
}

export function excludedNode(node) {
  const parent = node.nodeType === 1 ? node : node.parentElement;
  if (!parent) return true;
  if (parent.isContentEditable) return true;
  for (let element = parent; element; element = element.parentElement) if (excludedElement(element)) return true;
  return false;
}

export function linkScheme(element) {
  if (element.nodeType !== 1 || element.tagName.toUpperCase() !== "A") return null;
  const href = (element.getAttribute("href") || "").trimStart().slice(0, 7).toLowerCase();
  if (href.startsWith("tel:")) return "phone";
  if (href === "mailto:") return "email";
  return null;
}

function parseValid(text, country) {
  try {
    const parsed = parsePhoneNumberFromString(text, country);
    return parsed && parsed.isValid() ? parsed.number : "";
  } catch (_) {
    return "";
  }
}

function linkItem(link, country) {
  const kind = linkScheme(link);
  const href = link.getAttribute("href") || "";
  let value = "";
  if (kind === "email") value = mailtoAddresses(href)[0] || "";
  else value = parseValid(telValue(href).trim(), country());
  if (!value) return null;
  let range = null;
  if ((link.textContent || "").trim()) {
    range = document.createRange();
    range.selectNodeContents(link);
  }
  return { kind, value, range, link, nodes: [] };
}

// The text nodes of `root` in runs, not entering excluded elements or number links. A line break
// or a skipped element ends a run, as does a change of the enclosing block.
function collectRuns(root) {
  const runs = [];
  let run = null;
  let block = null;
  const end = () => {
    if (run && run.nodes.length) runs.push(run);
    run = null;
    block = null;
  };
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
    acceptNode(node) {
      if (node.nodeType === 3) return NodeFilter.FILTER_ACCEPT;
      if (node === root) return NodeFilter.FILTER_SKIP;
      if (excludedElement(node) || linkScheme(node)) return NodeFilter.FILTER_REJECT;
      return NodeFilter.FILTER_SKIP;
    },
  });
  // Rejected and line-break elements are seen through the walk's jumps: any element between two
  // text nodes that is not an inline ancestor shows up as a change of block, or is checked here.
  let previous = null;
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const here = blockOf(node);
    if (!run || here !== block || (previous && brokenBetween(previous, node))) {
      end();
      run = new Run();
      block = here;
    }
    run.add(node);
    previous = node;
  }
  end();
  return runs;
}

// Whether a line break, a number link or an excluded element stands between two text nodes.
function brokenBetween(before, after) {
  for (let node = following(before); node && node !== after; node = following(node)) {
    if (node.nodeType !== 1) continue;
    if (node.tagName.toUpperCase() === "BR" || excludedElement(node) || linkScheme(node)) return true;
  }
  return false;
}

function following(node) {
  if (node.firstChild && !(node.nodeType === 1 && (excludedElement(node) || linkScheme(node)))) return node.firstChild;
  while (node) {
    if (node.nextSibling) return node.nextSibling;
    node = node.parentNode;
  }
  return null;
}

function rangeOver(run, start, end) {
  const from = run.locate(start);
  const to = run.locate(end, true);
  const range = document.createRange();
  range.setStart(run.nodes[from.index], from.offset);
  range.setEnd(run.nodes[to.index], to.offset);
  return { range, nodes: run.nodes.slice(from.index, to.index + 1) };
}

function textItems(run, country, items) {
  const text = run.text;
  if (LONG_DIGIT_RUN.test(text)) {
    try {
      for (const found of searchPhoneNumbersInText(text, country())) {
        const number = found.number;
        if (!number || !number.isValid()) continue;
        items.push({ kind: "phone", value: number.number, link: null, ...rangeOver(run, found.startsAt, found.endsAt) });
      }
    } catch (_) {
      // What was found before the library gave up stands.
    }
  }
  if (text.includes("@")) {
    for (const match of findAddressLike(text)) {
      const value = cleanEmail(match.text);
      if (!value) continue;
      const written = match.text.replace(/[.,;:]+$/, "");
      items.push({ kind: "email", value, link: null, ...rangeOver(run, match.start, match.start + written.length) });
    }
  }
}

// The new items of `root`: links not yet in `knownLinks`, then the text. `country` is called
// only when a phone number needs it.
export function findItems(root, knownLinks, country) {
  const items = [];
  if (!root.isConnected || excludedNode(root)) return items;
  const links = linkScheme(root) ? [root] : root.querySelectorAll ? root.querySelectorAll("a[href]") : [];
  for (const link of links) {
    if (!linkScheme(link) || knownLinks.has(link) || excludedNode(link)) continue;
    try {
      const item = linkItem(link, country);
      if (item) items.push(item);
    } catch (_) {
      // A link that cannot be read is no item.
    }
  }
  if (linkScheme(root)) return items;
  for (const run of collectRuns(root)) {
    try {
      textItems(run, country, items);
    } catch (_) {
      // One run that fails does not stop the others.
    }
  }
  return items;
}
