// A listed business's own website from a link on a directory page.
import { SOCIAL_AND_DIRECTORY_HOSTS } from "./words.mjs";

const SECOND_LEVEL = new Set(["com", "net", "org", "edu", "gov", "co", "ac", "asn", "id", "or", "ne", "ltd", "plc", "nhs", "sch"]);

export function registrableDomain(host) {
  const labels = String(host).toLowerCase().replace(/\.$/, "").split(".");
  const count = labels.length >= 3 && SECOND_LEVEL.has(labels[labels.length - 2]) && /^[a-z]{2}$/.test(labels[labels.length - 1]) ? 3 : 2;
  return labels.slice(-count).join(".");
}

function onList(host) {
  return SOCIAL_AND_DIRECTORY_HOSTS.some((h) => host === h || host.endsWith("." + h));
}

function parseWeb(value, base) {
  try {
    const url = base === undefined ? new URL(value) : new URL(value, base);
    return url.protocol === "https:" || url.protocol === "http:" ? url : null;
  } catch (_) {
    return null;
  }
}

// href and the document address give "https://host/path" or the empty text.
export function cleanWebsite(href, pageUrl, depth = 0) {
  const url = parseWeb(String(href ?? "").trim(), pageUrl);
  if (!url) return "";
  const page = parseWeb(pageUrl);
  const host = url.hostname.toLowerCase();
  if (page && registrableDomain(host) === registrableDomain(page.hostname)) {
    if (depth > 0) return "";
    const pageHost = page.hostname.toLowerCase();
    for (const [, value] of url.searchParams) {
      const target = parseWeb(value);
      if (target && target.hostname.includes(".") && !value.toLowerCase().includes(pageHost)) return cleanWebsite(value, pageUrl, 1);
    }
    return "";
  }
  if (!host.includes(".") || onList(host) || url.username || url.password) return "";
  const site = "https://" + host + url.pathname;
  return site.length > 300 ? "https://" + host + "/" : site;
}
