// The page reader on synthetic business-directory pages of about 200 KB, 1 MB and 5 MB in
// headless Chromium: thousands of phone numbers and addresses, 400 structured-data nodes,
// 600 tel: links, 12,000 and more elements. Times the whole call the program makes (a new
// isolated world, compile and run of the bundle, the record by value).
// Then the 5 MB page read right after its load event, with the numbers script registered for
// the page's documents (as the program does for web-site tabs) and without it: the read then
// waits for whatever the numbers script holds the page's thread with. Each read is counted
// against the reader's 3 s limit, after which the program shows its "unavailable" stub.
// Each read right after load is split into the wait for the page's thread (the browser lays the
// page out once as its load ends, before it takes any call) and the reader's own run.
//   node bench/reader_bench.mjs [runs per size, default 5]
// A short run (QM_BENCH_SHORT=1, the test suite's) reads the 200 KB page once, and reads it right
// after load in place of the 5 MB one.
// With NUMBERS_BASELINE=<another checkout>, that checkout's numbers script runs as a third case;
// with READER_BASELINE=<another checkout>, that checkout's reader runs beside this one's, read for
// read, on the same pages.
import { loadavg } from "node:os";
import path from "node:path";
import { baselineNumbersScript, numbersScript } from "./numbers_script.mjs";
import { shortRun } from "./short_run.mjs";
import { launch, openSite, readerScript, runInWorld } from "../tests/scripts/sites.mjs";

const runs = Number(process.argv[2] ?? (shortRun ? 1 : 5));
const SIZES = [["200 KB", 200_000], ["1 MB", 1_000_000], ["5 MB", 5_000_000]].slice(0, shortRun ? 1 : 3);
const [AFTER_LOAD_LABEL, AFTER_LOAD_BYTES] = SIZES.at(-1);

