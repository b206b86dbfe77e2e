// The page reader on hand-made sites in headless Chromium, run as the program runs it: the
// bundle in a new "quillmont-reader" world, by value. Each record is checked field by field.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { launch, readSite, skip } from "./sites.mjs";

const none = { emails: [], phones: [], people: [], organisation: null };
const person = (name, job_title, email = "", phone = "", organisation = "") => ({ name, job_title, organisation, email, phone });
const business = (name, phone, email, website, address, category) => ({ name, phone, email, website, address, category });

const SITES = [
  {
    url: "https://www.acmeplumbing.com.au/",
    record: {
      title: "Blocked drains and hot water – Acme Plumbing Melbourne", host: "www.acmeplumbing.com.au", site_name: "Acme Plumbing",
      // mailto: links first, then the business's own address, then the text; never the image name.
      emails: ["quotes@acmeplumbing.com.au", "info@acmeplumbing.com.au", "accounts@acmeplumbing.com.au"],
      // The fax number is linked with tel: but labelled Fax: on its line; the ABN is no number.
      phones: ["+61390001234", "+61412345678"],
      people: [],
      organisation: { name: "Acme Plumbing", phone: "+61390001234", email: "info@acmeplumbing.com.au",
        address: "Level 2, 123 Collins Street, Melbourne VIC 3000, AU", website: "https://www.acmeplumbing.com.au/" },
      heading: "Melbourne's friendly plumbers",
    },
    excerpt: "Melbourne's friendly plumbers Acme Plumbing has cleared blocked drains",
  },
  {
    url: "https://www.brooklynbagelco.com/",
    record: {
      title: "Brooklyn Bagel Co | Hand-rolled bagels since 1994", host: "www.brooklynbagelco.com", site_name: "",
      emails: ["catering@brooklynbagelco.com"],
      phones: ["+12015550123", "+12015550187"],
      people: [],
      organisation: { name: "Brooklyn Bagel Co", phone: "", email: "", address: "350 Fifth Avenue, New York, NY 10118",
        website: "https://www.brooklynbagelco.com" },
      heading: "Hand-rolled, kettle-boiled",
    },
    excerpt: "Hand-rolled, kettle-boiled Ring ahead: (201) 555-0123",
  },
  {
    url: "https://www.thamesjoinery.co.uk/",
    record: {
      title: "Bespoke kitchens and staircases", host: "www.thamesjoinery.co.uk", site_name: "Thames Joinery",
      emails: ["enquiries@thamesjoinery.co.uk"],
      phones: ["+442079460018"],
      people: [],
      organisation: { name: "Thames Joinery", phone: "", email: "", address: "Unit 4, 27 Bankside Row, London SE1 9SG",
        website: "https://www.thamesjoinery.co.uk" },
      heading: "Bespoke joinery from our Southwark workshop",
    },
    excerpt: "Bespoke joinery from our Southwark workshop Call +44 20 7946 0018",
  },
  {
    url: "https://www.harbourlaw.com.au/our-team",
    record: {
      title: "Our team | Harbour Law", host: "www.harbourlaw.com.au", site_name: "Harbour Law",
      emails: ["jane.citizen@harbourlaw.com.au", "info@harbourlaw.com.au", "mobrien@harbourlaw.com.au", "priya@harbourlaw.com.au"],
      phones: ["+61290011001", "+61290011002", "+61290011000"],
      // info@ stands in every card and belongs to nobody; priya@ is also the footer's media address.
      people: [
        person("Jane Citizen", "Managing Director", "jane.citizen@harbourlaw.com.au", "+61290011001"),
        person("Michael O'Brien", "Senior Associate", "mobrien@harbourlaw.com.au", "+61290011002"),
        person("Priya Sharma", "Solicitor"),
      ],
      organisation: { name: "Harbour Law", phone: "", email: "", address: "Level 9, 60 Martin Place, Sydney NSW 2000",
        website: "https://www.harbourlaw.com.au" },
      heading: "Our team",
    },
    excerpt: "Our team Meet the lawyers Jane Citizen Managing Director",
  },
  {
    url: "https://www.bluegumdental.com.au/",
    record: {
      title: "Bluegum Dental — Family dentist in Fitzroy", host: "www.bluegumdental.com.au", site_name: "",
      emails: [], phones: ["+61394172000"],
      people: [],
      organisation: { name: "Bluegum Dental", phone: "", email: "", address: "210 Brunswick Street, Fitzroy VIC 3065",
        website: "https://www.bluegumdental.com.au" },
      heading: "Welcome to Bluegum Dental",
    },
    excerpt: "Welcome to Bluegum Dental Gentle, unhurried dental care",
  },
  {
    url: "https://www.greenleafnursery.com.au/journal/winter-pruning",
    record: {
      title: "Winter pruning for roses | Greenleaf Nursery", host: "www.greenleafnursery.com.au", site_name: "Greenleaf Nursery",
      // The article's author is named by a bare {"@id"} reference to a Person elsewhere in the
      // graph: a writer, not one of the nursery's people, and not its address either.
      emails: ["hello@greenleafnursery.com.au"],
      phones: ["+61395550142"],
      people: [],
      organisation: { name: "Greenleaf Nursery", phone: "+61395550142", email: "hello@greenleafnursery.com.au",
        address: "18 Orchard Road, Doncaster VIC 3108, AU", website: "" },
      heading: "Winter pruning for roses",
    },
    excerpt: "Winter pruning for roses By Ellen Marsh",
  },
  {
    url: "https://www.tradefinder.com.au/plumbers/melbourne",
    record: {
      title: "Plumbers in Melbourne | TradeFinder", host: "www.tradefinder.com.au", site_name: "TradeFinder", ...none,
      heading: "Plumbers in Melbourne",
      listing: { count: 4, items: [
        business("Acme Plumbing", "+61390001234", "", "https://www.acmeplumbing.com.au/", "123 Collins Street, Melbourne VIC 3000", "Plumber"),
        business("Drain Kings", "+61412000111", "jobs@drainkings.com.au", "", "45 Smith Street, Fitzroy VIC 3065", "Blocked drains"),
        business("Coolflow Heating", "+61395550100", "", "https://coolflow.net.au/melbourne", "Richmond VIC", "HVACBusiness"),
        business("Pipe Dreams", "+61394442222", "", "", "9 High St, Northcote 3070", ""),
      ] },
    },
    excerpt: "Plumbers in Melbourne Four plumbers near you.",
  },
];

