// The page reader on synthetic business-directory pages of about 200 KB, 1 MB and 5 MB in
// headless Chromium: thousands of phone numbers and addresses, 400 structured-data nodes,
// 600 tel: links, 12,000 and more elements. Times the whole call the program makes (a new
// isolated world, compile and run of the bundle, the record by value).
// Then the 5 MB page read right after its load event, with the numbers script registered for
// the page's documents (as the program does for web-site tabs) and without it: the read then
// waits for whatever the numbers script holds the page's thread with. Each read is counted
// against the reader's 3 s limit, after which the program shows its "unavailable" stub.
//   node bench/reader_bench.mjs [runs per size, default 5]
// With NUMBERS_BASELINE=<another checkout>, that checkout's numbers script runs as a third case.
import { loadavg } from "node:os";
import { baselineNumbersScript, numbersScript } from "./numbers_script.mjs";
import { launch, openSite, readerScript, runInWorld } from "../tests/scripts/sites.mjs";

const runs = Number(process.argv[2] ?? 5);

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
console.log(`reader bundle ${script.length} bytes; ${runs} runs per size`);
for (const [label, bytes] of [["200 KB", 200_000], ["1 MB", 1_000_000], ["5 MB", 5_000_000]]) {
  const html = page(bytes);
  const url = "https://www.bench-directory.com.au/plumbers";
  const { context, page: tab } = await openSite(browser, url, { pages: { [url]: html } });
  const elements = await tab.evaluate(() => document.getElementsByTagName("*").length);
  const times = [];
  let record = null;
  for (let i = 0; i < runs; i++) {
    const started = performance.now();
    const answer = await runInWorld(tab, script, { timeout: 30000 });
    times.push(performance.now() - started);
    if (answer.error) throw new Error(answer.error);
    record = answer.value;
  }
  await context.close();
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  console.log(`${label.padEnd(7)} ${(html.length / 1e6).toFixed(2)} MB, ${elements} elements: median ${median.toFixed(0)} ms ` +
    `(min ${times[0].toFixed(0)}, max ${times[times.length - 1].toFixed(0)}); listing ${record.listing ? record.listing.count : "none"}, ` +
    `record ${JSON.stringify(record).length} bytes`);
}

// Right after load: a fresh tab per read, the reader started the moment the load event is seen.
const LIMIT_MS = 3000;
const html = page(5_000_000);
const url = "https://www.bench-directory.com.au/plumbers";
const cases = [["numbers off", null], ["numbers on", await numbersScript()]];
const baseline = await baselineNumbersScript();
if (baseline) cases.push(["numbers on (baseline)", baseline]);
const afterLoad = new Map(cases.map(([name]) => [name, []]));
const loadBefore = loadavg();
for (let i = 0; i < runs; i++) {
  for (const [name, numbers] of cases) {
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
    const answer = await runInWorld(tab, script, { timeout: 30000 });
    afterLoad.get(name).push(performance.now() - started);
    if (answer.error) throw new Error(answer.error);
    await context.close();
  }
}
const loadAfter = loadavg();
console.log(`5 MB read right after load, ${runs} reads each (fresh tab each); load average before ${loadBefore.map((v) => v.toFixed(2)).join(" ")}, after ${loadAfter.map((v) => v.toFixed(2)).join(" ")}`);
for (const [name, times] of afterLoad) {
  const sorted = [...times].sort((a, b) => a - b);
  console.log(`  ${name.padEnd(22)} median ${sorted[Math.floor(sorted.length / 2)].toFixed(0)} ms (min ${sorted[0].toFixed(0)}, max ${sorted[sorted.length - 1].toFixed(0)}); ` +
    `over ${LIMIT_MS} ms (the stub): ${times.filter((t) => t > LIMIT_MS).length} of ${times.length}`);
}
await browser.close();
