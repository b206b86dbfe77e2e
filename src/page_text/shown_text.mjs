// The text a page shows, as innerText gives it, read in steps and only as far as the caller needs:
// one innerText over a large body is a single piece of work that holds the page's thread for as
// long as the page is large, and it builds the whole text even when only its start is wanted.
// innerText's rules, from the page's computed styles: what is not rendered is left out (and the
// text of what is not visible), block-level boxes end lines (paragraphs with an empty line after
// them), table cells are parted by tabs and rows by line breaks, <br> breaks a line, whitespace
// collapses as the page lays it out, and text is cased as the page shows it.
// It needs the page's styles and boxes, not its layout, so a page not laid out yet stays so.

// Nodes visited between yields: each element's style is looked at, which is not free.
const STEP = 64;
// Boxes without text of their own: what these hold is not shown as text.
const UNREAD = new Set(["INPUT", "TEXTAREA", "IFRAME", "OBJECT", "EMBED", "CANVAS", "VIDEO", "AUDIO", "SVG", "MATH", "IMG"]);
// A list's entries have no boxes of their own, yet innerText reads each of them on its own line.
const OPTIONS = new Set(["OPTION", "OPTGROUP"]);

// What one element is for the text: whether it shows at all, how it parts lines, and how the
// text directly in it is spaced and cased.
function boxOf(element, inSelect) {
  const name = element.tagName.toUpperCase();
  const option = inSelect && OPTIONS.has(name);
  const style = getComputedStyle(element);
  // Each style value read costs: the ones that cannot matter are not read.
  const display = style.display;
  if (display === "none" && !option) return null;
  const rendered = option || display === "contents" ||
    (typeof element.checkVisibility === "function" ? element.checkVisibility() : element.getClientRects().length > 0);
  if (!rendered) return null;
  const collapse = style.whiteSpaceCollapse || legacyCollapse(style.whiteSpace);
  // Boxless elements (display: contents) and the entries of a list part nothing themselves.
  const kind = option ? "block" : display === "contents" ? "inline" : kindOf(display);
  return {
    name,
    visible: style.visibility === "visible",
    kind,
    keep: collapse === "preserve" || collapse === "break-spaces" ? "all" : collapse === "preserve-breaks" ? "breaks" : "none",
    transform: style.textTransform,
    select: inSelect || name === "SELECT",
    // Floated and absolutely placed boxes part lines, yet the line around them runs on.
    outOfFlow: kind === "block" && (style.float !== "none" || style.position === "absolute" || style.position === "fixed"),
    // What the box holds is skipped: content-visibility: hidden, and a closed <details> past its summary.
    shut: style.contentVisibility === "hidden" || (name === "DETAILS" && !element.open),
  };
}

function legacyCollapse(whiteSpace) {
  if (whiteSpace === "pre" || whiteSpace === "pre-wrap" || whiteSpace === "break-spaces") return "preserve";
  return whiteSpace === "pre-line" ? "preserve-breaks" : "collapse";
}

// "block": ends lines; "cell" and "row": parted by a tab or a line break from the next;
// "atomic": an inline box with its own lines inside (inline-block and the like); else "inline".
function kindOf(display) {
  if (display === "table-cell") return "cell";
  if (display === "table-row") return "row";
  if (display === "table-caption") return "block";
  if (display.startsWith("table-")) return "inline";
  if (display === "inline" || display === "ruby" || display === "ruby-text" || display === "math" || display === "inline math") return "inline";
  if (display.startsWith("inline")) return "atomic";
  return "block";
}

