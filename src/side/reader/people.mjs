// The people a page names: from structured data, and from the document's cards with the titles,
// e-mail addresses and phone numbers the page ties to each of them.
import { cleanEmail, isRoleMailbox } from "../../page_text/email.mjs";
import { normalisePhone } from "../../page_text/phone.mjs";
import { clean, cut, letterKey } from "../../page_text/text.mjs";
import { countContacts } from "./contacts.mjs";
import { linkPath, renderedText, textPieces, visible } from "./dom.mjs";
import { addressBelongsToOther, addressMatchesName, isKnownName, personName, startsWithHonorific } from "./names.mjs";
import { nameOf, ORGANISATION_TYPES, textOf } from "./structured.mjs";
import { DEPARTMENT_WORDS, ROLE_WORD } from "./words.mjs";

const MAX_PEOPLE = 50;
const TEAM_WORD = /(?<![\p{L}])(?:team|people|staff|leadership|leaders|directors|partners|principals|lawyers|solicitors|attorneys|doctors|dentists|practitioners|clinicians|brokers|agents|advisers|advisors|accountants|consultants|experts|crew|founders?|management|board|who we are)(?![\p{L}])/iu;
const CANDIDATE_TAGS = "h1,h2,h3,h4,h5,h6,p,div,span,strong,b,a,li,dt,dd,td,th,figcaption,em,label";
const TITLED_TAGS = new Set(["LI", "P", "DT", "DD", "TD", "FIGCAPTION", "DIV", "SPAN"]);
const EXCLUDED = 'nav,form,select,button,script,style,noscript,template,blockquote,q,cite,[role="navigation"],[aria-hidden="true"]';
const NAME_AND_TITLE = /^(.{4,45}?)(?:,|\s[-–—|]\s|:\s)\s*(.{2,80})$/su;
const QUOTED = /testimonial|review|feedback|quote|client-?stor|customer-?stor|case-?stud|endorsement|what-?(?:our-?)?(?:clients|customers)-?say|comment|author-?box|byline|post-?meta/i;
const TESTIMONIAL_HEADING = /testimonials|reviews|what (?:our )?(?:clients|customers|people|they|others) (?:say|are saying|think)|clients say|customers say|success stories|case studies|kind words|feedback|loved by|trusted by|in the news|press|as seen|authors|contributors|speakers|guests/i;
const LINK_WORD = /^(?:read|view|see|learn|more|email|call|phone|contact|linkedin|twitter|facebook|instagram|profile|bio|biography|website|book|enquire|get in touch|send|message|connect|follow)(?![\p{L}])|^[→›»>+\-–—]/iu;
const LEADING_ROLE = /(?<![\p{L}])(?:founder|co-founder|owner|co-owner|director|principal|ceo|chief executive|president|managing partner|proprietor)(?![\p{L}])/iu;
const OTHER_ORG_ROLE = /(?:founder|co-founder|creator|ceo|owner|president|principal|partner|author|editor|director|manager)s?\s{1,3}(?:of|at|@)\s{0,3}(.{2,60})$/iu;
const AT_NAME = /(?:^|\s)(?:at|@)\s{0,3}([\p{Lu}\p{N}][^,]{0,80})$/u;

function isStructuredPerson(node) {
  return node.types.includes("person") && !node.byline && !node.types.some((t) => ORGANISATION_TYPES.has(t));
}

export function peopleFromStructuredData(nodes, bodyText, country, emails, phones) {
  const people = [];
  const lowerText = bodyText.toLowerCase();
  for (const node of nodes) {
    if (!isStructuredPerson(node) || people.length >= MAX_PEOPLE) continue;
    const value = node.value;
    const name = personName(nameOf(value) || [textOf(value.givenName), textOf(value.familyName)].filter(Boolean).join(" "));
    if (!name || !lowerText.includes(name.toLowerCase()) || people.some((p) => p.name.toLowerCase() === name.toLowerCase())) continue;
    const email = cleanEmail(textOf(value.email).replace(/^mailto:/i, ""));
    const phone = normalisePhone(textOf(value.telephone), country);
    emails.add(email);
    phones.add(phone);
    people.push({
      name,
      job_title: cut(textOf(value.jobTitle), 120),
      organisation: textOf(value.worksFor) || textOf(value.affiliation) || textOf(value.memberOf),
      email: email && !isRoleMailbox(email) ? email : "",
      phone,
    });
  }
  return people;
}

function ownKeys(names) {
  return names.map(letterKey).filter(Boolean);
}

function isTeamPage(doc, url) {
  let path = "";
  try {
    path = new URL(url).pathname.replace(/[-_/]/g, " ");
  } catch (_) {}
  if (TEAM_WORD.test(path + " " + doc.title)) return true;
  return [...doc.querySelectorAll("h1,h2")].slice(0, 40).some((h) => TEAM_WORD.test(clean(h.textContent)));
}

