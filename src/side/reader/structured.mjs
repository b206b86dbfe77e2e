// Structured data (ld+json) of a page: the typed nodes, their names and addresses, and the
// business the page is about.
import { clean, collapse } from "../../page_text/text.mjs";

const BYLINE_MEMBERS = new Set(["author", "creator", "editor", "reviewedby", "contributor", "accountableperson", "copyrightholder"]);
export const ORGANISATION_TYPES = new Set(["organization", "localbusiness", "corporation", "ngo", "governmentorganization",
  "educationalorganization", "medicalorganization", "professionalservice", "homeandconstructionbusiness", "store",
  "onlinebusiness"]);
const NOT_AN_ORGANISATION = new Set(["person", "postaladdress", "contactpoint", "website", "webpage", "place", "product",
  "offer", "article", "breadcrumblist", "listitem", "imageobject", "review", "rating", "aggregaterating", "event",
  "jobposting"]);
const MAX_NODES = 400;
const MAX_DEPTH = 8;

export function typesOf(value) {
  const raw = value["@type"];
  const list = Array.isArray(raw) ? raw : [raw];
  return list
    .filter((t) => typeof t === "string")
    .flatMap((t) => t.split(","))
    .map((t) => t.trim().replace(/^https?:\/\/schema\.org\//i, "").toLowerCase())
    .filter(Boolean);
}

// Parsed ld+json values give up to 400 typed nodes: { value, types, byline }.
export function collectNodes(values) {
  const nodes = [];
  const bylineIds = new Set();
  const walk = (value, depth, byline) => {
    if (nodes.length >= MAX_NODES || depth > MAX_DEPTH || value === null || typeof value !== "object") return;
    if (Array.isArray(value)) {
      for (const item of value) walk(item, depth + 1, byline);
      return;
    }
    // A byline often names its person by reference alone ({"@id": ...}, no type): the id still
    // marks the person node it points to.
    if (byline && typeof value["@id"] === "string") bylineIds.add(value["@id"]);
    if (Object.prototype.hasOwnProperty.call(value, "@type")) nodes.push({ value, types: typesOf(value), byline });
    for (const [key, member] of Object.entries(value)) walk(member, depth + 1, BYLINE_MEMBERS.has(key.toLowerCase()));
  };
  for (const value of values) walk(value, 0, false);
  for (const node of nodes) if (!node.byline && typeof node.value["@id"] === "string" && bylineIds.has(node.value["@id"])) node.byline = true;
  return nodes;
}

// A text member, the first element of a list, or an object's "name".
export function textOf(member) {
  let value = Array.isArray(member) ? member[0] : member;
  if (value && typeof value === "object") value = value.name;
  if (Array.isArray(value)) value = value[0];
  return typeof value === "string" || typeof value === "number" ? collapse(String(value)) : "";
}

export function nameOf(value) {
  return clean(textOf(value.name));
}

export function addressOf(member) {
  const value = Array.isArray(member) ? member[0] : member;
  if (typeof value === "string") {
    const text = collapse(value);
    return text.length >= 8 ? text : "";
  }
  if (!value || typeof value !== "object") return "";
  const street = textOf(value.streetAddress);
  const locality = textOf(value.addressLocality);
  if (!street && !locality) return "";
  const middle = [locality, textOf(value.addressRegion), textOf(value.postalCode)].filter(Boolean).join(" ");
  return [street, middle, textOf(value.addressCountry)].filter(Boolean).join(", ");
}

export function postalCountries(nodes) {
  const countries = [];
  const visit = (value) => {
    const country = value && typeof value === "object" && !Array.isArray(value) ? textOf(value.addressCountry) : "";
    if (country) countries.push(country);
  };
  for (const node of nodes) {
    if (node.types.includes("postaladdress")) visit(node.value);
    const address = Array.isArray(node.value.address) ? node.value.address[0] : node.value.address;
    if (address && typeof address === "object" && !typesOf(address).includes("postaladdress")) visit(address);
  }
  return countries;
}

export function isOrganisationNode(node) {
  if (node.types.includes("person")) return false;
  if (node.types.some((t) => ORGANISATION_TYPES.has(t))) return true;
  return !node.types.some((t) => NOT_AN_ORGANISATION.has(t)) && !!nameOf(node.value) &&
    (node.value.telephone !== undefined || node.value.address !== undefined);
}
