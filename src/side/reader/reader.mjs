// The page reader: runs in its own world inside a web page and returns a summary of the site
// (business, contacts, people or listed businesses) as a plain object. It only reads the page.
import { guessCountry } from "../../page_text/country.mjs";
import { cleanEmail, findAddressLike, findWrittenOut, mailtoAddresses } from "../../page_text/email.mjs";
import { organisationNameFallback } from "../../page_text/organisation_name.mjs";
import { findPhones, normalisePhone, telValue } from "../../page_text/phone.mjs";
import { findStreetAddress } from "../../page_text/street.mjs";
import { addTo, clean, collapse, cut } from "../../page_text/text.mjs";
import { renderedText } from "./dom.mjs";
import { readListing } from "./listing.mjs";
import { countContacts, mergePeople, peopleFromDocument, peopleFromStructuredData, tieContacts } from "./people.mjs";
import { addressOf, collectNodes, isOrganisationNode, nameOf, postalCountries, textOf } from "./structured.mjs";

const LIST_LIMIT = 20;

function meta(doc, selector) {
  const element = doc.querySelector(selector);
  return element ? (element.getAttribute("content") ?? "").trim() : "";
}

function structuredValues(doc) {
  const values = [];
  for (const script of doc.querySelectorAll("script[type]")) {
    if (script.type.trim().toLowerCase() !== "application/ld+json") continue;
    try {
      values.push(JSON.parse(script.textContent));
    } catch (_) {
      // A broken block is skipped; the others still count.
    }
  }
  return values;
}

function organisationFrom(nodes, country, emails, phones) {
  let best = null;
  let bestFilled = -1;
  for (const node of nodes) {
    if (!isOrganisationNode(node)) continue;
    const value = node.value;
    const email = cleanEmail(textOf(value.email).replace(/^mailto:/i, ""));
    const phone = normalisePhone(textOf(value.telephone), country);
    addTo(emails, email, LIST_LIMIT);
    addTo(phones, phone, LIST_LIMIT);
    const name = nameOf(value);
    if (!name) continue;
    const candidate = { name, phone, email, address: addressOf(value.address), website: typeof value.url === "string" ? value.url : textOf(value.url) };
    const filled = [candidate.phone, candidate.email, candidate.address, candidate.website].filter(Boolean).length;
    if (filled > bestFilled) {
      best = candidate;
      bestFilled = filled;
    }
  }
  return best;
}

// The first `length` characters of the collapsed text, without collapsing megabytes of it.
function collapsedPrefix(text, length) {
  for (let take = length * 4; ; take *= 4) {
    const part = collapse(text.slice(0, take));
    if (part.length >= length || take >= text.length) return cut(part, length);
  }
}

function mainText(doc, bodyText) {
  const main = doc.querySelector("main,[role=main i],article");
  const text = main ? collapsedPrefix(renderedText(main), 4000) : "";
  return text.length >= 200 ? text : collapsedPrefix(bodyText, 4000);
}

// A Set-like view of a limited list, for helpers that add to the page's lists.
function adder(list) {
  return { add: (value) => addTo(list, value, LIST_LIMIT) };
}

export function readPage(doc = document) {
  const body = doc.body;
  const url = doc.location ? doc.location.href : "";
  const host = doc.location ? doc.location.hostname : "";
  const text = body ? renderedText(body, 200000) : "";
  const nodes = collectNodes(structuredValues(doc));
  const siteName = meta(doc, 'meta[property="og:site_name"]') || meta(doc, 'meta[name="application-name"]');
  const telLinks = body ? [...body.querySelectorAll('a[href^="tel:" i]')].slice(0, 200).map((a) => telValue(a.getAttribute("href"))) : [];
  const country = guessCountry({
    host, lang: doc.documentElement.getAttribute("lang"), ogLocale: meta(doc, 'meta[property="og:locale"]'),
    postalCountries: postalCountries(nodes), text, telValues: telLinks,
  });

  const emails = [];
  const phones = [];
  for (const link of doc.querySelectorAll('a[href^="mailto:" i]')) {
    for (const address of mailtoAddresses(link.getAttribute("href"))) addTo(emails, address, LIST_LIMIT);
  }
  const linkNumbers = [];
  for (const value of telLinks) {
    const number = normalisePhone(value, country);
    if (number) {
      addTo(phones, number, LIST_LIMIT);
      if (!linkNumbers.includes(number)) linkNumbers.push(number);
    }
  }
  const structuredPeople = peopleFromStructuredData(nodes, text, country, adder(emails), adder(phones));
  let organisation = organisationFrom(nodes, country, emails, phones);

  for (const match of findAddressLike(text)) {
    if (emails.length >= LIST_LIMIT) break;
    addTo(emails, cleanEmail(match.text), LIST_LIMIT);
  }
  if (emails.length < LIST_LIMIT) for (const address of findWrittenOut(text, LIST_LIMIT)) addTo(emails, address, LIST_LIMIT);

  const finder = findPhones(text, country);
  const hits = [];
  for (const hit of finder.hits) if (hits.length < 200 && !hits.includes(hit.number)) hits.push(hit.number);
  for (let i = phones.length - 1; i >= 0; i--) if (finder.notPhones.has(phones[i]) && !hits.includes(phones[i])) phones.splice(i, 1);
  for (const number of hits) addTo(phones, number, LIST_LIMIT);

  const title = collapse(doc.title);
  let people = structuredPeople;
  if (body) {
    try {
      const fromDocument = peopleFromDocument({ doc, body, url, organisationName: organisation ? organisation.name : "", siteName, host });
      if (fromDocument.length) tieContacts(fromDocument, countContacts(text, body, country, finder.hits), country);
      people = mergePeople(structuredPeople, fromDocument);
    } catch (_) {
      // A page whose structure trips the people rules still gets the rest of its record.
    }
  }

  if (!organisation) {
    const headings = [...doc.querySelectorAll("h1")].slice(0, 3).map((h) => renderedText(h));
    const name = organisationNameFallback({ host, siteName, title, text, headings });
    if (name) organisation = { name, phone: "", email: "", address: "", website: doc.location.origin };
  }
  if (!organisation || !organisation.address) {
    const address = findStreetAddress(text, country);
    if (address && organisation) organisation.address = address;
    else if (address) organisation = { name: "", phone: "", email: "", address, website: doc.location.origin };
  }

  const distinctNumbers = new Set([...linkNumbers, ...hits]).size;
  let listing = null;
  try {
    if (body) listing = readListing({ doc, body, url, text, country }, nodes, distinctNumbers);
  } catch (_) {
    listing = null;
  }
  const heading = doc.querySelector("h1");
  const selection = typeof doc.getSelection === "function" && doc.getSelection() ? String(doc.getSelection()).trim() : "";
  const record = {
    url, title, host, site_name: siteName,
    emails: listing ? [] : emails,
    phones: listing ? [] : phones,
    people: listing ? [] : people,
    organisation: listing ? null : organisation,
    selection: cut(selection, 2000),
    text_excerpt: mainText(doc, text),
    heading: heading ? cut(collapse(renderedText(heading)), 300) : "",
  };
  if (listing) record.listing = listing;
  return record;
}

