// Counting e-mail addresses and phone numbers in a piece of the page, and whether each stands on
// its own (alone on its line or after a label) rather than inside a sentence.
import { cleanEmail, findAddressLike, mailtoAddresses } from "../../page_text/email.mjs";
import { findPhones, normalisePhone, telValue } from "../../page_text/phone.mjs";
import { visible } from "./dom.mjs";

const LOOK = 200;
const SEGMENT_BREAK = /\n| [|•·] | {3,}/g;
const CONTACT_LABEL = /^(?:e|em|email|e-mail|mail|ph|phone|tel|telephone|t|m|mob|mobile|cell|direct|dir|d|p|o|office|w|work|call|contact)\s?[.:-]?$/i;

export function standsAlone(text, start, end) {
  const before = text.slice(Math.max(0, start - LOOK), start);
  let segmentStart = -1;
  SEGMENT_BREAK.lastIndex = 0;
  for (const match of before.matchAll(SEGMENT_BREAK)) segmentStart = match.index + match[0].length;
  if (segmentStart < 0 && start > LOOK) return false;
  const lead = before.slice(Math.max(0, segmentStart)).trim();
  if (lead && !CONTACT_LABEL.test(lead)) return false;
  const after = text.slice(end, end + LOOK);
  SEGMENT_BREAK.lastIndex = 0;
  const next = SEGMENT_BREAK.exec(after);
  if (!next && end + LOOK < text.length) return false;
  const tail = after.slice(0, next ? next.index : after.length);
  return /^[\s\p{P}]*$/u.test(tail);
}

function note(map, value, alone) {
  if (!value) return;
  const entry = map.get(value) ?? { count: 0, alone: false };
  entry.count++;
  entry.alone = entry.alone || alone;
  map.set(value, entry);
}

// text: the rendered text of the scope; root: the element whose links count. `phoneHits`, when
// given, are the finder's hits over that very text (the page's are found once).
export function countContacts(text, root, country, phoneHits = null) {
  const emails = new Map();
  const phones = new Map();
  for (const match of findAddressLike(text)) note(emails, cleanEmail(match.text), standsAlone(text, match.start, match.end));
  for (const link of [...root.querySelectorAll('a[href^="mailto:" i]')].slice(0, 400)) {
    if (visible(link)) for (const address of mailtoAddresses(link.getAttribute("href"))) note(emails, address, true);
  }
  for (const hit of phoneHits ?? findPhones(text, country).hits) note(phones, hit.number, standsAlone(text, hit.start, hit.end));
  for (const link of [...root.querySelectorAll('a[href^="tel:" i]')].slice(0, 400)) {
    if (visible(link)) note(phones, normalisePhone(telValue(link.getAttribute("href")), country), true);
  }
  return { emails, phones };
}
