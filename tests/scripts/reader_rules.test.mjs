// The reader's own rules on texts: the person-name test, addresses that match a name or belong
// to someone else, website cleaning and the stated results count.
import assert from "node:assert/strict";
import { test } from "node:test";
import { statedCount } from "../../src/side/reader/listing.mjs";
import { addressBelongsToOther, addressMatchesName, isKnownName, personName } from "../../src/side/reader/names.mjs";
import { cleanWebsite, registrableDomain } from "../../src/side/reader/website.mjs";

test("person-name test", () => {
  const cases = [
    ["Jane Citizen", "Jane Citizen"],
    ["Dr Jane Citizen", "Jane Citizen"],
    ["Prof. Anna Maria Rossi", "Anna Maria Rossi"],
    ["John Smith, PhD", "John Smith"],
    ["John Smith, Jr., FCPA", "John Smith"],
    ["Jane Smith CPA", "Jane Smith"],
    ["Jane Smith, lawyer", ""],
    ["Ludwig van Beethoven", "Ludwig van Beethoven"],
    ["Maria de la Cruz", "Maria de la Cruz"],
    ["van Beethoven Ludwig", ""],
    ["Jane Q. Public", "Jane Q. Public"],
    ["J. Smith", ""],
    ["JANE VAN DER BERG", "Jane van der Berg"],
    ["MARY-JANE O'NEIL", "Mary-Jane O'Neil"],
    ["Mary-Jane O'Neil", "Mary-Jane O'Neil"],
    ["Our Team", ""],
    ["Jane Solicitor", ""],
    ["Director Jane", "Director Jane"],
    ["jane citizen", ""],
    ["Jane", ""],
    ["Jane Anne Mary Louise Citizen", ""],
    ["Jane Citizen 2", ""],
    ["Jane @ Citizen", ""],
    ["Jane (Citizen)", ""],
    ["“Jane Citizen”", ""],
    ["Jane Citizen:", "Jane Citizen"],
    ["Jane\u200B Citizen", "Jane Citizen"],
    ["Melbourne Plumbing", ""],
  ];
  for (const [text, expected] of cases) assert.equal(personName(text), expected, text);
  assert.equal(isKnownName("Jane Citizen"), true);
  assert.equal(isKnownName("Zxq Citizen"), false);
});

test("addresses and names", () => {
  const matches = [
    ["jane@acme.com", "Jane Citizen", true],
    ["jane.citizen@acme.com", "Jane Citizen", true],
    ["jcitizen@acme.com", "Jane Citizen", true],
    ["janec@acme.com", "Jane Citizen", true],
    ["citizenj@acme.com", "Jane Citizen", true],
    ["jac@acme.com", "Jane Anne Citizen", true],
    ["mr.citizen+web@acme.com", "Jane Citizen", true],
    ["jo@acme.com", "Jo Lee", false],
    ["bob@acme.com", "Jane Citizen", false],
    ["office@acme.com", "Jane Citizen", false],
    ["jose@acme.com", "José Álvarez", true],
  ];
  for (const [address, name, expected] of matches) assert.equal(addressMatchesName(address, name), expected, `${address} ${name}`);
  const others = [
    ["bob.jones@acme.com", "Jane Citizen", ["Bob Jones"], true],
    ["bjones@acme.com", "Jane Citizen", ["Bob Jones"], false],
    ["jonesb@acme.com", "Jane Citizen", ["Bob Jones"], true],
    ["jane.jones@acme.com", "Jane Jones", ["Bob Jones"], false],
    ["michael@acme.com", "Jane Citizen", [], true],
    ["jane@acme.com", "Janet Citizen", [], false],
    ["accounts@acme.com", "Jane Citizen", [], false],
  ];
  for (const [address, name, names, expected] of others) assert.equal(addressBelongsToOther(address, name, names), expected, `${address} ${name}`);
});

test("website cleaning", () => {
  const page = "https://www.tradefinder.com.au/plumbers/melbourne";
  const cases = [
    ["https://bobsplumbing.com.au/contact?utm=x#top", "https://bobsplumbing.com.au/contact"],
    ["http://www.bobsplumbing.com.au", "https://www.bobsplumbing.com.au/"],
    ["/go?to=https%3A%2F%2Fbobsplumbing.com.au%2Fhome%3Fref%3Ddir", "https://bobsplumbing.com.au/home"],
    ["https://go.tradefinder.com.au/out?id=4&u=http://www.bobs.net/", "https://www.bobs.net/"],
    ["/go?to=https%3A%2F%2Fwww.tradefinder.com.au%2Fx", ""],
    ["/listing/bobs-plumbing", ""],
    ["https://www.facebook.com/bobsplumbing", ""],
    ["https://maps.google.com/?q=bobs", ""],
    ["https://bit.ly/abc", ""],
    ["https://user:pw@bobs.com/", ""],
    ["https://localhost/", ""],
    ["mailto:bob@bobs.com", ""],
    ["javascript:alert(1)", ""],
    ["ftp://bobs.com/", ""],
    ["https://bobs.com/" + "a".repeat(300), "https://bobs.com/"],
  ];
  for (const [href, expected] of cases) assert.equal(cleanWebsite(href, page), expected, href);
  const domains = [["www.acme.com.au", "acme.com.au"], ["a.b.acme.co.uk", "acme.co.uk"], ["www.acme.com", "acme.com"],
    ["shop.acme.de", "acme.de"], ["acme.com.com", "com.com"]];
  for (const [host, expected] of domains) assert.equal(registrableDomain(host), expected, host);
});

test("stated results count", () => {
  const cases = [["Showing 24 results for plumbers", 24], ["1,284 businesses found", 1284], ["Found 7 plumbers near you", 7],
    ["Displaying 12 listings", 12], ["3 reviews", 0], ["No results", 0]];
  for (const [text, expected] of cases) assert.equal(statedCount(text), expected, text);
});
