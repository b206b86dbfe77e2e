// Text runs: consecutive text nodes under one block, joined, with the way back from a position
// in the joined text to a node and an offset in it.

export const INLINE_TAGS = new Set(["A", "ABBR", "B", "BDI", "BDO", "BIG", "CITE", "DATA", "DEL", "DFN", "EM", "FONT", "I",
  "INS", "LABEL", "MARK", "NOBR", "Q", "S", "SMALL", "SPAN", "STRIKE", "STRONG", "SUB", "SUP", "TIME", "TT", "U", "WBR"]);

// The nearest ancestor (or the node itself) that is an element but not an inline one.
export function blockOf(node) {
  let element = node.nodeType === 1 ? node : node.parentElement;
  while (element && INLINE_TAGS.has(element.tagName.toUpperCase()) && element.parentElement) element = element.parentElement;
  return element;
}

export class Run {
  constructor() {
    this.nodes = [];
    this.starts = [];
    this.text = "";
  }
  add(node) {
    this.nodes.push(node);
    this.starts.push(this.text.length);
    this.text += node.data;
  }
  // The node index and offset of a position; `end` prefers the end of a node to the start of the next.
  locate(position, end = false) {
    let low = 0;
    let high = this.nodes.length - 1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      const start = this.starts[middle];
      if (start < position || (!end && start === position)) low = middle;
      else high = middle - 1;
    }
    return { index: low, offset: position - this.starts[low] };
  }
}
