// Directory pages: whether the page lists businesses, and the businesses it lists, from
// structured data or from the repeated cards of the document.
import { cleanEmail, findAddressLike, mailtoAddresses } from "../../page_text/email.mjs";
import { findPhones, LONG_DIGIT_RUN, normalisePhone, telValue } from "../../page_text/phone.mjs";
import { findStreetAddress } from "../../page_text/street.mjs";
import { clean, cut } from "../../page_text/text.mjs";
import { renderedText, visible } from "./dom.mjs";
import { addressOf, nameOf, ORGANISATION_TYPES, textOf } from "./structured.mjs";
import { cleanWebsite } from "./website.mjs";
import { CALL_TO_ACTION_WORDS } from "./words.mjs";

const MAX_ITEMS = 50;
const BUSINESS_WORD = /business|store|service|restaurant|plumber|electrician|dentist|attorney|agent|contractor/;
const DIRECTORY_WORD = /(?<![\p{L}])(?:directory|directories|listing|listings|search|browse|result|results|find an?|near me|members?)(?![\p{L}])/iu;
const STATED_COUNT = /(?:(?:showing|found|displaying)\s{1,3})?(\d{1,3}(?:[,.\u00A0 ]\d{3})+|\d+)\s{1,3}(?:results|listings|businesses|companies|members|providers|suppliers|tradies|tradespeople|plumbers|electricians|services|entries)(?![\p{L}])/iu;
const EXCLUDED = 'script,style,noscript,template,nav,select,button,[aria-hidden="true"],[role="banner"],[role="contentinfo"],[role="navigation"]';
const STATE_CLASS = /^(?:active|selected|sponsor|sponsored|featured|premium|promoted|highlight|highlighted|odd|even|first|last|top|paid|tier|gold|silver|bronze|platinum|vip|enhanced|upgraded|ad)$/i;
const NOT_CATEGORY_TYPES = new Set(["thing", "place", "listitem", "service"]);
const CTA_FILLER = /^(?:now|us|today|number|website|details|map|directions|online|listing|hours|\d{1,2}(?::\d{2})?\s?(?:am|pm)?)$/i;
const RATING = /^\d+(?:[.,]\d+)?\s*(?:\(|stars?|reviews?|ratings?|km|mi|miles)?\s*$/i;

export function isBusinessNode(node) {
  return node.types.some((t) => ORGANISATION_TYPES.has(t) || BUSINESS_WORD.test(t)) && !node.types.includes("website") &&
    (node.value.telephone !== undefined || node.value.address !== undefined);
}

export function statedCount(text) {
  const match = STATED_COUNT.exec(String(text).slice(0, 20000));
  return match ? Number(match[1].replace(/\D/g, "")) : 0;
}

function looksLikeDirectory(ctx, nodes) {
  let where = "";
  try {
    const url = new URL(ctx.url);
    where = url.pathname + " " + url.search;
  } catch (_) {}
  const heading = ctx.doc.querySelector("h1");
  const words = `${where} ${ctx.doc.title} ${heading ? heading.textContent : ""}`.replace(/[-_/+=?&]/g, " ");
  return DIRECTORY_WORD.test(words) || nodes.some((n) => n.types.includes("collectionpage") || n.types.includes("searchresultspage"));
}

// The count of listed businesses, or 0 when the page is not a directory.
export function detectDirectory(ctx, nodes, phoneCount) {
  const keys = new Set();
  for (const node of nodes) {
    if (!isBusinessNode(node)) continue;
    const name = nameOf(node.value);
    if (name) keys.add(`${name}|${textOf(node.value.telephone)} ${addressOf(node.value.address)}`.toLowerCase());
  }
  if (keys.size >= 4) return keys.size;
  if (!looksLikeDirectory(ctx, nodes)) return 0;
  let longest = 0;
  for (const node of nodes) {
    if (node.types.includes("itemlist") && Array.isArray(node.value.itemListElement)) longest = Math.max(longest, node.value.itemListElement.length);
  }
  if (longest >= 5 && phoneCount >= 5) return longest;
  const stated = statedCount(ctx.text);
  if (stated >= 5) return stated;
  const collection = nodes.some((n) => n.types.includes("collectionpage") || n.types.includes("searchresultspage"));
  if (phoneCount >= 8 && collection) return phoneCount;
  return 0;
}

function categoryOf(node) {
  const stated = textOf(node.value.category);
  if (stated && stated.length <= 60) return stated;
  const raw = Array.isArray(node.value["@type"]) ? node.value["@type"] : [node.value["@type"]];
  for (const type of raw.filter((t) => typeof t === "string").flatMap((t) => t.split(","))) {
    const bare = type.trim().replace(/^https?:\/\/schema\.org\//i, "");
    const lower = bare.toLowerCase();
    if (!bare || ORGANISATION_TYPES.has(lower) || NOT_CATEGORY_TYPES.has(lower)) continue;
    return cut(bare.replace(/(\p{Ll})(\p{Lu})/gu, "$1 $2"), 60);
  }
  return "";
}

function itemsFromStructuredData(nodes, ctx) {
  const items = [];
  for (const node of nodes) {
    if (items.length >= MAX_ITEMS || !isBusinessNode(node)) continue;
    const name = nameOf(node.value);
    if (!name || name.length > 120) continue;
    const phone = normalisePhone(textOf(node.value.telephone), ctx.country);
    if (items.some((i) => i.name.toLowerCase() === name.toLowerCase() && i.phone === phone)) continue;
    items.push({
      name, phone,
      email: cleanEmail(textOf(node.value.email).replace(/^mailto:/i, "")),
      website: cleanWebsite(textOf(node.value.url), ctx.url),
      address: cut(addressOf(node.value.address), 200),
      category: categoryOf(node),
    });
  }
  return items;
}

function usableName(text) {
  const value = clean(text).replace(/^\d{1,3}\.\s+/, "");
  if (value.length < 2 || value.length > 120 || !/\p{L}/u.test(value)) return "";
  const words = value.toLowerCase().split(/\s+/);
  if (CALL_TO_ACTION_WORDS.has(words[0].replace(/[^\p{L}-]/gu, "")) && words.slice(1).every((w) => CTA_FILLER.test(w.replace(/[^\p{L}\p{N}:]/gu, ""))))
    return "";
  if (RATING.test(value) || value.includes("@") || /https?:|www\./i.test(value)) return "";
  if (/\.(?:com|net|org|au|uk)(?![\p{L}])/iu.test(value)) return "";
  if ((value.match(/\d/g) ?? []).length / value.length > 0.4) return "";
  return value;
}

function kindOf(element) {
  const classes = [...element.classList].filter((c) => !/\d/.test(c) && !STATE_CLASS.test(c)).sort().join(".");
  return element.tagName + "." + classes;
}

function phoneElements(ctx) {
  const found = [];
  for (const link of ctx.body.querySelectorAll('a[href^="tel:" i]')) {
    if (found.length >= 600) break;
    if (!visible(link) || link.closest(EXCLUDED)) continue;
    const number = normalisePhone(telValue(link.getAttribute("href")), ctx.country);
    if (number) found.push({ element: link, number });
  }
  const walker = ctx.doc.createTreeWalker(ctx.body, NodeFilter.SHOW_TEXT);
  const visibility = new Map();
  while (found.length < 600 && walker.nextNode()) {
    const node = walker.currentNode;
    if (!LONG_DIGIT_RUN.test(node.nodeValue)) continue;
    const parent = node.parentElement;
    if (!parent) continue;
    if (!visibility.has(parent)) visibility.set(parent, visible(parent) && !parent.closest(EXCLUDED) && !parent.closest('a[href^="tel:" i]'));
    if (!visibility.get(parent)) continue;
    for (const hit of findPhones(node.nodeValue, ctx.country, 50).hits) {
      if (found.length >= 600) break;
      found.push({ element: parent, number: hit.number });
    }
  }
  return found;
}

function cardElements(ctx) {
  const held = new Map(); // ancestor -> Map(child -> Set(number))
  for (const { element, number } of phoneElements(ctx)) {
    let child = element;
    for (let parent = element.parentElement; parent && child !== ctx.body; child = parent, parent = parent.parentElement) {
      if (!held.has(parent)) held.set(parent, new Map());
      const children = held.get(parent);
      if (!children.has(child)) children.set(child, new Set());
      children.get(child).add(number);
      if (parent === ctx.body) break;
    }
  }
  let best = null;
  for (const children of held.values()) {
    if (children.size < 3) continue;
    const kinds = new Map();
    for (const [child, numbers] of children) {
      const kind = kindOf(child);
      if (!kinds.has(kind)) kinds.set(kind, { total: 0, cards: [] });
      const entry = kinds.get(kind);
      entry.total++;
      if (numbers.size <= 2) entry.cards.push(child);
    }
    for (const [kind, entry] of kinds) {
      if (entry.cards.length >= 3 && entry.cards.length >= 0.6 * entry.total && (!best || entry.cards.length > best.cards.length))
        best = { kind, cards: entry.cards };
    }
  }
  if (!best) return [];
  const cards = new Set(best.cards);
  for (const children of held.values()) {
    for (const [child, numbers] of children) if (numbers.size <= 2 && kindOf(child) === best.kind) cards.add(child);
  }
  const ordered = [...cards].filter((c) => !c.closest(EXCLUDED))
    .sort((a, b) => (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
  return ordered.filter((card) => !ordered.some((other) => other !== card && other.contains(card)));
}

function cardName(card) {
  const named = [...card.querySelectorAll('h1,h2,h3,h4,h5,h6,[class*="name" i],[class*="title" i],strong,b,a')].slice(0, 40);
  for (const element of named) {
    if (!visible(element) || element.closest('a[href^="tel:" i],a[href^="mailto:" i]')) continue;
    const name = usableName(element.textContent);
    if (name) return name;
  }
  for (const line of renderedText(card, 20000).split("\n")) {
    const name = usableName(line);
    if (name) return name;
  }
  return "";
}

function cardWebsite(card, ctx) {
  const sites = [];
  let labelled = "";
  for (const link of [...card.querySelectorAll("a[href]")].slice(0, 40)) {
    const site = cleanWebsite(link.getAttribute("href"), ctx.url);
    if (!site) continue;
    if (!sites.includes(site)) sites.push(site);
    const label = `${link.textContent} ${link.getAttribute("aria-label") ?? ""} ${link.getAttribute("title") ?? ""}`;
    if (!labelled && /website|web site|visit|www\.|\.(?:com|net|org|au|uk|nz|ca|io|co)(?![\p{L}])/iu.test(label)) labelled = site;
  }
  return labelled || (sites.length === 1 ? sites[0] : "");
}

function cardAddress(card, text, ctx) {
  const found = findStreetAddress(text, ctx.country);
  if (found) return cut(found, 200);
  for (const element of card.querySelectorAll('address,[itemprop="address"],[class*="address" i],[class*="location" i]')) {
    if (!visible(element)) continue;
    const value = clean(element.innerText ?? element.textContent).replace(/^(?:address|location)\s*:?\s*/i, "");
    if (value.length >= 6 && value.length <= 200 && /\p{L}/u.test(value) && !value.includes("@")) return value;
  }
  return "";
}

function cardCategory(card, name) {
  for (const element of card.querySelectorAll('[itemprop="category"],[class]')) {
    if (element.getAttribute("itemprop") !== "category" && !/categor|trade|industry|business-type|-type|_type|speciali/i.test(element.getAttribute("class"))) continue;
    if (!visible(element)) continue;
    let value = clean(element.textContent).replace(/^(?:category|categories|trade|industry)\s*:?\s*/i, "");
    if (value.length > 60) value = value.split(/[,;|•]/)[0].trim();
    if (value.length >= 3 && value.length <= 60 && value.toLowerCase() !== name.toLowerCase() && !/\d{3}/.test(value) && !value.includes("@") && /\p{L}/u.test(value))
      return value;
    return "";
  }
  return "";
}

function itemsFromCards(ctx) {
  const items = [];
  for (const card of cardElements(ctx)) {
    if (items.length >= MAX_ITEMS) break;
    const name = cardName(card);
    if (!name) continue;
    const text = renderedText(card, 20000);
    let phone = "";
    for (const link of card.querySelectorAll('a[href^="tel:" i]')) {
      phone = normalisePhone(telValue(link.getAttribute("href")), ctx.country);
      if (phone) break;
    }
    if (!phone) phone = findPhones(text.slice(0, 5000), ctx.country, 50).hits[0]?.number ?? "";
    if (items.some((i) => i.name.toLowerCase() === name.toLowerCase() && i.phone === phone)) continue;
    let email = "";
    for (const link of card.querySelectorAll('a[href^="mailto:" i]')) {
      email = mailtoAddresses(link.getAttribute("href"))[0] ?? "";
      if (email) break;
    }
    if (!email) email = findAddressLike(text).map((m) => cleanEmail(m.text)).find(Boolean) ?? "";
    items.push({
      name: cut(name, 120), phone, email, website: cardWebsite(card, ctx),
      address: cardAddress(card, text, ctx), category: cut(cardCategory(card, name), 60),
    });
  }
  return items;
}

// ctx: { doc, body, url, text, country }. Gives { count, items } or null.
export function readListing(ctx, nodes, phoneCount) {
  const detected = detectDirectory(ctx, nodes, phoneCount);
  if (!detected) return null;
  let items = itemsFromStructuredData(nodes, ctx);
  if (items.length < 4) items = itemsFromCards(ctx);
  return { count: Math.max(detected, items.length), items };
}
