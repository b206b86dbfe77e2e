// The first street address on a page, anchored on the country's postcode.
import { collapse, cut, lineStart, regulatorMentioned } from "./text.mjs";

const STREET_TYPES = ["Street", "St", "Road", "Rd", "Avenue", "Ave", "Drive", "Dr", "Boulevard", "Blvd", "Lane",
  "Ln", "Way", "Place", "Pl", "Parade", "Pde", "Highway", "Hwy", "Crescent", "Cres", "Court", "Ct", "Terrace",
  "Tce", "Close", "Square", "Sq", "Quay", "Esplanade", "Circuit", "Cct", "Broadway", "Row", "Walk", "Grove",
  "Mall", "Plaza", "Pike", "Parkway", "Pkwy"];

const WORD = "[A-Z][\\p{L}'’.-]{0,30}";
const STREET_START = new RegExp(
  "(?:(?:Level|Suite|Ste|Unit|Shop|Floor)\\s{1,3}\\d{1,4}[A-Za-z]?,?\\s{1,3})?" +
  "(?<![\\p{N}\\p{L}])\\d{1,5}[A-Za-z]?(?:\\s?[-–/]\\s?\\d{1,5}[A-Za-z]?)?\\s{1,3}" +
  `(?:(?:${WORD}\\s{1,3}){0,4}(?:${STREET_TYPES.join("|")})(?![\\p{L}])\\.?(?:\\s{1,3}(?:North|South|East|West)(?![\\p{L}]))?` +
  `|(?:Avenue|Ave)\\s{1,3}of\\s{1,3}the\\s{1,3}${WORD})`, "gu");

const AU_STATES = "NSW|VIC|QLD|SA|WA|TAS|NT|ACT|Victoria|Queensland|Tasmania";
const US_STATES = "AL|AK|AZ|AR|CA|CO|CT|DE|DC|FL|GA|HI|ID|IL|IN|IA|KS|KY|LA|ME|MD|MA|MI|MN|MS|MO|MT|NE|NV|NH|NJ|NM|NY|NC|ND|OH|OK|OR|PA|RI|SC|SD|TN|TX|UT|VT|VA|WA|WV|WI|WY";
const POSTCODE = {
  AU: new RegExp(`(?<![A-Za-z])(?:${AU_STATES})\\.?,?\\s{0,3}\\d{4}(?!\\d)`),
  US: new RegExp(`(?<![A-Za-z])(?:${US_STATES}),?\\s{1,3}\\d{5}(?:-\\d{4})?(?!\\d)`),
  GB: /(?<![A-Za-z0-9])[A-Z]{1,2}\d[A-Z\d]?[ \u00A0]{0,2}\d[A-Z]{2}(?![A-Za-z0-9])/,
  SG: /\bSingapore,?\s{1,3}\d{6}(?!\d)/,
  CA: /(?<![A-Za-z])(?:AB|BC|MB|NB|NL|NS|NT|NU|ON|PE|QC|SK|YT),?\s{1,3}[A-Z]\d[A-Z][ \u00A0]?\d[A-Z]\d(?![A-Za-z0-9])/,
};

const PHONE_SHAPED = /\d{3}[ .-]\d{3}[ .-]\d{3,4}/;

export function findStreetAddress(text, country) {
  const postcode = POSTCODE[country];
  if (!postcode) return "";
  const body = String(text ?? "").slice(0, 200000);
  STREET_START.lastIndex = 0;
  let looked = 0;
  let match;
  while (looked < 200 && (match = STREET_START.exec(body))) {
    looked++;
    if (match[0].length === 0) {
      STREET_START.lastIndex++;
      continue;
    }
    const start = match.index;
    const window = body.slice(start, start + 140);
    const code = postcode.exec(window);
    if (!code || code.index < match[0].length) continue;
    const address = window.slice(0, code.index + code[0].length);
    const lines = address.split("\n").map((l) => l.trim()).filter(Boolean);
    if (lines.length > 4) continue;
    const between = window.slice(match[0].length, code.index);
    if (between.includes("@") || /\d{6}/.test(between) || PHONE_SHAPED.test(between)) continue;
    if (regulatorMentioned(body.slice(Math.max(lineStart(body, start), start - 160), start), false)) continue;
    return cut(collapse(lines.join(", ")).replace(/(?:\s*,\s*){2,}/g, ", "), 300);
  }
  return "";
}