async function baselineReader() {
  if (!process.env.READER_BASELINE) return null;
  const root = path.resolve(process.env.READER_BASELINE);
  const { bundle: make } = await import(new URL(`file://${path.join(root, "tools/bundle_scripts.mjs")}`).href);
  return (await make("reader")) + "\n;(globalThis.__qmReadPage ? globalThis.__qmReadPage() : null)";
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const load = () => loadavg().map((v) => v.toFixed(2)).join(" ");

function page(bytes) {
  const nodes = Array.from({ length: 400 }, (_, i) => ({
    "@type": i % 3 ? "LocalBusiness" : "Person", name: i % 3 ? `Business ${i} Pty Ltd` : `Jane Citizen${i}`,
    telephone: `03 9${String(100 + (i % 900)).padStart(3, "0")} ${String(1000 + i).padStart(4, "0")}`,
    address: { "@type": "PostalAddress", streetAddress: `${i} Collins Street`, addressLocality: "Melbourne", addressRegion: "VIC", postalCode: "3000" },
  }));
  const head = `<!doctype html><html lang="en-AU"><head><title>Plumbers in Melbourne | Directory</title>` +
    `<script type="application/ld+json">${JSON.stringify({ "@graph": nodes })}</script></head><body><h1>Plumbers</h1><main>`;
  const cards = [];
  let size = head.length;
  for (let i = 0; size < bytes; i++) {
    const tel = i < 600 ? `<a href="tel:0390${String(i).padStart(6, "0")}">Call</a>` : "";
    const card = `<div class="card c${i % 7}"><h3>Business number ${i}</h3><span>Jane Smith${i % 10 ? "" : "son"}</span>` +
      `<p>Phone 03 9${String(i % 1000).padStart(3, "0")} ${String(i % 10000).padStart(4, "0")} · Fax 03 8000 ${String(i % 10000).padStart(4, "0")}</p>` +
      `<p>${i} Smith Street, Fitzroy VIC 3065 · ABN 12 345 678 ${String(i % 1000).padStart(3, "0")}</p>` +
      `<p>mail${i}@business${i}.com.au · sales [at] shop${i} [dot] com</p>${tel}` +
      `<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore.</p></div>`;
    cards.push(card);
    size += card.length;
  }
  return head + cards.join("") + "</main></body></html>";
}

const browser = await launch();
const script = await readerScript();
const baseline = await baselineReader();
const readers = [["reader", script]];
if (baseline) readers.push(["reader (baseline)", baseline]);
console.log(`reader bundle ${script.length} bytes; ${runs} runs per size; load average ${load()}`);
for (const [label, bytes] of SIZES) {
  const html = page(bytes);
  const url = "https://www.bench-directory.com.au/plumbers";
  const { context, page: tab } = await openSite(browser, url, { pages: { [url]: html } });
  const elements = await tab.evaluate(() => document.getElementsByTagName("*").length);
  const times = new Map(readers.map(([name]) => [name, []]));
  const records = new Map();
  for (let i = 0; i < runs; i++) {
    for (const [name, source] of readers) {
      const started = performance.now();
      const answer = await runInWorld(tab, source, { timeout: 30000 });
      times.get(name).push(performance.now() - started);
      if (answer.error) throw new Error(answer.error);
      records.set(name, JSON.stringify(answer.value));
    }
  }
  await context.close();
  const record = JSON.parse(records.get("reader"));
  for (const [name, list] of times) {
    console.log(`${label.padEnd(7)} ${(html.length / 1e6).toFixed(2)} MB, ${elements} elements, ${name}: median ${median(list).toFixed(0)} ms ` +
      `(min ${Math.min(...list).toFixed(0)}, max ${Math.max(...list).toFixed(0)}); listing ${record.listing ? record.listing.count : "none"}, ` +
      `record ${records.get(name).length} bytes${name === "reader" ? "" : records.get(name) === records.get("reader") ? ", the same record" : ", A DIFFERENT RECORD"}`);
  }
}

// Right after load: a fresh tab per read, the reader started the moment the load event is seen.
const LIMIT_MS = 3000;
const html = page(AFTER_LOAD_BYTES);
const url = "https://www.bench-directory.com.au/plumbers";
const numbers = await numbersScript();
const cases = [];
for (const [reader, source] of readers) {
  const suffix = reader === "reader" ? "" : ", reader baseline";
  cases.push([`numbers off${suffix}`, null, source], [`numbers on${suffix}`, numbers, source]);
}
const numbersBaseline = await baselineNumbersScript();
if (numbersBaseline) cases.push(["numbers on (baseline)", numbersBaseline, script]);
const afterLoad = new Map(cases.map(([name]) => [name, []]));
const loadBefore = load();
for (let i = 0; i < runs; i++) {
  for (const [name, numbers, source] of cases) {
    const setup = numbers && (async (context, tab) => {
      const cdp = await context.newCDPSession(tab);
      await cdp.send("Runtime.enable");
      await cdp.send("Runtime.addBinding", { name: "__quillmontNumbers", executionContextName: "quillmont-numbers" });
      await cdp.send("Page.enable");
      await cdp.send("Page.addScriptToEvaluateOnNewDocument", { source: numbers, worldName: "quillmont-numbers" });
    });
    const blank = "https://www.bench-directory.com.au/blank";
    const { context, page: tab } = await openSite(browser, blank, { pages: { [blank]: "<!doctype html><p>blank</p>", [url]: html } });
    if (setup) await setup(context, tab);
    await tab.goto(url, { waitUntil: "load", timeout: 120000 });
    const started = performance.now();
    const answer = await runInWorld(tab, source, { timeout: 30000 });
    afterLoad.get(name).push({ total: performance.now() - started, waited: answer.waitedMs, ran: answer.ranMs });
    if (answer.error) throw new Error(answer.error);
    await context.close();
  }
}
console.log(`${AFTER_LOAD_LABEL} read right after load, ${runs} reads each (fresh tab each); load average before ${loadBefore}, after ${load()}`);
for (const [name, reads] of afterLoad) {
  const totals = reads.map((r) => r.total);
  console.log(`  ${name.padEnd(32)} median ${median(totals).toFixed(0)} ms (min ${Math.min(...totals).toFixed(0)}, max ${Math.max(...totals).toFixed(0)}); ` +
    `over ${LIMIT_MS} ms (the stub): ${totals.filter((t) => t > LIMIT_MS).length} of ${totals.length}; ` +
    `of it the page's thread busy median ${median(reads.map((r) => r.waited)).toFixed(0)} ms, the reader's run median ${median(reads.map((r) => r.ran)).toFixed(0)} ms`);
}
await browser.close();