function isQuoted(element) {
  let node = element;
  for (let level = 0; node && node.nodeType === 1 && level <= 6; level++, node = node.parentElement) {
    if (QUOTED.test(`${node.getAttribute("class") ?? ""} ${node.id ?? ""}`)) return true;
    if (node.tagName === "BLOCKQUOTE" || (node.tagName === "FIGURE" && node.querySelector("blockquote"))) return true;
  }
  return false;
}

function signatureOf(element) {
  const classes = [...element.classList].sort().join(".");
  return [element.tagName.toLowerCase(), classes, element.parentElement ? element.parentElement.tagName.toLowerCase() : "", linkPath(element)].join("|");
}

function candidatesOf(body) {
  const candidates = [];
  const elements = body.querySelectorAll(CANDIDATE_TAGS);
  const count = Math.min(elements.length, 12000);
  for (let i = 0; i < count && candidates.length < 400; i++) {
    const element = elements[i];
    if (element.childElementCount > 4) continue;
    const raw = element.textContent ?? "";
    if (raw.length < 5 || clean(raw).length > 140) continue;
    const joined = textPieces(element, 12).join(" ");
    if (joined.length < 5 || joined.length > 140) continue;
    let name = personName(joined);
    let inlineTitle = "";
    if (!name && TITLED_TAGS.has(element.tagName)) {
      const parts = NAME_AND_TITLE.exec(joined);
      if (parts) {
        const title = parts[2].trim();
        const tested = personName(parts[1]);
        if (tested && title.length >= 2 && ROLE_WORD.test(title) && !/[.!?]$/.test(title)) {
          name = tested;
          inlineTitle = title;
        }
      }
    }
    if (!name || element.closest(EXCLUDED) || !visible(element)) continue;
    candidates.push({ element, name, inlineTitle, signature: signatureOf(element), quoted: isQuoted(element), honorific: startsWithHonorific(joined) });
  }
  const byElement = new Map(candidates.map((c) => [c.element, c]));
  const dropped = new Set();
  for (const inner of candidates) {
    for (let node = inner.element.parentElement; node && node !== body; node = node.parentElement) {
      const outer = byElement.get(node);
      if (outer && (outer.name === inner.name || outer.name.startsWith(inner.name + " "))) dropped.add(outer);
    }
  }
  return candidates.filter((c) => !dropped.has(c));
}

function cardOf(candidate, otherElements, body) {
  let card = candidate.element;
  for (let level = 0; level < 6; level++) {
    const parent = card.parentElement;
    if (!parent || parent === body || parent === body.ownerDocument.documentElement) break;
    if (otherElements.some((e) => parent.contains(e))) break;
    card = parent;
  }
  return card;
}

function titleOf(candidate, card) {
  if (candidate.inlineTitle) return { title: candidate.inlineTitle, sure: true };
  const pieces = textPieces(card, 40);
  const key = letterKey(candidate.name);
  const at = pieces.findIndex((p) => letterKey(p) === key || personName(p) === candidate.name);
  const following = at < 0 ? pieces.slice(0, 5) : pieces.slice(at + 1, at + 6);
  const sure = following.find((p) => p.length <= 90 && ROLE_WORD.test(p) && !/[.!?]$/.test(p) && !p.includes("@") && !LINK_WORD.test(p));
  if (sure) return { title: sure, sure: true };
  const next = pieces[at + 1] ?? "";
  if (next.length >= 3 && next.length <= 60 && !next.includes("@") && !/\d{3}/.test(next) && !/[.!?]$/.test(next) && !LINK_WORD.test(next) && /\p{L}/u.test(next))
    return { title: next, sure: false };
  return { title: "", sure: false };
}

function namesAnotherOrganisation(title, own) {
  const match = OTHER_ORG_ROLE.exec(title) ?? AT_NAME.exec(title);
  if (!match) return false;
  const name = clean(match[1]);
  const firstWord = name.toLowerCase().replace(/^the\s+/, "").split(/\s+/)[0];
  if (DEPARTMENT_WORDS.has(firstWord)) return false;
  const domainLike = /\.[a-z]{2,}$/i.test(name);
  if (ROLE_WORD.test(name) && !domainLike) return false;
  const key = letterKey(name.replace(/\.(?:com|net|org|co|io|au|uk|nz|ca)(?:\.[a-z]{2})?$/i, ""));
  if (key.length < 2 || own.some((o) => o.includes(key) || key.includes(o))) return false;
  return true;
}

