// The numbers script in headless Chromium on a synthetic page of 10,000 text nodes holding 2,000
// phone numbers: the first scan (boot, compile and the whole-body scan, run in the numbers'
// world), a rescan after 45 changed roots (more than 40: the whole body again), and the lookups
// of one pointer hit test (caret position, then the item's rectangles) at 500 points.
//   node bench/numbers_bench.mjs [runs, default 5]
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { bundle } from "../tools/bundle_scripts.mjs";
import { launch, openSite } from "../tests/scripts/sites.mjs";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const runs = Number(process.argv[2] ?? 5);

async function script() {
  const values = ["[]", "__quillmontNumbers", "true", JSON.stringify(readFileSync(path.join(ROOT, "src/numbers/numbers.css"), "utf8").trim()),
    await bundle("numbers"), "quillmont-numbers-off-bench"];
  const markers = ["__QM_OWN_DOMAINS__", "__QM_BINDING__", "__QM_HINT_SEEN__", "__QM_STYLE__", "__QM_BUNDLE__", "__QM_STOP_EVENT__"];
  const pattern = readFileSync(path.join(ROOT, "src/numbers/boot.js"), "utf8");
  let out = "";
  let from = 0;
  markers.forEach((marker, i) => {
    const at = pattern.indexOf(marker, from);
    out += pattern.slice(from, at) + values[i];
    from = at + marker.length;
  });
  return out + pattern.slice(from);
}

// 2,000 rows of five text nodes each: a name, a number split by bold, a note.
function page() {
  const rows = [];
  for (let i = 0; i < 2000; i++)
    rows.push(`<div class="row">Contact ${i} <span>phone</span> <b>03 9${String(i % 1000).padStart(3, "0")}</b> ${String(1000 + i).slice(-4)} — open weekdays</div>`);
  return `<!doctype html><html lang="en-AU"><body><main id="list">${rows.join("")}</main></body></html>`;
}

const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
const browser = await launch();
const source = await script();
const url = "https://www.bench-numbers.com.au/";
const scans = [];
const rescans = [];
const hits = [];
let counts = null;
for (let run = 0; run < runs; run++) {
  const { context, page: tab } = await openSite(browser, url, { pages: { [url]: page() } });
  const cdp = await context.newCDPSession(tab);
  await cdp.send("Runtime.enable");
  await cdp.send("Runtime.addBinding", { name: "__quillmontNumbers", executionContextName: "quillmont-numbers" });
  const { frameTree } = await cdp.send("Page.getFrameTree");
  const { executionContextId } = await cdp.send("Page.createIsolatedWorld", { frameId: frameTree.frame.id, worldName: "quillmont-numbers" });
  const inWorld = async (expression) => (await cdp.send("Runtime.evaluate", { expression, contextId: executionContextId, returnByValue: true, awaitPromise: true })).result.value;
  await cdp.send("Runtime.evaluate", { expression: `globalThis.__source = ${JSON.stringify(source)}`, contextId: executionContextId });
  scans.push(await inWorld("(() => { const t = performance.now(); (0, eval)(globalThis.__source); return performance.now() - t; })()"));
  counts ??= await inWorld("({ textNodes: document.evaluate('count(//text())', document, null, 0, null).numberValue, phones: CSS.highlights.get('qm-phone').size })");
  // 45 rows changed at once: the batch falls back to one whole-body scan 300 ms later.
  rescans.push(await inWorld(`new Promise((resolve) => {
    const highlight = CSS.highlights.get('qm-phone');
    const before = new Set(highlight);
    const rows = document.querySelectorAll('.row');
    for (let i = 0; i < 45; i++) rows[i * 40].querySelector('b').textContent = '03 9555';
    const t = performance.now();
    const look = () => {
      if ([...highlight].some((range) => !before.has(range)) && highlight.size === 2000) resolve(performance.now() - t - 300);
      else setTimeout(look, 1);
    };
    setTimeout(look, 295);
  })`));
  hits.push(await inWorld(`(() => {
    const rows = document.querySelectorAll('.row');
    const t = performance.now();
    for (let i = 0; i < 500; i++) {
      const box = rows[i % 20].querySelector('b').getBoundingClientRect();
      const x = box.left + 3, y = box.top + box.height / 2;
      const node = document.caretPositionFromPoint(x, y)?.offsetNode;
      const range = document.createRange();
      range.selectNodeContents(node);
      for (const r of range.getClientRects()) if (x >= r.left - 1 && x <= r.right + 1 && y >= r.top - 1 && y <= r.bottom + 1) break;
    }
    return (performance.now() - t) / 500;
  })()`));
  await context.close();
}
await browser.close();
console.log(`page: ${counts.textNodes} text nodes, ${counts.phones} numbers underlined; ${runs} runs, medians`);
console.log(`first scan (boot, compile, whole body): ${median(scans).toFixed(1)} ms`);
console.log(`rescan after 45 changed roots (after the 300 ms batch wait; timer granularity ~1-4 ms): ${median(rescans).toFixed(1)} ms`);
console.log(`pointer hit test lookups: ${(median(hits) * 1000).toFixed(1)} µs per move (goal well under 16 ms)`);