const ELECTRICIANS = ["Bright Spark Electrical", "Volt Brothers", "Northside Electrics", "Live Wire Co", "Switched On Sparkies",
  "Current Affairs Electrical", "Ohm Sweet Ohm", "Watt Works", "Circuit Masters", "Power Up Electrical", "Flick Electrical",
  "Spark Plug Services"];
const CATEGORIES = ["Electrician", "Solar installer", "Electrician", "Data cabling", "Electrician", "Air conditioning"];
const STREETS = ["Smith", "Brunswick", "Sydney", "Church", "Hoddle", "Barkly"];
const SUBURBS = ["Fitzroy VIC 3065", "Carlton VIC 3053", "Brunswick VIC 3056", "Richmond VIC 3121", "Collingwood VIC 3066", "Footscray VIC 3011"];
SITES.push({
  url: "https://www.tradefinder.com.au/search/?q=electricians",
  record: {
    title: "Electricians | TradeFinder", host: "www.tradefinder.com.au", site_name: "", ...none,
    heading: "Electricians near Melbourne",
    // Cards of one kind (the featured ones too), each with one number; the banner's number is
    // no card; websites come out of the directory's redirect links, never the social ones.
    listing: { count: 24, items: ELECTRICIANS.map((name, i) => business(name,
      `+6139${String(300 + i).padStart(3, "0")}${String(4100 + i * 7).padStart(4, "0")}`,
      i === 2 ? "hello@northsideelectrics.com.au" : "",
      `https://www.${name.toLowerCase().replace(/ /g, "")}.com.au/`,
      `${12 + i} ${STREETS[i % 6]} Street, ${SUBURBS[i % 6]}`, CATEGORIES[i % 6])) },
  },
  excerpt: "1300 000 555 TradeFinder Electricians near Melbourne Showing 24 results",
});

