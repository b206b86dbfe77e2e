// The page-text rules shared by the page scripts, as tables: e-mail cleaning and finding, phone
// normalisation and the finder's labels, the country guess, the street finder, the name fallback.
import assert from "node:assert/strict";
import { test } from "node:test";
import { guessCountry } from "../../src/page_text/country.mjs";
import { cleanEmail, findAddressLike, findWrittenOut, isRoleMailbox, mailtoAddresses } from "../../src/page_text/email.mjs";
import { organisationNameFallback } from "../../src/page_text/organisation_name.mjs";
import { findPhones, normalisePhone } from "../../src/page_text/phone.mjs";
import { findStreetAddress } from "../../src/page_text/street.mjs";

test("e-mail cleaning", () => {
  const cases = [
    ["Jane@Acme.com.au", "jane@acme.com.au"],
    ["  %20%20jane@acme.com.au.;", "jane@acme.com.au"],
    ["o'brien@acme.ie", "o'brien@acme.ie"],
    ["sales+web@shop.co.nz:", "sales+web@shop.co.nz"],
    ["logo@2x.png", ""],
    ["hero@3x.webp", ""],
    ["bundle@1.2.3.js", ""],
    ["jane@acme", ""],
    ["jane@acme.c0m", ""],
    ["jane@acme.abcdefghijklmnopqrstuvwxy", ""],
    ["you@example.com", ""],
    ["jane@mail.example.org", ""],
    ["jane@notexample.com", "jane@notexample.com"],
    ["abc123@sentry.wixpress.com", ""],
    ["name@business.com.au", ""],
    ["john.doe@business.com", ""],
    ["noreply@business.com", ""],
    ["jane smith@acme.com", ""],
  ];
  for (const [input, expected] of cases) assert.equal(cleanEmail(input), expected, input);
});

test("addresses in text, plain and written out", () => {
  const cases = [
    ["Mail jane@acme.com.au, or bob@acme.com.au.", ["jane@acme.com.au", "bob@acme.com.au"]],
    ["a@b and x@y.z and @nobody.com", ["x@y.z"]],
    ["see logo@2x.png", ["logo@2x.png"]],
  ];
  for (const [text, expected] of cases) assert.deepEqual(findAddressLike(text).map((m) => m.text), expected, text);

  const written = [
    ["Write to jane [at] acme [dot] com.au today", ["jane@acme.com.au"]],
    ["bob (AT) shop ( dot ) co {dot} uk.", ["bob@shop.co.uk"]],
    ["info {at}acme.com", ["info@acme.com"]],
    ["jane [at] acme [dot] com[1]", []],
    ["jane [at] acme [dot] com [dot] au [1]", ["jane@acme.com.au"]],
    ["jane [at] acme [dot] c0m", []],
    ["jane [at] example [dot] com", []],
    ["meet us [at] the park", []],
    ["jane [at] a.b.c.d.e.com", []],
  ];
  for (const [text, expected] of written) assert.deepEqual(findWrittenOut(text), expected, text);

  assert.deepEqual(mailtoAddresses("mailto:Jane@Acme.com.au,%20bob@acme.com.au;x?subject=Hi"), ["jane@acme.com.au", "bob@acme.com.au"]);
  assert.deepEqual(mailtoAddresses("mailto:%E0%A4%A"), []);
});

test("role mailboxes", () => {
  const cases = [["info@acme.com", true], ["info2@acme.com", true], ["sales@acme.com", true], ["enquiries@acme.com.au", true],
    ["jane@acme.com", false], ["information.jane@acme.com", false], ["jane.info@acme.com", false]];
  for (const [address, expected] of cases) assert.equal(isRoleMailbox(address), expected, address);
});

