// Whether a text is a person's name, and whether an e-mail address is that person's.
import { clean } from "../../page_text/text.mjs";
import { GIVEN_NAMES, NON_NAME_WORDS, ROLE_NOUNS } from "./words.mjs";

const FORBIDDEN = /[\d@/\\?!*#&+=_<>()[\]{}"“”„]/u;
const HONORIFIC = /^(?:Dr|Mr|Mrs|Ms|Miss|Mx|Prof|Professor|Sir|Dame|Hon)(?:\.\s*|\s+)/;
const POST_NOMINAL_TOKEN = /^(?:[A-Z]{2,7}|[A-Z][a-z]{0,3}[A-Z][A-Za-z]*|Jr|Sr|II|III|IV|PhD|Esq)\.?$/;
const TRAILING_POST_NOMINALS = new Set(["PhD", "MD", "DDS", "BDS", "CPA", "CA", "CFP", "MBA", "LLB", "LLM", "JP", "OAM",
  "AM", "AO", "FCA", "FCPA", "SC", "KC", "QC", "Jr", "Sr", "II", "III", "Esq"]);
const PARTICLES = new Set(["de", "del", "della", "der", "den", "van", "von", "la", "le", "da", "di", "dos", "das", "du",
  "bin", "binti", "al", "el", "st", "ter", "ten", "af", "y", "e"]);
const NAME_WORD = /^\p{Lu}[\p{L}'’.-]*$/u;
const INITIAL = /^\p{Lu}\.?$/u;

export function startsWithHonorific(text) {
  return HONORIFIC.test(clean(text));
}

function capitalise(word) {
  return word.toLowerCase().replace(/(^|[-'’])(\p{L})/gu, (_, sep, letter) => sep + letter.toUpperCase());
}

// A text gives a normalised person's name or the empty text.
export function personName(text) {
  let value = clean(text).replace(/[.,;:|]+$/, "");
  if (value.length < 5 || value.length > 60 || FORBIDDEN.test(value)) return "";
  value = value.replace(HONORIFIC, "");
  const [first, ...rest] = value.split(",");
  for (const part of rest) {
    const tokens = part.trim().split(/\s+/).filter(Boolean);
    if (!tokens.length || !tokens.every((t) => POST_NOMINAL_TOKEN.test(t))) return "";
  }
  const nameWords = first.trim().split(/\s+/).filter(Boolean);
  while (nameWords.length > 2 && TRAILING_POST_NOMINALS.has(nameWords[nameWords.length - 1].replace(/\.$/, ""))) nameWords.pop();
  if (nameWords.length < 2 || nameWords.length > 4) return "";
  const out = [];
  for (let i = 0; i < nameWords.length; i++) {
    const word = nameWords[i];
    const middle = i > 0 && i < nameWords.length - 1;
    if (middle && PARTICLES.has(word.toLowerCase())) {
      out.push(word.toLowerCase());
      continue;
    }
    if (!NAME_WORD.test(word)) return "";
    if (middle && INITIAL.test(word)) {
      out.push(word);
      continue;
    }
    const lower = word.toLowerCase();
    if ((word.match(/\p{L}/gu) ?? []).length < 2 || NON_NAME_WORDS.has(lower.replace(/[.'’]/g, ""))) return "";
    if (i > 0 && ROLE_NOUNS.has(lower)) return "";
    out.push(word);
  }
  const lettersOf = (w) => w.replace(/[^\p{L}]/gu, "");
  const allCaps = out.every((w) => PARTICLES.has(w) || lettersOf(w) === lettersOf(w).toUpperCase());
  return (allCaps ? out.map((w) => (PARTICLES.has(w) ? w : capitalise(w))) : out).join(" ");
}

export function isKnownName(name) {
  const first = String(name).split(" ")[0].toLowerCase().replace(/[^\p{L}]/gu, "");
  return GIVEN_NAMES.has(first);
}

function plain(text) {
  return String(text).normalize("NFD").replace(/\p{M}/gu, "").toLowerCase();
}

function nameWords(name) {
  return plain(name).split(/[\s-]+/).map((w) => w.replace(/[^a-z]/g, "")).filter((w) => w.length >= 2);
}

function addressParts(address) {
  const local = plain(String(address).split("@")[0]).replace(/\+.*$/, "");
  return {
    whole: local.replace(/[^a-z]/g, ""),
    words: local.split(/[._-]+/).map((w) => w.replace(/[^a-z]/g, "")).filter(Boolean),
  };
}

export function addressMatchesName(address, name) {
  const words = nameWords(name);
  if (!words.length) return false;
  const { whole, words: addressWords } = addressParts(address);
  const first = words[0];
  const last = words[words.length - 1];
  if (words.some((w) => w.length >= 3 && addressWords.includes(w))) return true;
  if (first.length >= 3 && whole.startsWith(first)) return true;
  if (words.length > 1 && last.length >= 4 && whole.includes(last)) return true;
  if (words.length < 2) return false;
  const shapes = [first[0] + last, first + last[0], last + first[0], words.map((w) => w[0]).join("")];
  return shapes.includes(whole);
}

export function addressBelongsToOther(address, name, otherNames) {
  const own = nameWords(name);
  const { whole, words } = addressParts(address);
  for (const other of otherNames) {
    for (const word of nameWords(other)) {
      if (own.includes(word)) continue;
      if (word.length >= 3 && words.includes(word)) return true;
      if (word.length >= 4 && whole.startsWith(word)) return true;
    }
  }
  return words.some((w) => w.length >= 3 && GIVEN_NAMES.has(w) && !own.some((o) => o.startsWith(w) || w.startsWith(o)));
}
