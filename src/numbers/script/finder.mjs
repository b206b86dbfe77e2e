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
  else value = parseValid(telValue(href).trim(), country.value());
  if (!value) return null;
  let range = null;
  if ((link.textContent || "").trim()) {
    range = document.createRange();
    range.selectNodeContents(link);
  }
  return { kind, value, range, link, nodes: [] };
}

// Where a walk may stop for the page: every so many nodes.
const WALK_STEP = 64;

const stopsWalk = (element, name) => name === "BR" || excludedElement(element, name) || !!linkScheme(element, name);

// The enclosing block of each level from `root` down to `parent`, as the walk keeps them.
function blocksDownTo(root, parent) {
  const chain = [];
  for (let element = parent; element && element !== root; element = element.parentNode) chain.push(element);
  const blocks = [blockOf(root)];
  for (let i = chain.length - 1; i >= 0; i--) {
    const name = chain[i].tagName.toUpperCase();
    blocks.push(INLINE_TAGS.has(name) ? blocks[blocks.length - 1] : chain[i]);
  }
  return blocks;
}

// The node after `node` and its subtree inside `root`, or null.
function nextOutside(node, root) {
  while (node && node !== root && !node.nextSibling) node = node.parentNode;
  return node && node !== root ? node.nextSibling : null;
}

// Where a paused walk goes on after the page had its turn. The live range `mark` was put just
// before the next node; the document moves it when that node or one of its ancestors goes. Gives
// the next node (null: nothing left, or `root` itself is gone) and whether a run was cut.
function resumeWalk(root, mark, next, previous, parent) {
  let container = parent;
  let node = next;
  if (next.parentNode !== parent || next.previousSibling !== previous) {
    container = mark.startContainer;
    node = container.childNodes[mark.startOffset] ?? null;
    if (!node && container !== root) node = nextOutside(container, root);
  }
  if (!node || !root.isConnected || (container !== root && !root.contains(container))) return { node: null, broken: false };
  // Moved meanwhile into something the walk does not enter: go on after it.
  let outer = null;
  for (let element = node.parentNode; element && element !== root; element = element.parentNode) {
    if (element.nodeType === 1 && stopsWalk(element, element.tagName.toUpperCase())) outer = element;
  }
  if (outer) return { node: nextOutside(outer, root), broken: true };
  return { node, broken: false };
}

// The text nodes of `root` in runs (pushed onto `runs`), not entering excluded elements or number
// links. A line break, a skipped element or a change of the enclosing block ends a run. One walk
// over the tree in document order, keeping the enclosing block of each level on a stack: a tree
// walker with a filter crosses into script once per node and was most of a large page's first
// scan. The walk yields every so many nodes; the page may change the tree while it waits, and
// what it changes is noted by the observer and scanned again, so the walk only has to go on from
// the right place.
function* collectRuns(root, runs) {
  let run = null;
  let runBlock = null;
  let broken = false;
  let blocks = [blockOf(root)];
  let node = root.firstChild;
  let count = 0;
  const mark = document.createRange();
  while (node) {
    if (++count % WALK_STEP === 0) {
      const previous = node.previousSibling;
      const parent = node.parentNode;
      mark.setStartBefore(node);
      yield;
      const resumed = resumeWalk(root, mark, node, previous, parent);
      node = resumed.node;
      broken ||= resumed.broken;
      if (!node) break;
      blocks = blocksDownTo(root, node.parentNode);
    }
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
      if (stopsWalk(node, name)) broken = true;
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

// The phone numbers of each run (by run index, into `byRun`) that can hold one. The runs are
// searched as one text joined by line feeds: a match never spans a line feed and the library
// looks no further than the characters beside a match, so this finds what a search per run finds,
// without the matcher and its seven expressions built again for every run. Yields after each
// match.
function* phonesByRun(runs, country, byRun) {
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
  if (!texts.length) return;
  yield;
  yield* country.steps();
  const code = country.value();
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
  let failed = false;
  try {
    for (const found of searchPhoneNumbersInText(texts.join("\n"), code)) {
      const part = partAt(found.startsAt);
      last = part;
      const number = found.number;
      if (number && number.isValid() && found.endsAt <= starts[part] + texts[part].length)
        foundIn(part).push({ value: number.number, start: found.startsAt - starts[part], end: found.endsAt - starts[part] });
      yield;
    }
  } catch (_) {
    failed = true;
  }
  if (!failed) return;
  // The library gave up somewhere after the last match: from that run on, each run is searched
  // alone, and what a run yields before the library gives up on it stands.
  for (let part = last; part < texts.length; part++) {
    const list = [];
    try {
      phonesIn(texts[part], code, list);
    } catch (_) {
      // Keep what was found.
    }
    if (list.length) byRun.set(indexes[part], list);
    else byRun.delete(indexes[part]);
    yield;
  }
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

// Where a pass over links or runs may stop for the page: every so many of them.
const ITEM_STEP = 16;

// Finds the new items of `root` and hands each to `found`, in order: links not yet in
// `knownLinks`, then the text. `country` (`steps()`, a generator that guesses it, then `value()`)
// is asked only when a phone number needs it. A generator that yields where the work may stop for
// the page (see slices.mjs); run to its end, it finds what one uninterrupted scan finds.
export function* scanItems(root, knownLinks, country, found) {
  if (!root.isConnected || excludedNode(root)) return;
  const links = linkScheme(root) ? [root] : root.querySelectorAll ? root.querySelectorAll("a[href]") : [];
  let count = 0;
  for (const link of links) {
    if (++count % ITEM_STEP === 0) yield;
    const kind = link.isConnected ? linkScheme(link) : null;
    if (!kind || knownLinks.has(link) || excludedNode(link)) continue;
    if (kind === "phone") {
      try {
        yield* country.steps();
      } catch (_) {
        // The link's own parse below meets the same failure and skips the link.
      }
    }
    let item = null;
    try {
      item = linkItem(link, country);
    } catch (_) {
      // A link that cannot be read is no item.
    }
    if (item) found(item);
  }
  if (linkScheme(root)) return;
  yield;
  const runs = [];
  yield* collectRuns(root, runs);
  const phones = new Map();
  try {
    yield* phonesByRun(runs, country, phones);
  } catch (_) {
    // Without a country the addresses are still found.
  }
  for (let index = 0; index < runs.length; index++) {
    if (index && index % ITEM_STEP === 0) yield;
    const items = [];
    try {
      textItems(runs[index], phones.get(index), items);
    } catch (_) {
      // One run that fails does not stop the others; a run changed since it was read fails here
      // and is scanned again with the change.
    }
    for (const item of items) found(item);
  }
}
