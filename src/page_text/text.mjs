// Text helpers shared by the page scripts. Page text is only ever read and compared here.

const ZERO_WIDTH = /[\u200B\u200C\u200D\uFEFF]/g;

// Every run of whitespace becomes one space; the ends are trimmed.
export function collapse(value) {
  return String(value ?? "").replace(/\s+/g, " ").trim();
}

// Like collapse, after dropping the zero-width characters that pages use to break up words.
export function clean(value) {
  return collapse(String(value ?? "").replace(ZERO_WIDTH, ""));
}

export function dropZeroWidth(value) {
  return String(value ?? "").replace(ZERO_WIDTH, "");
}

// Adds a value to a list that keeps unique, non-empty values up to a limit.
export function addTo(list, value, limit) {
  if (!value || list.length >= limit || list.includes(value)) return false;
  list.push(value);
  return true;
}

export function cut(value, length) {
  return value.length > length ? value.slice(0, length) : value;
}

// Bounds of the line that holds position `at`.
export function lineStart(text, at) {
  return text.lastIndexOf("\n", at - 1) + 1;
}

export function lineEnd(text, at) {
  const end = text.indexOf("\n", at);
  return end < 0 ? text.length : end;
}

// The closest non-empty line that ends before `start` and begins within `span` characters of it.
export function previousLine(text, start, span) {
  const from = Math.max(0, start - span);
  let end = start;
  while (end > from) {
    const lineFrom = text.lastIndexOf("\n", end - 2) + 1;
    const line = text.slice(lineFrom, end).trim();
    if (line) return lineFrom >= from ? line : null;
    end = lineFrom;
    if (end === 0) break;
  }
  return null;
}

// Lower-case letters and digits only, accents removed.
export function letterKey(value) {
  return String(value ?? "").normalize("NFD").replace(/\p{M}/gu, "").toLowerCase().replace(/[^\p{L}\p{N}]/gu, "");
}

// Numbers and addresses quoted next to a regulator belong to the regulator, not to the page's owner.
export function regulatorMentioned(text, withInfoline = true) {
  return (withInfoline ? REGULATOR : REGULATOR_NO_INFOLINE).test(text);
}
const REGULATOR_WORDS = "regulated by|department of|board of|commission|ombudsman|complaints authority|licensing\\s{1,3}(?:board|authority)|state board";
const REGULATOR = new RegExp(`(?:${REGULATOR_WORDS}|infoline)`, "i");
const REGULATOR_NO_INFOLINE = new RegExp(`(?:${REGULATOR_WORDS})`, "i");
