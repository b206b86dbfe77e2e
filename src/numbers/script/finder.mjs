// Finding phone numbers and e-mail addresses in a subtree: "tel:" and "mailto:" links, then the
// text runs around them, each item with a range over its text.
import { parsePhoneNumberFromString, searchPhoneNumbersInText } from "libphonenumber-js/min";
import { cleanEmail, findAddressLike, mailtoAddresses } from "../../page_text/email.mjs";
import { LONG_DIGIT_RUN, telValue } from "../../page_text/phone.mjs";
import { INLINE_TAGS, Run, blockOf } from "./runs.mjs";

export const UI_TAG = "QM-EXT-UI";
const EXCLUDED_TAGS = new Set(["SCRIPT", "STYLE", "NOSCRIPT", "TEMPLATE", "TEXTAREA", "INPUT", "SELECT", "OPTION", "BUTTON",
  "SVG", "CANVAS", "IFRAME", "OBJECT", "EMBED", "CODE", "PRE", "KBD", "SAMP", "VAR", "HEAD", "TITLE", UI_TAG]);

export function excludedElement(element, name = element.tagName.toUpperCase()) {
  if (EXCLUDED_TAGS.has(name)) return true;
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

export function linkScheme(element, name = element.nodeType === 1 ? element.tagName.toUpperCase() : "") {
  if (name !== "A" || element.nodeType !== 1) return null;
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

// The text nodes of `root` in runs, not entering excluded elements or number links. A line break,
// a skipped element or a change of the enclosing block ends a run. One walk over the tree in
// document order, keeping the enclosing block of each level on a stack: a tree walker with a
// filter crosses into script once per node and was most of a large page's first scan.
function collectRuns(root) {
  const runs = [];
  let run = null;
  let runBlock = null;
  let broken = false;
  const blocks = [blockOf(root)];
  let node = root.firstChild;
  while (node) {
    const type = node.nodeType;
    let enter = false;
    if (type === 3) {
      const block = blocks[blocks.length - 1];
      if (!run || broken || block !== runBlock) {
        if (run) runs.push(run);
        run = new Run();
        runBlock = block;
      }
      broken = false;
      run.add(node);
    } else if (type === 1) {
      const name = node.tagName.toUpperCase();
      if (name === "BR" || excludedElement(node, name) || linkScheme(node, name)) broken = true;
      else if (node.firstChild) {
        blocks.push(INLINE_TAGS.has(name) ? blocks[blocks.length - 1] : node);
        enter = true;
      }
    }
    if (enter) {
      node = node.firstChild;
      continue;
    }
    while (node && !node.nextSibling) {
      node = node.parentNode;
      if (node === root || !node) {
        node = null;
        break;
      }
      blocks.pop();
    }
    if (node) node = node.nextSibling;
  }
  if (run) runs.push(run);
  return runs;
}

function rangeOver(run, start, end) {
  const from = run.locate(start);
  const to = run.locate(end, true);
  const range = document.createRange();
  range.setStart(run.nodes[from.index], from.offset);
  range.setEnd(run.nodes[to.index], to.offset);
  return { range, nodes: run.nodes.slice(from.index, to.index + 1) };
}

function phonesIn(text, country, into) {
  for (const found of searchPhoneNumbersInText(text, country)) {
    const number = found.number;
    if (number && number.isValid()) into.push({ value: number.number, start: found.startsAt, end: found.endsAt });
  }
}

// The phone numbers of each run (by run index) that can hold one. The runs are searched as one
// text joined by line feeds: a match never spans a line feed and the library looks no further
// than the characters beside a match, so this finds what a search per run finds, without the
// matcher and its seven expressions built again for every run.
function phonesByRun(runs, country) {
  const byRun = new Map();
  const indexes = [];
  const starts = [];
  const texts = [];
  let length = 0;
  runs.forEach((run, index) => {
    if (!LONG_DIGIT_RUN.test(run.text)) return;
    indexes.push(index);
    starts.push(length);
    texts.push(run.text);
    length += run.text.length + 1;
  });
  if (!texts.length) return byRun;
  const code = country();
  const partAt = (position) => {
    let low = 0;
    let high = starts.length - 1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (starts[middle] <= position) low = middle;
      else high = middle - 1;
    }
    return low;
  };
  const foundIn = (part) => {
    let list = byRun.get(indexes[part]);
    if (!list) byRun.set(indexes[part], (list = []));
    return list;
  };
  let last = 0;
  try {
    for (const found of searchPhoneNumbersInText(texts.join("\n"), code)) {
      const part = partAt(found.startsAt);
      last = part;
      const number = found.number;
      if (!number || !number.isValid() || found.endsAt > starts[part] + texts[part].length) continue;
      foundIn(part).push({ value: number.number, start: found.startsAt - starts[part], end: found.endsAt - starts[part] });
    }
  } catch (_) {
    // The library gave up somewhere after the last match: from that run on, each run is
    // searched alone, and what a run yields before the library gives up on it stands.
    for (let part = last; part < texts.length; part++) {
      const list = [];
      try {
        phonesIn(texts[part], code, list);
      } catch (_) {
        // Keep what was found.
      }
      if (list.length) byRun.set(indexes[part], list);
      else byRun.delete(indexes[part]);
    }
  }
  return byRun;
}

function textItems(run, phones, items) {
  for (const phone of phones || []) items.push({ kind: "phone", value: phone.value, link: null, ...rangeOver(run, phone.start, phone.end) });
  const text = run.text;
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
  const runs = collectRuns(root);
  let phones = new Map();
  try {
    phones = phonesByRun(runs, country);
  } catch (_) {
    // Without a country the addresses are still found.
  }
  runs.forEach((run, index) => {
    try {
      textItems(run, phones.get(index), items);
    } catch (_) {
      // One run that fails does not stop the others.
    }
  });
  return items;
}
