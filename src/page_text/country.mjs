// The country a page's national phone numbers are read in, from the evidence on the page.
import { isSupportedCountry, parsePhoneNumberFromString } from "libphonenumber-js/min";

// Two-letter domains that sites use for their meaning, not for their country.
const GENERIC_DOMAINS = new Set(["io", "co", "ai", "me", "tv", "fm", "ly", "gg", "to", "cc", "ws", "sh", "so",
  "im", "la", "am", "vc", "ac", "st", "nu", "tk", "ml", "ga", "cf", "gq", "bz", "eu"]);

export const COUNTRY_NAMES = [
  ["AU", /\bAustralia\b/gi],
  ["NZ", /\b(?:New Zealand|Aotearoa)\b/gi],
  ["US", /\b(?:United States|USA)\b/gi],
  ["GB", /\b(?:United Kingdom|Great Britain|England|Scotland|Wales|Northern Ireland)\b/gi],
  ["CA", /\bCanada\b/gi],
  ["IE", /(?<!Northern )\b(?:Republic of Ireland|Ireland)\b/gi],
  ["SG", /\bSingapore\b/gi],
  ["ZA", /\bSouth Africa\b/gi],
  ["IN", /\bIndia\b/gi],
  ["DE", /\b(?:Germany|Deutschland)\b/gi],
  ["FR", /\bFrance\b/gi],
  ["ES", /(?<![\p{L}])(?:Spain|España)(?![\p{L}])/giu],
  ["IT", /\b(?:Italy|Italia)\b/gi],
  ["NL", /\b(?:Netherlands|Nederland)\b/gi],
  ["JP", /\bJapan\b|日本/gi],
  ["HK", /\bHong Kong\b/gi],
  ["AE", /\b(?:United Arab Emirates|UAE)\b/gi],
  ["PH", /\bPhilippines\b/gi],
  ["MY", /\bMalaysia\b/gi],
];

const AU_STATES = "NSW|VIC|QLD|SA|WA|TAS|NT|ACT";
const US_STATES = "AL|AK|AZ|AR|CA|CO|CT|DE|DC|FL|GA|HI|ID|IL|IN|IA|KS|KY|LA|ME|MD|MA|MI|MN|MS|MO|MT|NE|NV|NH|NJ|NM|NY|NC|ND|OH|OK|OR|PA|RI|SC|SD|TN|TX|UT|VT|VA|WA|WV|WI|WY";
const CA_PROVINCES = "AB|BC|MB|NB|NL|NS|NT|NU|ON|PE|QC|SK|YT";
const GB_POSTCODE = "(?<![A-Za-z0-9])[A-Z]{1,2}\\d[A-Z\\d]?[ \\u00A0]{0,2}\\d[A-Z]{2}(?![A-Za-z0-9])";

// Postcode patterns by country; the street finder anchors an address on them.
export const POSTCODES = {
  AU: new RegExp(`(?<![A-Za-z])(?:${AU_STATES})\\.?,?\\s{1,3}\\d{4}(?!\\d)`, "g"),
  US: new RegExp(`(?<![A-Za-z])(?:${US_STATES}),?\\s{1,3}\\d{5}(?:-\\d{4})?(?!\\d)`, "g"),
  GB: new RegExp(GB_POSTCODE, "g"),
  CA: new RegExp(`(?<![A-Za-z])(?:${CA_PROVINCES}),?\\s{1,3}[A-Z]\\d[A-Z][ \\u00A0]?\\d[A-Z]\\d(?![A-Za-z0-9])`, "g"),
  SG: /\bSingapore,?\s{1,3}\d{6}(?!\d)/g,
};

