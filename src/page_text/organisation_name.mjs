// The business's name when the page has no structured data for it: the piece of the site name,
// title, copyright line or heading that matches the host name.
import { clean, letterKey } from "./text.mjs";

const SEPARATORS = /\s*[|–—·•»]\s*|\s+[-:]\s+/;
const COPYRIGHT = /(?:©|\(c\)|copyright)[ \t]{0,3}(?:\d{4}(?:[ \t]{0,3}[-–][ \t]{0,3}\d{4})?)?[ \t]{0,3},?[ \t]{0,3}(\p{L}[^\n|]{1,60}?)(?=\.\s|\.$|all rights|\||[ \t]*$)/gimu;
const HEADING_LEAD = /^(?:contact|about|welcome to|call)(?:\s+us)?(?![\p{L}])\s*/iu;
const HEADING_TAIL = /\s*today$/i;
const COMPANY_TAIL = /(?:pty|ltd|limited|inc|llc|co)$/;

export function isWebAddress(text) {
  return /^[a-z][a-z0-9+.-]*:\/\//i.test(text) || /^www\./i.test(text) || /\.[a-z]{2,24}\/?$/i.test(text);
}

export function hostLabel(host) {
  return String(host ?? "").toLowerCase().replace(/^www\d?\./, "").split(".")[0];
}

function pieces(text) {
  return clean(text).split(SEPARATORS).map((p) => p.trim()).filter(Boolean);
}

export function copyrightHolders(text) {
  const tail = String(text ?? "").slice(-20000);
  const holders = [];
  COPYRIGHT.lastIndex = 0;
  for (const match of tail.matchAll(COPYRIGHT)) {
    const holder = match[1].trim().replace(/^(?:by|the)\s+/i, "");
    if (holder) holders.push(holder);
  }
  return holders;
}

function nameKey(text) {
  return letterKey(text).replace(COMPANY_TAIL, "");
}

// input: { host, siteName, title, text, headings: [text of the first three top-level headings] }
export function organisationNameFallback(input) {
  const label = hostLabel(input.host);
  const key = label.replace(/[^a-z0-9]/g, "");
  const parts = label.split(/[^a-z0-9]+/).filter((p) => p.length >= 3);
  const siteNamePieces = pieces(input.siteName);
  const candidates = [
    ...siteNamePieces,
    ...pieces(input.title),
    ...copyrightHolders(input.text),
    ...(input.headings ?? []).slice(0, 3).map((h) => clean(h).replace(HEADING_LEAD, "").replace(HEADING_TAIL, "")),
  ].filter((c) => c.length >= 2 && c.length <= 60 && !isWebAddress(c));
  if (key.length >= 3) {
    for (const candidate of candidates) {
      const name = nameKey(candidate);
      if (name.length >= 3 && (name === key || key.startsWith(name) || name.startsWith(key) || (name.length >= 5 && key.includes(name))))
        return candidate;
      const words = candidate.toLowerCase().split(/[^\p{L}\p{N}]+/u).filter(Boolean);
      if (parts.length >= 2 && words.length <= 6 && parts.every((p) => words.includes(p))) return candidate;
    }
  }
  const first = siteNamePieces[0];
  return first && first.length <= 60 && !isWebAddress(first) ? first : "";
}