test("phone normalisation", () => {
  const cases = [
    ["03 9000 1234", "AU", "+61390001234"],
    ["Ph: (03) 9000-1234", "AU", "+61390001234"],
    ["+61 3 9000 1234", "US", "+61390001234"],
    ["+03 9000 1234", "AU", "+61390001234"],
    ["+212 555 0100", "US", "+12125550100"],
    ["+212 555 0100", "AU", ""],
    ["(212) 555-0100", "US", "+12125550100"],
    ["(212) 555-0100", "AU", ""],
    ["(201) 555-0123", "US", "+12015550123"],
    ["020 7946 0018", "GB", "+442079460018"],
    ["12 345 678 901", "AU", ""],
    ["call me", "AU", ""],
    ["0390001234", "ZZ", ""],
  ];
  for (const [text, country, expected] of cases) assert.equal(normalisePhone(text, country), expected, `${text} in ${country}`);
});

test("phone finder labels", () => {
  const cases = [
    // [text, hits, not phones]
    ["Ph: 03 9000 1234", ["+61390001234"], []],
    ["Fax: 03 9000 5678", [], ["+61390005678"]],
    ["T 03 9000 1234 F 03 9000 5678", ["+61390001234"], ["+61390005678"]],
    ["03 9000 5678 (fax)", [], ["+61390005678"]],
    ["03 9000 1234 phone, 03 9000 5678 fax", ["+61390001234", "+61390005678"], []],
    ["Sales 03 9000 1234 (fax)", [], ["+61390001234"]],
    ["Fax\n03 9000 5678", [], ["+61390005678"]],
    ["Fax 12\n03 9000 5678", ["+61390005678"], []],
    ["ABN 12 345 678 901 · ACN 345 678 901", [], ["+61345678901"]],
    ["ABN: 61 390 001 234", [], ["+61390001234"]],
    ["Licence No. 0390001234", [], ["+61390001234"]],
    ["Reg. No: 03 9000 1234", [], ["+61390001234"]],
    ["Regulated by the Legal Services Commission on 03 9000 1234", [], ["+61390001234"]],
    ["Consumer Affairs infoline 1300 558 181", [], ["+611300558181"]],
    ["Call us on 131 444", ["+61131444"], []],
    ["Our number 131 444 is easy", [], []],
    ["Phone\n131 444", ["+61131444"], []],
    ["A long line that says nothing about phones\n131 444", [], []],
    ["Office +61 3 9000 1234", ["+61390001234"], []],
  ];
  for (const [text, hits, notPhones] of cases) {
    const found = findPhones(text, "AU");
    assert.deepEqual(found.hits.map((h) => h.number), hits, text);
    assert.deepEqual([...found.notPhones], notPhones, text);
  }
  const many = Array.from({ length: 30 }, (_, i) => `Ph 03 9000 ${String(1000 + i)}`).join("\n");
  assert.equal(findPhones(many, "AU", 7).hits.length, 7);
  const hit = findPhones("Ph: 03 9000 1234", "AU").hits[0];
  assert.deepEqual([hit.start, hit.end], [4, 16]);
});

test("country guess", () => {
  const cases = [
    [{ host: "acme.com.au", text: "" }, "AU"],
    [{ host: "acme.com", text: "" }, "AU"],
    [{ host: "acme.co.nz", text: "" }, "NZ"],
    [{ host: "acme.io", text: "Call (212) 555-0100" }, "US"],
    [{ host: "acme.com", text: "350 Fifth Avenue, New York, NY 10118. (201) 555-0123" }, "US"],
    [{ host: "acme.com", text: "London EC1A 1BB · 020 7946 0018" }, "GB"],
    [{ host: "acme.com", text: "Melbourne VIC 3000 · 03 9000 1234" }, "AU"],
    [{ host: "acme.com", text: "", telValues: ["+44 20 7946 0018", "+44 20 7946 0019"] }, "GB"],
    [{ host: "acme.com", text: "", postalCountries: ["Canada"] }, "CA"],
    [{ host: "acme.com", text: "", postalCountries: ["UK"] }, "GB"],
    [{ host: "acme.com", text: "", lang: "en-IE" }, "IE"],
    [{ host: "acme.com", text: "", ogLocale: "en_NZ" }, "NZ"],
    [{ host: "acme.com", text: "Offices in Singapore and Singapore and Australia" }, "SG"],
    [{ host: "acme.com.au", text: "We also serve New Zealand. 09 379 4000" }, "AU"],
    [{ host: "acme.com", text: "Call 020 7946 0018 or 020 7946 0019" }, "GB"],
  ];
  for (const [evidence, expected] of cases) assert.equal(guessCountry(evidence), expected, JSON.stringify(evidence));
});

