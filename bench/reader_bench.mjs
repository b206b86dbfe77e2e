// The page reader on synthetic business-directory pages of about 200 KB, 1 MB and 5 MB in
// headless Chromium: thousands of phone numbers and addresses, 400 structured-data nodes,
// 600 tel: links, 12,000 and more elements. Times the whole call the program makes (a new
// isolated world, compile and run of the bundle, the record by value).
//   node bench/reader_bench.mjs [runs per size, default 5]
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
await browser.close();
