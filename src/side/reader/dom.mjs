// Reading the document: visibility, text pieces and the elements a reader must not look into.
import { clean } from "../../page_text/text.mjs";

const SKIPPED_TEXT = new Set(["SCRIPT", "STYLE", "NOSCRIPT", "TEMPLATE"]);

export function visible(element) {
  if (!element || element.nodeType !== 1) return false;
  if (typeof element.checkVisibility === "function") return element.checkVisibility({ visibilityProperty: true });
  return element.getClientRects().length > 0;
}

// The first `max` non-empty text pieces of an element, cleaned.
export function textPieces(element, max) {
  const pieces = [];
  const walker = element.ownerDocument.createTreeWalker(element, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
    acceptNode: (node) => (node.nodeType === 1 ? (SKIPPED_TEXT.has(node.tagName) ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_SKIP) : NodeFilter.FILTER_ACCEPT),
  });
  while (pieces.length < max && walker.nextNode()) {
    const text = clean(walker.currentNode.nodeValue);
    if (text) pieces.push(text);
  }
  return pieces;
}

export function renderedText(element, max) {
  if (!element) return "";
  const text = element.innerText ?? element.textContent ?? "";
  return max && text.length > max ? text.slice(0, max) : text;
}

export function linkPath(element) {
  const link = element.closest("a[href]");
  if (!link) return "";
  try {
    const path = new URL(link.href).pathname;
    return path.slice(0, path.lastIndexOf("/") + 1);
  } catch (_) {
    return "";
  }
}