function groupHeading(element, body) {
  let node = element;
  for (let level = 0; level < 8 && node && node !== body; level++, node = node.parentElement) {
    let sibling = node.previousElementSibling;
    for (let seen = 0; sibling && seen < 8; seen++, sibling = sibling.previousElementSibling) {
      const heading = /^H[1-6]$/.test(sibling.tagName) ? sibling : sibling.querySelector("h1,h2,h3,h4");
      if (!heading) continue;
      const text = clean(heading.textContent);
      if (text.length <= 120 && !personName(text)) return text;
    }
  }
  return "";
}

// ctx: { doc, body, url, organisationName, siteName, host }. Gives people with their cards.
export function peopleFromDocument(ctx) {
  const own = ownKeys([ctx.organisationName, ctx.siteName, String(ctx.host).replace(/^www\./, "").split(".")[0]]);
  const teamPage = isTeamPage(ctx.doc, ctx.url);
  const groups = new Map();
  for (const candidate of candidatesOf(ctx.body)) {
    if (candidate.quoted) continue;
    if (!groups.has(candidate.signature)) groups.set(candidate.signature, []);
    groups.get(candidate.signature).push(candidate);
  }
  const people = [];
  for (const group of groups.values()) {
    const distinct = [];
    for (const candidate of group) if (!distinct.some((d) => d.name === candidate.name)) distinct.push(candidate);
    let members = distinct.map((candidate) => {
      const others = group.filter((c) => c.name !== candidate.name).map((c) => c.element);
      const card = cardOf(candidate, others, ctx.body);
      return { candidate, card, ...titleOf(candidate, card) };
    });
    members = members.filter((m) => !namesAnotherOrganisation(m.title, own));
    if (!members.length) continue;
    const n = members.length;
    const s = members.filter((m) => m.sure).length;
    const k = members.filter((m) => m.candidate.honorific || isKnownName(m.candidate.name)).length;
    const heading = groupHeading(members[0].candidate.element, ctx.body);
    if (TESTIMONIAL_HEADING.test(heading)) continue;
    const teamHeading = TEAM_WORD.test(heading);
    const accepted = n >= 2
      ? (k / n >= 0.5 && (s / n >= 0.5 || teamPage || teamHeading)) || (n >= 3 && s / n >= 0.8 && (teamPage || teamHeading))
      : members[0].sure && LEADING_ROLE.test(members[0].title) && k === 1;
    if (!accepted) continue;
    for (const member of members) {
      if (people.length >= MAX_PEOPLE || people.some((p) => p.name.toLowerCase() === member.candidate.name.toLowerCase())) continue;
      people.push({
        name: member.candidate.name, job_title: cut(member.title, 120), organisation: ctx.organisationName ?? "",
        email: "", phone: "", card: member.card, lone: n === 1,
      });
    }
  }
  return people;
}

// Ties e-mail addresses and numbers to the people whose cards alone hold them.
export function tieContacts(people, pageCounts, country) {
  const names = people.map((p) => p.name);
  for (const person of people) {
    if (!person.card) continue;
    const cardText = renderedText(person.card, 20000);
    const card = countContacts(cardText, person.card, country);
    const others = names.filter((n) => n !== person.name);
    const usable = [...card.emails].filter(([address, entry]) =>
      entry.count >= (pageCounts.emails.get(address)?.count ?? 0) && !isRoleMailbox(address) && !addressBelongsToOther(address, person.name, others));
    const matching = usable.filter(([address]) => addressMatchesName(address, person.name));
    if (matching.length === 1) person.email = matching[0][0];
    else if (!matching.length && !person.lone && usable.length === 1 && usable[0][1].alone) person.email = usable[0][0];
    const phones = [...card.phones].filter(([number, entry]) => entry.alone && entry.count >= (pageCounts.phones.get(number)?.count ?? 0));
    if (phones.length === 1 && (!person.lone || cardText.length <= 300)) person.phone = phones[0][0];
  }
  for (const key of ["email", "phone"]) {
    const held = new Map();
    for (const person of people) if (person[key]) held.set(person[key], (held.get(person[key]) ?? 0) + 1);
    for (const person of people) if (held.get(person[key]) > 1) person[key] = "";
  }
}

export function mergePeople(structured, fromDocument) {
  const people = structured.map((p) => ({ ...p }));
  const holds = (key, value) => people.some((p) => p[key] === value);
  for (const person of fromDocument) {
    const same = people.find((p) => p.name.toLowerCase() === person.name.toLowerCase());
    if (same) {
      if (!same.email && person.email && !holds("email", person.email)) same.email = person.email;
      if (!same.phone && person.phone && !holds("phone", person.phone)) same.phone = person.phone;
    } else if (people.length < MAX_PEOPLE) {
      people.push({ name: person.name, job_title: person.job_title, organisation: person.organisation, email: person.email, phone: person.phone });
    }
  }
  return people;
}

export { countContacts };