test("street finder", () => {
  const cases = [
    ["Visit us at Level 2, 123 Collins Street\nMelbourne VIC 3000 today", "AU", "Level 2, 123 Collins Street, Melbourne VIC 3000"],
    ["Shop 4, 12-14 Smith St, Fitzroy, Victoria 3065", "AU", "Shop 4, 12-14 Smith St, Fitzroy, Victoria 3065"],
    ["4/12 Smith St North, Fitzroy VIC. 3065", "AU", "4/12 Smith St North, Fitzroy VIC. 3065"],
    ["Office: 350 Fifth Avenue, New York, NY 10118", "US", "350 Fifth Avenue, New York, NY 10118"],
    ["1 Avenue of the Americas\n\nNew York, NY 10001-1234", "US", "1 Avenue of the Americas, New York, NY 10001-1234"],
    ["10 Downing Street, London SW1A 2AA", "GB", "10 Downing Street, London SW1A 2AA"],
    ["12 Marina Boulevard, Singapore 018982", "SG", "12 Marina Boulevard, Singapore 018982"],
    ["123 Collins Street\nMelbourne VIC 3000", "NZ", ""],
    ["123 Collins Street, call 039 000 1234, Melbourne VIC 3000", "AU", ""],
    ["123 Collins Street jane@acme.com.au VIC 3000", "AU", ""],
    ["123 Collins Street\na\nb\nc\nd VIC 3000", "AU", ""],
    ["Regulated by the Board of Plumbing, 5 Main Road, Hobart TAS 7000", "AU", ""],
    ["12 Main Road, Springfield, and " + "x".repeat(150) + " VIC 3000", "AU", ""],
  ];
  for (const [text, country, expected] of cases) assert.equal(findStreetAddress(text, country), expected, text);
});

test("organisation name fallback", () => {
  const cases = [
    [{ host: "www.acmeplumbing.com.au", siteName: "", title: "Home | Acme Plumbing", text: "" }, "Acme Plumbing"],
    [{ host: "acmeplumbing.com.au", siteName: "", title: "Blocked drains - Melbourne", text: "© 2024 Acme Plumbing Pty Ltd. All rights reserved" }, "Acme Plumbing Pty Ltd"],
    [{ host: "www2.bluegum.com", siteName: "", title: "Welcome", text: "", headings: ["Welcome to Bluegum Dental"] }, "Bluegum Dental"],
    [{ host: "smith-jones.com", siteName: "", title: "Jones & Smith Lawyers — Melbourne", text: "" }, "Jones & Smith Lawyers"],
    [{ host: "acme.com", siteName: "Totally Different", title: "Nothing", text: "" }, "Totally Different"],
    [{ host: "acme.com", siteName: "www.acme.com", title: "Nothing", text: "" }, ""],
    [{ host: "ab.com", siteName: "", title: "AB", text: "" }, ""],
  ];
  for (const [input, expected] of cases) assert.equal(organisationNameFallback(input), expected, JSON.stringify(input));
});

test("hostile text costs one pass", () => {
  // Long runs that would make a careless pattern try every starting point against the whole run.
  const runs = [" ".repeat(200000), ".".repeat(200000), "1".repeat(200000), "1 ".repeat(100000), "a.".repeat(100000) + "@",
    "[at] ".repeat(40000), "a [at] " + "b [dot] ".repeat(25000), "1 Main " + " ".repeat(200000) + "Street"];
  for (const text of runs) {
    const started = process.hrtime.bigint();
    findAddressLike(text);
    findWrittenOut(text);
    findStreetAddress(text, "AU");
    guessCountry({ host: "acme.com", text });
    organisationNameFallback({ host: "acme.com", siteName: "", title: "", text });
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    // Not a speed goal: a quadratic pattern takes minutes here, a linear one well under a second.
    assert.ok(seconds < 20, `${JSON.stringify(text.slice(0, 12))}… took ${seconds} s`);
  }
});