const NUMBER_LIKE = /\+?\(?\d[\d \u00A0().\-\u2011\u2013]{5,22}\d/g;
const US_NUMBER = /(?<!\d)(?:\(\d{3}\)\s?\d{3}[-.\s]?\d{4}|\d{3}[-.]\d{3}[-.]\d{4})(?!\d)/;

export function countryCode(value) {
  const code = String(value ?? "").trim().toUpperCase();
  if (code === "UK") return "GB";
  return /^[A-Z]{2}$/.test(code) ? code : "";
}

// A structured country value ("AU", "Australia") as a two-letter code, or the empty text.
export function countryOf(value) {
  const code = countryCode(value);
  if (code) return code;
  for (const [country, pattern] of COUNTRY_NAMES) {
    pattern.lastIndex = 0;
    if (pattern.test(String(value ?? ""))) return country;
  }
  return "";
}

function regionOf(tag) {
  const match = /^[a-z]{2,3}[-_]([a-z]{2})(?![a-z])/i.exec(String(tag ?? "").trim());
  return match ? match[1] : "";
}

function parseValid(text, country) {
  try {
    const parsed = country ? parsePhoneNumberFromString(text, country) : parsePhoneNumberFromString(text);
    return parsed && parsed.isValid() ? parsed : null;
  } catch (_) {
    return null;
  }
}

// evidence: { host, lang, ogLocale, postalCountries: [text], text, telValues: [text] }
export function guessCountry(evidence) {
  const steps = guessCountrySteps(evidence);
  for (;;) {
    const { done, value } = steps.next();
    if (done) return value;
  }
}

// The same guess as a generator that yields between its passes over the text, for a caller that
// gives the page its thread back meanwhile; its return value is the country.
export function* guessCountrySteps(evidence) {
  const scores = new Map();
  const add = (value, points) => {
    const code = countryCode(value);
    if (!code || !isSupportedCountry(code)) return;
    scores.set(code, (scores.get(code) ?? 0) + points);
  };
  const text = String(evidence.text ?? "").slice(0, 200000);

  for (const code of new Set((evidence.postalCountries ?? []).map(countryOf).filter(Boolean))) add(code, 6);

  const host = String(evidence.host ?? "").toLowerCase().replace(/\.$/, "");
  const tld = host.slice(host.lastIndexOf(".") + 1);
  if (host.includes(".") && /^[a-z]{2}$/.test(tld) && !GENERIC_DOMAINS.has(tld)) add(tld, 6);

  const strings = [];
  const seen = new Set();
  NUMBER_LIKE.lastIndex = 0;
  for (const match of text.matchAll(NUMBER_LIKE)) {
    if (strings.length >= 80) break;
    const digits = match[0].replace(/\D/g, "").length;
    if (digits < 7 || digits > 15 || seen.has(match[0])) continue;
    seen.add(match[0]);
    strings.push(match[0]);
  }
  strings.push(...(evidence.telValues ?? []).slice(0, 40).map((v) => String(v).trim()));
  const international = new Map();
  const national = [];
  for (const value of strings) {
    if (value.startsWith("+")) {
      const parsed = parseValid(value);
      if (parsed && parsed.country) international.set(parsed.country, (international.get(parsed.country) ?? 0) + 1);
    } else if (value && !national.includes(value)) {
      national.push(value);
    }
  }
  for (const [code, count] of international) add(code, Math.min(4, 1.5 * count));
  yield;

  for (const [code, pattern] of Object.entries(POSTCODES)) {
    pattern.lastIndex = 0;
    const matches = (text.match(pattern) ?? []).length;
    if (matches) add(code, Math.min(4, 2 + matches / 2));
    yield;
  }

  if (US_NUMBER.test(text)) add("US", 2);

  const mentions = [];
  for (const [code, pattern] of COUNTRY_NAMES) {
    pattern.lastIndex = 0;
    const count = (text.match(pattern) ?? []).length;
    if (count) mentions.push([code, count]);
    yield;
  }
  mentions.sort((a, b) => b[1] - a[1]);
  mentions.forEach(([code], index) => add(code, index === 0 ? 1 : 0.5));

  add(regionOf(evidence.lang), 1);
  add(regionOf(evidence.ogLocale), 0.5);

  const candidates = [...scores.keys()];
  for (const code of ["AU", "US", "GB", "NZ", "CA", "IE", "SG", "ZA", "IN"]) if (!candidates.includes(code)) candidates.push(code);
  let best = "AU";
  let bestTotal = -Infinity;
  for (let k = 0; k < candidates.length; k++) {
    const code = candidates[k];
    let total = (scores.get(code) ?? 0) - k / 1000;
    // The national numbers add at most 4: a candidate that cannot pass the best is not parsed for.
    if (national.length && total + 4 > bestTotal) {
      total += (4 * national.filter((n) => parseValid(n, code)).length) / national.length;
      yield;
    }
    if (total > bestTotal) {
      best = code;
      bestTotal = total;
    }
  }
  return best;
}