function cased(text, transform, before) {
  if (transform === "uppercase") return text.toUpperCase();
  if (transform === "lowercase") return text.toLowerCase();
  if (transform !== "capitalize") return text;
  let previous = before;
  let out = "";
  for (const char of text) {
    out += /[\p{L}\p{N}'’]/u.test(previous) ? char : char.toUpperCase();
    previous = char;
  }
  return out;
}

// The next sibling that makes a box of the same table part, if any: the last cell of a row has no
// tab after it, and the last row of a table no line break.
function partFollows(element, kind) {
  for (let next = element.nextElementSibling; next; next = next.nextElementSibling) {
    const box = boxOf(next, false);
    if (box && box.kind === kind) return true;
  }
  if (kind !== "row") return false;
  // Rows in the table's later sections (tbody after thead, and the like).
  const section = element.parentElement;
  if (!section || section.tagName.toUpperCase() === "TABLE") return false;
  for (let next = section.nextElementSibling; next; next = next.nextElementSibling) {
    for (const row of next.children) {
      const box = boxOf(row, false);
      if (box && box.kind === "row") return true;
    }
  }
  return false;
}

// A generator: yields between steps, returns the text (at most `limit` characters).
export function* shownTextSteps(root, limit) {
  const top = boxOf(root, false);
  // innerText of an element that is not rendered is its text content.
  if (!top) return String(root.textContent ?? "").slice(0, limit);
  const pieces = [];
  let length = 0;
  let breaks = 0;           // required line breaks owed before the next text
  let fresh = true;          // the next text starts a line (or a cell, or an inline box): its spaces go
  let trailing = false;      // the last piece ends in spaces that go where its line ends
  const push = (text, collapsible) => {
    pieces.push(text);
    length += text.length;
    trailing = collapsible && text.endsWith(" ");
  };
  const trimEnd = () => {
    if (!trailing) return;
    const last = pieces[pieces.length - 1];
    const trimmed = last.replace(/ +$/, "");
    pieces[pieces.length - 1] = trimmed;
    length -= last.length - trimmed.length;
    trailing = false;
  };
  // Owed line breaks are written only between texts: none at the start, none at the end.
  const settle = () => {
    if (breaks && length) push("\n".repeat(breaks), false);
    breaks = 0;
  };
  const add = (data, box) => {
    let text = data;
    if (box.keep === "none") text = text.replace(/[ \t\n\r\f]+/g, " ");
    else if (box.keep === "breaks") text = text.replace(/[ \t\r\f]*\n[ \t\r\f]*/g, "\n").replace(/[ \t\r\f]+/g, " ");
    if (box.keep !== "all" && text.startsWith(" ") && (fresh || trailing)) text = text.slice(1);
    if (!text) return;
    settle();
    const last = pieces.length ? pieces[pieces.length - 1] : "";
    text = cased(text, box.transform, last ? last[last.length - 1] : "");
    push(text, box.keep !== "all");
    fresh = box.keep !== "all" && text.endsWith("\n");
  };
  // A line (or a cell, or an inline box's own lines) ends here.
  const lineEnds = () => {
    trimEnd();
    fresh = true;
  };
  const enter = (box) => {
    if (!box.visible) return;
    if (box.kind === "block" && box.outOfFlow) {
      box.spaceBefore = trailing || fresh;
      breaks = Math.max(breaks, box.name === "P" ? 2 : 1);
      trailing = false;
      fresh = true;
    } else if (box.kind === "block") {
      breaks = Math.max(breaks, box.name === "P" ? 2 : 1);
      lineEnds();
    } else if (box.kind === "cell") {
      lineEnds();
    } else if (box.kind === "atomic") {
      // The spaces before the box stay; its own lines start afresh.
      push("", false);
      fresh = true;
    }
  };
  const leave = (element, box) => {
    if (!box.visible) return;
    if (box.kind === "block") {
      lineEnds();
      breaks = Math.max(breaks, box.name === "P" ? 2 : 1);
      // After a floated box, a space collapses with the one before the box.
      if (box.outOfFlow) fresh = box.spaceBefore;
    } else if (box.kind === "cell") {
      lineEnds();
      if (partFollows(element, "cell")) {
        settle();
        push("\t", false);
      }
    } else if (box.kind === "row") {
      if (partFollows(element, "row")) {
        lineEnds();
        settle();
        push("\n", false);
      }
    } else if (box.kind === "atomic") {
      trimEnd();
      // The box stands on its line: the spaces before and after it are kept.
      push("", false);
      fresh = false;
    }
  };

  const boxes = [top];
  let node = root.firstChild;
  let count = 0;
  // Stops once the limit is reached by text whose end no later line end can change.
  while (node && (length < limit || trailing)) {
    if (++count % STEP === 0) {
      yield;
      // The page may have moved or removed the node meanwhile: the text read so far stands.
      if (!node.isConnected || !root.contains(node)) break;
    }
    const parent = boxes[boxes.length - 1];
    let descend = false;
    if (node.nodeType === 3) {
      if (parent.visible && !parent.shut) add(node.data, parent);
    } else if (node.nodeType === 1) {
      const box = boxOf(node, parent.select);
      if (box && box.name === "BR") {
        if (box.visible) {
          // The page's own line break stands, whatever breaks are owed around it.
          trimEnd();
          settle();
          push("\n", false);
          fresh = true;
        }
      } else if (box && UNREAD.has(box.name)) {
        if (box.kind === "block") {
          enter(box);
          leave(node, box);
        } else if (box.visible) {
          // A box on the line without text: the spaces on both sides of it are kept.
          push("", false);
          fresh = false;
        }
      } else if (box) {
        enter(box);
        if (node.firstChild && !(box.shut && box.name !== "DETAILS")) {
          boxes.push(box);
          descend = true;
        } else {
          leave(node, box);
        }
      }
    }
    if (descend) {
      node = node.firstChild;
      continue;
    }
    while (node && node !== root && !node.nextSibling) {
      node = node.parentNode;
      if (node && node !== root && node.nodeType === 1) leave(node, boxes.pop());
    }
    node = node && node !== root ? node.nextSibling : null;
  }
  if (!node) trimEnd();
  return pieces.join("").slice(0, limit);
}

// The same text read at once.
export function shownText(root, limit) {
  const steps = shownTextSteps(root, limit);
  for (;;) {
    const { done, value } = steps.next();
    if (done) return value;
  }
}
