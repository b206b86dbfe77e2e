// E-mail addresses: cleaning, finding them in text (plain and written out), role mailboxes.

const FILE_ENDINGS = /\.(?:png|jpe?g|gif|webp|svg|avif|ico|css|m?js|json|pdf|mp4|webm|woff2?)$/;

// Placeholder, template and tracking domains: an address there is never a real contact.
const PLACEHOLDER_DOMAINS = [
  "example.com", "example.org", "example.net", "example.edu", "example", "test.com", "domain.com",
  "domain.com.au", "yourdomain.com", "your-domain.com", "yourdomain.com.au", "yoursite.com",
  "your-site.com", "yourwebsite.com", "yourcompany.com", "yourbusiness.com", "company.com",
  "mysite.com", "mywebsite.com", "website.com", "email.com", "emailaddress.com", "address.com",
  "placeholder.com", "sentry.io", "sentry-next.wixpress.com", "sentry.wixpress.com", "wixpress.com",
  "ingest.sentry.io", "bugsnag.com", "godaddy.com", "squarespace.com", "weebly.com", "wix.com",
];

// Local parts of form examples and automatic senders.
const PLACEHOLDER_LOCALS = new Set([
  "name", "first", "last", "firstname", "lastname", "first.last", "firstname.lastname",
  "first_last", "fname", "lname", "yourname", "your.name", "youremail", "your.email", "your-email",
  "your_email", "youraddress", "someone", "somebody", "user", "username", "test", "testing",
  "johndoe", "john.doe", "john_doe", "janedoe", "jane.doe", "jdoe", "noreply", "no-reply",
  "no_reply", "donotreply", "do-not-reply", "do_not_reply", "example", "email.address",
]);

// Shared mailboxes of a business, not of a person.
const ROLE_MAILBOXES = new Set([
  "info", "information", "office", "admin", "administrator", "administration", "hello", "hi",
  "contact", "contactus", "contact-us", "enquiries", "enquiry", "inquiries", "inquiry", "sales",
  "support", "help", "helpdesk", "accounts", "account", "accounting", "bookings", "booking",
  "reservations", "careers", "jobs", "recruitment", "hr", "media", "press", "pr", "marketing",
  "billing", "invoices", "finance", "privacy", "legal", "reception", "team", "service", "services",
  "customerservice", "customercare", "care", "feedback", "general", "mail", "webmaster",
  "postmaster", "hostmaster", "orders", "shop", "store", "studio", "events", "partners",
  "community", "news", "newsletter", "noreply", "no-reply", "security", "abuse", "operations",
  "frontdesk", "clinic", "practice", "appointments",
]);

const ADDRESS_SHAPE = /^[\p{L}\p{N}._%+'-]+@(?:[\p{L}\p{N}-]+\.)+\p{L}{2,24}$/u;

// A candidate text gives a lower-case address or the empty text.
export function cleanEmail(candidate) {
  let value = String(candidate ?? "").trim().replace(/^(?:%20|\s)+/i, "").replace(/[.,;:]+$/, "").toLowerCase();
  if (!ADDRESS_SHAPE.test(value) || FILE_ENDINGS.test(value)) return "";
  const at = value.lastIndexOf("@");
  const local = value.slice(0, at);
  const domain = value.slice(at + 1);
  if (PLACEHOLDER_LOCALS.has(local)) return "";
  if (PLACEHOLDER_DOMAINS.some((d) => domain === d || domain.endsWith("." + d))) return "";
  return value;
}

export function isRoleMailbox(address) {
  const local = String(address).split("@")[0].replace(/\d+$/, "");
  return ROLE_MAILBOXES.has(local);
}

const LOCAL_CHAR = /[\p{L}\p{N}._%+-]/u;
const LABEL_CHAR = /[\p{L}\p{N}-]/u;

// Address-like matches: local part, "@", dot-separated labels. Written as a scan outward from
// each "@" so a page full of dots or digits costs one pass, not one pass per starting point.
export function findAddressLike(text, limit = Infinity) {
  const found = [];
  let from = 0;
  let at = text.indexOf("@");
  while (at >= 0 && found.length < limit) {
    let start = at;
    while (start > from && LOCAL_CHAR.test(text[start - 1])) start--;
    let end = at + 1;
    let labels = 0;
    for (;;) {
      let labelEnd = end;
      while (labelEnd < text.length && LABEL_CHAR.test(text[labelEnd])) labelEnd++;
      if (labelEnd === end) break;
      labels++;
      end = labelEnd;
      if (text[end] === "." && end + 1 < text.length && LABEL_CHAR.test(text[end + 1])) end++;
      else break;
    }
    if (start < at && labels >= 2) {
      found.push({ start, end, text: text.slice(start, end) });
      from = end;
      at = text.indexOf("@", end);
    } else {
      at = text.indexOf("@", at + 1);
    }
  }
  return found;
}

const AT_BRACKET = /[[({]\s{0,8}at\s{0,8}[\])}]/gi;
const DOT_SEPARATOR = "(?:\\s{0,8}[[({]\\s{0,8}dot\\s{0,8}[\\])}]\\s{0,8}|\\.)";
const WRITTEN_DOMAIN = new RegExp(
  `\\s{0,8}([\\p{L}\\p{N}-]{1,63}(?:${DOT_SEPARATOR}[\\p{L}\\p{N}-]{1,63}){1,4})(?![[({\\p{L}\\p{N}-])`, "iuy");
const BRACKETED_DOT = /\s*[[({]\s*dot\s*[\])}]\s*/gi;

// "jane [at] acme [dot] com" and its bracket and spacing variants, as plain addresses. A domain
// is taken whole: never a shortened last label in front of a bracket.
export function findWrittenOut(text, limit = Infinity) {
  const found = [];
  AT_BRACKET.lastIndex = 0;
  let match;
  while (found.length < limit && (match = AT_BRACKET.exec(text))) {
    let localEnd = match.index;
    while (localEnd > 0 && /\s/.test(text[localEnd - 1]) && match.index - localEnd < 8) localEnd--;
    let localStart = localEnd;
    while (localStart > 0 && localEnd - localStart < 64 && LOCAL_CHAR.test(text[localStart - 1])) localStart--;
    while (localStart < localEnd && !/[\p{L}\p{N}]/u.test(text[localStart])) localStart++;
    if (localStart === localEnd) continue;
    WRITTEN_DOMAIN.lastIndex = match.index + match[0].length;
    const domain = WRITTEN_DOMAIN.exec(text);
    if (!domain) continue;
    const address = text.slice(localStart, localEnd) + "@" + domain[1].replace(BRACKETED_DOT, ".");
    if (!/\.\p{L}{2,24}$/u.test(address)) continue;
    const cleaned = cleanEmail(address);
    if (cleaned) found.push(cleaned);
    AT_BRACKET.lastIndex = WRITTEN_DOMAIN.lastIndex;
  }
  return found;
}

// The addresses of a "mailto:" link: after the scheme, before "?", decoded, split at "," and ";".
export function mailtoAddresses(href) {
  let value = String(href ?? "").replace(/^\s*mailto:/i, "");
  const query = value.indexOf("?");
  if (query >= 0) value = value.slice(0, query);
  try {
    value = decodeURIComponent(value);
  } catch (_) {
    return [];
  }
  return value.split(/[,;]/).map(cleanEmail).filter(Boolean);
}
