// Phone numbers: normalisation to E.164 and the finder that tells phones from fax and
// registration numbers by the labels around them.
import { parsePhoneNumberFromString, searchPhoneNumbersInText } from "libphonenumber-js/min";
import { lineEnd, lineStart, previousLine, regulatorMentioned } from "./text.mjs";

function parseValid(text, country) {
  try {
    const parsed = parsePhoneNumberFromString(text, country);
    return parsed && parsed.isValid() ? parsed : null;
  } catch (_) {
    return null;
  }
}

// The same link or structured-data number is read several times per run (page lists, cards,
// contact counts); parsing is the costly part, so answers are kept for the script's life.
const normalised = new Map();
const NORMALISED_KEPT = 4000;

// A text and the country guess give an E.164 number or the empty text.
export function normalisePhone(text, country) {
  const key = `${country}|${text}`;
  let answer = normalised.get(key);
  if (answer === undefined) {
    answer = normaliseOnce(text, country);
    if (normalised.size < NORMALISED_KEPT) normalised.set(key, answer);
  }
  return answer;
}

function normaliseOnce(text, country) {
  let value = String(text ?? "");
  const first = value.search(/[\d+(]/);
  if (first < 0) return "";
  value = value.slice(first);
  const parsed = parseValid(value, country);
  if (parsed) return parsed.number;
  if (value.startsWith("+")) {
    // "+03 9000 1234": a national number written with a stray plus.
    const bare = parseValid(value.slice(1), country);
    if (bare && bare.country === country) return bare.number;
  }
  return "";
}

// The value of a "tel:" link: after the scheme, before "?", decoded.
export function telValue(href) {
  let value = String(href ?? "").replace(/^\s*tel:/i, "");
  const query = value.indexOf("?");
  if (query >= 0) value = value.slice(0, query);
  try {
    return decodeURIComponent(value);
  } catch (_) {
    return "";
  }
}

const PHONE_LABELS = ["toll[ -]?free", "telephone", "freecall", "whatsapp", "hotline", "mobile", "office",
  "direct", "phone", "call", "cell", "tel", "mob", "ph", "t", "m"];
const FAX_LABELS = ["facsimile", "fax", "f"];
const OTHER_LABELS = ["abn/acn", "registration", "company number", "company no", "reference", "licence",
  "license", "invoice", "account", "patent", "order", "po box", "arbn", "isbn", "issn", "abn", "acn",
  "ein", "vat", "gst", "reg", "lic", "crn", "ref", "bsb", "id"];
const LABEL = new RegExp(
  `(?<![\\p{L}\\p{N}])(${[...PHONE_LABELS, ...FAX_LABELS, ...OTHER_LABELS].join("|")})(?![\\p{L}\\p{N}])` +
  "\\.?(?:[ \\t]?(?:no(?![\\p{L}\\p{N}])\\.?|number|#))?[ \\t]?:?", "giu");
const PHONE_LABEL = new RegExp(`^(?:${PHONE_LABELS.join("|")})$`, "i");
const FAX_LABEL = /^(?:facsimile|fax)$/i;
const FAX_WORD = /(?<![\p{L}\p{N}])(?:fax|facsimile)(?![\p{L}\p{N}])/iu;
const ANNOUNCED = /(?<![\p{L}\p{N}])(?:ph|phone|telephone|tel|t|call(?: us(?: on)?)?|mobile|mob|m|freecall|hotline)\.?:?\s{0,8}\(?\s{0,8}$/iu;
const ANNOUNCING_LINE = /(?<![\p{L}\p{N}])(?:ph|phone|telephone|tel|call|mobile)(?![\p{L}\p{N}])/iu;

function labelsIn(text) {
  LABEL.lastIndex = 0;
  return [...text.matchAll(LABEL)].map((m) => m[1].toLowerCase());
}

function isPhoneLabel(label) {
  return PHONE_LABEL.test(label);
}

// Whether the number at [start, end) is something other than a phone: a fax, a registration
// number, or a regulator's line.
export function notAPhone(text, start, end) {
  const from = lineStart(text, start);
  const to = lineEnd(text, end);
  let notPhone = false;
  let before = text.slice(Math.max(from, start - 40), start);
  const lastDigit = before.search(/\d\D*$/);
  if (lastDigit >= 0) before = before.slice(lastDigit + 1);
  const labels = labelsIn(before);
  if (labels.length) {
    notPhone = !isPhoneLabel(labels[labels.length - 1]);
  } else {
    let after = text.slice(end, Math.min(to, end + 24));
    const digit = after.search(/\d/);
    if (digit >= 0) after = after.slice(0, digit);
    const next = labelsIn(after)[0];
    if (next && FAX_LABEL.test(next)) {
      notPhone = true;
    } else if (!text.slice(from, start).trim()) {
      const line = previousLine(text, from, 120);
      notPhone = line !== null && line.length <= 24 && FAX_WORD.test(line) && !/\d/.test(line);
    }
  }
  return notPhone || regulatorMentioned(text.slice(Math.max(from, start - 160), start));
}

// A short number counts only when the page says it is a phone right before it.
function announced(text, start) {
  const from = lineStart(text, start);
  const before = text.slice(Math.max(from, start - 30), start);
  if (ANNOUNCED.test(before)) return true;
  if (before.trim() || start - from > 30) return false;
  const line = previousLine(text, from, 80);
  return line !== null && line.length <= 24 && ANNOUNCING_LINE.test(line);
}

// Phone numbers in a text: the hits (E.164, with offsets) and the numbers the page marks as
// something else. The scan stops after `limit` hits or at the library's first error.
export function findPhones(text, country, limit = 2000) {
  const hits = [];
  const notPhones = new Set();
  try {
    for (const found of searchPhoneNumbersInText(text, country)) {
      if (hits.length >= limit) break;
      const number = found.number;
      if (!number || !number.isValid()) continue;
      const start = found.startsAt;
      const end = found.endsAt;
      if (notAPhone(text, start, end)) {
        notPhones.add(number.number);
        continue;
      }
      const written = text.slice(start, end);
      if (String(number.nationalNumber).length < 8 && !written.trimStart().startsWith("+") && !announced(text, start)) continue;
      hits.push({ number: number.number, start, end });
    }
  } catch (_) {
    // What was found so far stands.
  }
  return { hits, notPhones };
}

// Runs of at least 8 digits with only spacing and brackets between them: text worth a phone scan.
export const LONG_DIGIT_RUN = /\d(?:[\s\u00A0().\-\u2011]{0,3}\d){7}/;