describe("page reader on fixture sites", { skip }, () => {
  let browser;
  before(async () => { browser = await launch(); });
  after(async () => { await browser?.close(); });

  for (const site of SITES) {
    test(site.url, async () => {
      const answer = await readSite(browser, site.url);
      assert.equal(answer.error, undefined);
      const record = answer.value;
      assert.equal(record.url, site.url);
      for (const [key, expected] of Object.entries(site.record)) assert.deepEqual(record[key], expected, key);
      assert.equal("listing" in record, "listing" in site.record, "listing");
      assert.equal(record.selection, "");
      assert.ok(record.text_excerpt.startsWith(site.excerpt), record.text_excerpt.slice(0, 120));
      assert.ok(record.text_excerpt.length <= 4000);
      assert.deepEqual(Object.keys(record).sort(), [...Object.keys(site.record), "url", "selection", "text_excerpt"].sort());
      // The reader lives in its own world and leaves the page as it found it.
      assert.equal(answer.mainWorldSees, "undefined");
      assert.ok(answer.unchanged);
    });
  }

  test("selection, long texts, a page without structure", async () => {
    const words = Array.from({ length: 3000 }, (_, i) => `word${i}`).join(" ");
    const html = `<!doctype html><title>  Long\n page  </title><h1>${"Heading ".repeat(60)}</h1>
      <p id="s">${"Selected text. ".repeat(200)}</p><div>${words}</div>`;
    const answer = await readSite(browser, "https://qzx.example.net/", {
      pages: { "https://qzx.example.net/": html },
      setup: () => { const r = document.createRange(); r.selectNodeContents(document.getElementById("s")); getSelection().addRange(r); },
    });
    const record = answer.value;
    assert.equal(record.title, "Long page");
    assert.equal(record.selection.length, 2000);
    assert.ok(record.selection.startsWith("Selected text. Selected text."));
    assert.equal(record.heading.length, 300);
    assert.equal(record.text_excerpt.length, 4000);
    assert.deepEqual([record.emails, record.phones, record.people, record.organisation], [[], [], [], null]);
  });

  test("one person is accepted only with a leading role and a known name or an honorific", async () => {
    const about = (name, title) => `<!doctype html><title>About | Fern Studio</title><h1>About the studio</h1>
      <p>We design calm, useful rooms for small homes.</p><div class="bio"><h2>${name}</h2><p>${title}</p>
      <p>Twenty years of small spaces.</p></div>`;
    const cases = [
      ["Sarah Mitchell", "Founder &amp; Principal Designer", [person("Sarah Mitchell", "Founder & Principal Designer", "", "", "")]],
      ["Dr Zorkin Blaine", "Owner", [person("Zorkin Blaine", "Owner")]],
      ["Zorkin Blaine", "Owner", []],
      ["Sarah Mitchell", "Senior Designer", []],
    ];
    for (const [name, title, people] of cases) {
      const url = "https://www.qzxstudio.com/about";
      const answer = await readSite(browser, url, { pages: { [url]: about(name, title) } });
      assert.deepEqual(answer.value.people, people, `${name}, ${title}`);
    }
  });

  test("a script that fails inside the page still gives a record", async () => {
    // Broken structured data, a mailto: that cannot be decoded, a tel: with nothing in it.
    const html = `<!doctype html><title>Odd | Oddshop</title>
      <script type="application/ld+json">[1, null, {"@type": 5}, {"@type": ["Organization"], "name": {"name": ["Oddshop"]},
        "telephone": [], "address": {"streetAddress": 7}}]</script>
      <script type="APPLICATION/LD+JSON">{"@type": "Person", "name": "Jane Citizen", "email": "jane@oddshop.com"}</script>
      <a href="mailto:%E0%A4%A">x</a><a href="tel:">y</a><a href="mailto:bob@oddshop.com">bob</a><p>Ask Jane Citizen.</p>`;
    const answer = await readSite(browser, "https://www.oddshop.com/", { pages: { "https://www.oddshop.com/": html } });
    const record = answer.value;
    assert.deepEqual(record.emails, ["bob@oddshop.com", "jane@oddshop.com"]);
    assert.deepEqual(record.people, [person("Jane Citizen", "", "jane@oddshop.com")]);
    assert.deepEqual(record.organisation, { name: "Oddshop", phone: "", email: "", address: "7", website: "" });
  });
});
