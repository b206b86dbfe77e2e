// The numbers script in headless Chromium on a synthetic page of 10,000 text nodes holding 2,000
// phone numbers: the first scan (boot, compile and the whole-body scan, run in the numbers'
// world), a rescan after 45 changed roots (more than 40: the whole body again), and the lookups
// of one pointer hit test (caret position, then the item's rectangles) at 500 points.
// Then the hover on two pages of 95,000 elements, one with a number in every twentieth row and one
// with a number in the loose text of the <main> around all of them: the style and layout of the
// frame after each move of the pointer onto or off a number.
// The scans run in slices: for each, the longest time the page's own thread waited (a message
// loop in the page's main world timing the gap between its turns, so it is the longest slice plus
// one turn of the loop), the long tasks the browser saw (PerformanceObserver 'longtask', tasks of
// 50 ms or more) and the whole time until every number was underlined.
//   node bench/numbers_bench.mjs [runs, default 5]
// A short run (QM_BENCH_SHORT=1, the test suite's) runs once, with hover pages of 10,000
// elements and two moves each way.
// With NUMBERS_BASELINE=<another checkout>, that checkout's numbers script runs beside this one,
// one of each per run, on the same page. With NUMBERS_TRACE=1 each run is recorded with the
// DevTools tracing, and the tasks of 50 ms or more on the page's thread are split by what they
// spent their time on (script, style, layout, paint); traced runs are slower, so their other
// figures are not to be compared with untraced ones.
import { loadavg } from "node:os";
import { baselineNumbersScript, numbersScript } from "./numbers_script.mjs";
import { shortRun } from "./short_run.mjs";
import { launch, openSite } from "../tests/scripts/sites.mjs";

const runs = Number(process.argv[2] ?? (shortRun ? 1 : 5));

// 2,000 rows of five text nodes each: a name, a number split by bold, a note.
function page() {
  const rows = [];
  for (let i = 0; i < 2000; i++)
    rows.push(`<div class="row">Contact ${i} <span>phone</span> <b>03 9${String(i % 1000).padStart(3, "0")}</b> ${String(1000 + i).slice(-4)} — open weekdays</div>`);
  return `<!doctype html><html lang="en-AU"><body><main id="list">${rows.join("")}</main></body></html>`;
}

// 19,000 rows of five elements each (95,000 elements), a number in every twentieth: the page the
// pointer crosses, where a hover mark that restyles the whole page costs the most.
const HOVER_ROWS = shortRun ? 2000 : 19000;
const HOVER_MOVES = shortRun ? 2 : 10;
function hoverPage() {
  const rows = [];
  for (let i = 0; i < HOVER_ROWS; i++) {
    const number = i % 20 === 0 ? `03 9${String(i % 1000).padStart(3, "0")} ${String(1000 + i).slice(-4)}` : "no number";
    rows.push(`<div class="row"><span>Contact</span> <i>unit</i> <b>${number}</b> <em>open weekdays</em></div>`);
  }
  return `<!doctype html><html lang="en-AU"><body><main id="list">${rows.join("")}</main></body></html>`;
}

// The same rows without numbers, and one number in the text of the <main> itself, ahead of them:
// over it, the element under the pointer holds the whole page.
function loosePage() {
  const rows = [];
  for (let i = 0; i < HOVER_ROWS; i++) rows.push(`<div class="row"><span>Contact</span> <i>unit</i> <b>no number</b> <em>open weekdays</em></div>`);
  return `<!doctype html><html lang="en-AU"><body><main id="list">Call the office on 03 9000 1234 any day. ${rows.join("")}</main></body></html>`;
}

// Where the pointer goes on each hover page: onto a number and off it (in turn `i`), and from
// plain text to plain text. Off a number, a row far enough below that the choices bar, if it came
// up, is not there; on the loose page, the word ahead of the number in the same text.
const HOVER_PAGES = [
  { name: "a number in every twentieth row", url: "https://www.bench-hover.com.au/", html: hoverPage, numbers: HOVER_ROWS / 20,
    spots: (i) => ({ onto: [i % 2 ? 20 : 0, "b"], off: [i % 2 ? 32 : 12, "span"], plain: [i % 2 ? 14 : 15, "span"] }) },
  { name: "a number in the loose text of the <main> around them", url: "https://www.bench-loose.com.au/", html: loosePage, numbers: 1,
    spots: (i) => ({ onto: "9000", off: "Call", plain: [i % 2 ? 14 : 15, "span"] }) },
];

// In the page's main world: after each pointer move, in the frame the script's frame callback set
// its hover mark in (the script asked for that frame while the move was handled, before this
// listener, which runs last), the style and layout the frame has left to do, forced.
const HOVER_WATCH = `(() => {
  globalThis.__benchHover = [];
  addEventListener("pointermove", () => requestAnimationFrame(() => {
    const t = performance.now();
    void document.body.offsetWidth;
    globalThis.__benchHover.push({ ms: performance.now() - t });
  }));
})()`;
const HOVER_COST = `(async () => {
  while (!globalThis.__benchHover.length) await new Promise((resolve) => requestAnimationFrame(resolve));
  return globalThis.__benchHover.splice(0).at(-1);
})()`;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const spread = (values) => `${Math.min(...values).toFixed(1)}–${Math.max(...values).toFixed(1)}`;

// In the page's main world: a message loop that notes the longest gap between its turns, the long
// tasks, and when the phone highlight first holds `count` ranges (null `count`: from now on).
const WATCH = `(count) => {
  const watch = { maxGap: 0, longTasks: [], doneAt: null, stop: false };
  globalThis.__benchWatch = watch;
  try {
    const observer = new PerformanceObserver((list) => { for (const e of list.getEntries()) watch.longTasks.push(e.duration); });
    observer.observe({ type: "longtask" });
    watch.observer = observer;
  } catch (_) {}
  const channel = new MessageChannel();
  let last = performance.now();
  channel.port1.onmessage = () => {
    const now = performance.now();
    watch.maxGap = Math.max(watch.maxGap, now - last);
    last = now;
    const highlight = CSS.highlights.get("qm-phone");
    if (watch.doneAt === null && highlight && highlight.size === count && watch.ready()) watch.doneAt = now;
    if (!watch.stop) channel.port2.postMessage(0);
  };
  watch.ready = () => true;
  channel.port2.postMessage(0);
}`;
const watchResult = `(async () => {
  const watch = globalThis.__benchWatch;
  const deadline = performance.now() + 30000;
  while (watch.doneAt === null && performance.now() < deadline) await new Promise((r) => setTimeout(r, 20));
  await new Promise((r) => setTimeout(r, 60));
  watch.stop = true;
  watch.observer?.disconnect();
  return { doneAt: watch.doneAt, maxGap: watch.maxGap, longTasks: watch.longTasks };
})()`;

// In the numbers' world, before the script: each task its slicer runs through its message
// channel is timed (the script's own slices; the first one runs inside the starting evaluation).
const TIME_SLICES = `(() => {
  globalThis.__benchSlices = [];
  const set = Object.getOwnPropertyDescriptor(MessagePort.prototype, "onmessage").set;
  const Native = MessageChannel;
  globalThis.MessageChannel = class extends Native {
    constructor() {
      super();
      const port = this.port1;
      Object.defineProperty(port, "onmessage", { configurable: true, set(handler) {
        set.call(port, handler && ((event) => {
          const t = performance.now();
          try { handler(event); } finally { globalThis.__benchSlices.push(performance.now() - t); }
        }));
      } });
    }
  };
})()`;

// The trace's kinds of work, by the names of its events (self time, nested events taken out).
const KINDS = [
  ["compile", /^V8\.(Parse|PreParse|Compile|CollectSourcePositions)|^v8\.compile/],
  ["gc", /GC|^V8\.GC/],
  ["script", /^(FunctionCall|EvaluateScript|v8\.|V8\.|TimerFire|FireAnimationFrame|EventDispatch|MessagePort)/],
  ["style", /recalcStyle|UpdateLayoutTree|StyleEngine|Document::updateStyle|ScheduleStyleRecalculation/i],
  ["layout", /^Layout$|performLayout|UpdateLayout|Blink\.ForcedStyleAndLayout/],
  ["paint and compositing", /Paint|Composit|Commit|Layerize|UpdateLayer|Blink\.|LocalFrameView|WebFrameWidget|Raster|HitTest/],
];
const kindOf = (name) => (KINDS.find(([, pattern]) => pattern.test(name)) ?? ["other"])[0];

// The page's main thread tasks of 50 ms or more in the trace, each split into kinds.
function longTasks(events) {
  const evaluated = events.find((e) => e.name === "EvaluateScript");
  if (!evaluated) return [];
  const mine = events.filter((e) => e.pid === evaluated.pid && e.tid === evaluated.tid && e.ph === "X" && typeof e.dur === "number")
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const out = [];
  for (const task of mine.filter((e) => e.name === "RunTask" && e.dur >= 50000)) {
    const split = new Map();
    const stack = [];
    for (const e of mine) {
      if (e === task || e.ts < task.ts || e.ts + e.dur > task.ts + task.dur) continue;
      while (stack.length && stack.at(-1).ts + stack.at(-1).dur <= e.ts) stack.pop();
      if (stack.length) split.set(kindOf(stack.at(-1).name), (split.get(kindOf(stack.at(-1).name)) ?? 0) - e.dur);
      split.set(kindOf(e.name), (split.get(kindOf(e.name)) ?? 0) + e.dur);
      stack.push(e);
    }
    const inside = [...split.values()].reduce((a, b) => a + b, 0);
    split.set("other", (split.get("other") ?? 0) + task.dur - inside);
    out.push({ ms: task.dur / 1000, split: Object.fromEntries([...split].map(([k, v]) => [k, v / 1000])) });
  }
  return out;
}
const TRACE_CATEGORIES = "devtools.timeline,disabled-by-default-devtools.timeline,v8,v8.execute,blink,disabled-by-default-v8.compile";
const tracing = !!process.env.NUMBERS_TRACE;

const browser = await launch();
const url = "https://www.bench-numbers.com.au/";
const variants = [{ name: "this tree", source: await numbersScript() }];
const baseline = await baselineNumbersScript();
if (baseline) variants.unshift({ name: "baseline", source: baseline });
const figures = new Map(variants.map((v) => [v.name, { hover: HOVER_PAGES.map(() => ({ changes: [], plainMoves: [], elements: 0 })), scans: [], firstSlices: [], scanGaps: [], scanLong: [], slices: [], longestSlice: [], rescans: [], rescanGaps: [], rescanLong: [], rescanLongestSlice: [], hits: [], traced: [] }]));
let counts = null;
const loadBefore = loadavg();
for (let run = 0; run < runs; run++) {
  for (const variant of variants) {
    const f = figures.get(variant.name);
    const { context, page: tab } = await openSite(browser, url, { pages: { [url]: page() } });
    const cdp = await context.newCDPSession(tab);
    await cdp.send("Runtime.enable");
    await cdp.send("Runtime.addBinding", { name: "__quillmontNumbers", executionContextName: "quillmont-numbers" });
    const { frameTree } = await cdp.send("Page.getFrameTree");
    const { executionContextId } = await cdp.send("Page.createIsolatedWorld", { frameId: frameTree.frame.id, worldName: "quillmont-numbers" });
    const inWorld = async (expression) => (await cdp.send("Runtime.evaluate", { expression, contextId: executionContextId, returnByValue: true, awaitPromise: true })).result.value;
    await cdp.send("Runtime.evaluate", { expression: `globalThis.__source = ${JSON.stringify(variant.source)}`, contextId: executionContextId });
    const events = [];
    if (tracing) {
      cdp.on("Tracing.dataCollected", (e) => events.push(...e.value));
      await cdp.send("Tracing.start", { categories: TRACE_CATEGORIES, transferMode: "ReportEvents" });
    }
    await tab.evaluate(`(${WATCH})(2000)`);
    await inWorld(TIME_SLICES);
    const { started, first } = await inWorld("(() => { const t = performance.now(); (0, eval)(globalThis.__source); return { started: t, first: performance.now() - t }; })()");
    const scan = await tab.evaluate(watchResult);
    if (scan.doneAt === null) throw new Error(`${variant.name}: the first scan never underlined 2,000 numbers`);
    f.scans.push(scan.doneAt - started);
    f.firstSlices.push(first);
    f.scanGaps.push(scan.maxGap);
    f.scanLong.push(scan.longTasks.length ? Math.max(...scan.longTasks) : 0);
    const sliced = await inWorld("globalThis.__benchSlices.splice(0)");
    f.slices.push(sliced.length);
    f.longestSlice.push(sliced.length ? Math.max(...sliced) : 0);
    counts ??= await inWorld("({ textNodes: document.evaluate('count(//text())', document, null, 0, null).numberValue, phones: CSS.highlights.get('qm-phone').size })");
    // 45 rows changed at once: the batch falls back to one whole-body scan 300 ms later. Done
    // when the highlight holds 2,000 ranges again, one of them new.
    await tab.evaluate(`(${WATCH})(2000)`);
    const rescan = await tab.evaluate(`(() => {
      const highlight = CSS.highlights.get('qm-phone');
      const before = new Set(highlight);
      const rows = document.querySelectorAll('.row');
      for (let i = 0; i < 45; i++) rows[i * 40].querySelector('b').textContent = '03 9555';
      globalThis.__benchWatch.ready = () => [...highlight].some((range) => !before.has(range));
      globalThis.__benchWatch.doneAt = null;
      globalThis.__benchWatch.maxGap = 0;
      return performance.now();
    })()`);
    const rescanned = await tab.evaluate(watchResult);
    if (rescanned.doneAt === null) throw new Error(`${variant.name}: the rescan never ended`);
    f.rescans.push(rescanned.doneAt - rescan - 300);
    f.rescanGaps.push(rescanned.maxGap);
    f.rescanLong.push(rescanned.longTasks.length ? Math.max(...rescanned.longTasks) : 0);
    const resliced = await inWorld("globalThis.__benchSlices.splice(0)");
    f.rescanLongestSlice.push(resliced.length ? Math.max(...resliced) : 0);
    if (tracing) {
      const complete = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
      await cdp.send("Tracing.end");
      await complete;
      f.traced.push(...longTasks(events));
    }
    f.hits.push(await inWorld(`(() => {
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
  // The pointer onto a number and off it again, ten times (HOVER_MOVES), and from plain text to plain text:
  // each move's forced style and layout in its frame, and then whether the browser shows the
  // pointer cursor where the pointer is (the computed cursor of the node it hits there, inside the
  // numbers' closed shadow root too).
  for (const [which, hoverPage] of HOVER_PAGES.entries()) for (const variant of variants) {
    const h = figures.get(variant.name).hover[which];
    const { context, page: tab } = await openSite(browser, hoverPage.url, { pages: { [hoverPage.url]: hoverPage.html() } });
    const cdp = await context.newCDPSession(tab);
    await cdp.send("Runtime.enable");
    await cdp.send("Runtime.addBinding", { name: "__quillmontNumbers", executionContextName: "quillmont-numbers" });
    const { frameTree } = await cdp.send("Page.getFrameTree");
    const { executionContextId } = await cdp.send("Page.createIsolatedWorld", { frameId: frameTree.frame.id, worldName: "quillmont-numbers" });
    await tab.evaluate(`(${WATCH})(${hoverPage.numbers})`);
    await cdp.send("Runtime.evaluate", { expression: `(0, eval)(${JSON.stringify(variant.source)})`, contextId: executionContextId });
    if ((await tab.evaluate(watchResult)).doneAt === null) throw new Error(`${variant.name}: the hover page's scan never ended`);
    h.elements = await tab.evaluate("document.getElementsByTagName('*').length");
    await tab.evaluate(HOVER_WATCH);
    await cdp.send("DOM.getDocument", { depth: 0 });
    const spot = (where) => tab.evaluate((where) => {
      let box;
      if (typeof where === "string") {
        const text = document.getElementById("list").firstChild;
        const range = document.createRange();
        range.setStart(text, text.data.indexOf(where));
        range.setEnd(text, text.data.indexOf(where) + where.length);
        box = range.getBoundingClientRect();
      } else {
        box = document.querySelectorAll(".row")[where[0]].querySelector(where[1]).getBoundingClientRect();
      }
      return { x: Math.round(box.left + 4), y: Math.round(box.top + box.height / 2) };
    }, where);
    const cursorAt = async ({ x, y }) => {
      const { backendNodeId } = await cdp.send("DOM.getNodeForLocation", { x, y });
      const { object } = await cdp.send("DOM.resolveNode", { backendNodeId });
      const { result } = await cdp.send("Runtime.callFunctionOn", { objectId: object.objectId, returnByValue: true,
        functionDeclaration: "function () { return getComputedStyle(this.nodeType === 1 ? this : this.parentElement).cursor; }" });
      await cdp.send("Runtime.releaseObject", { objectId: object.objectId });
      return result.value;
    };
    const move = async (where) => {
      const point = await spot(where);
      await cdp.send("Input.dispatchMouseEvent", { type: "mouseMoved", x: point.x, y: point.y });
      const { ms } = await tab.evaluate(HOVER_COST);
      return { ms, pointer: (await cursorAt(point)) === "pointer" };
    };
    for (let i = 0; i < HOVER_MOVES; i++) {
      const spots = hoverPage.spots(i);
      const onto = await move(spots.onto);
      const off = await move(spots.off);
      if (!onto.pointer || off.pointer) throw new Error(`${variant.name}: the pointer cursor did not follow the pointer on the page with ${hoverPage.name}`);
      h.changes.push(onto.ms, off.ms);
      h.plainMoves.push((await move(spots.plain)).ms);
    }
    await context.close();
  }
}
await browser.close();
const loadAfter = loadavg();
console.log(`page: ${counts.textNodes} text nodes, ${counts.phones} numbers underlined; ${runs} runs of each, median (min–max)`);
console.log(`load average before ${loadBefore.map((v) => v.toFixed(2)).join(" ")}, after ${loadAfter.map((v) => v.toFixed(2)).join(" ")}`);
const line = (label, values, unit = "ms") => console.log(`  ${label}: ${median(values).toFixed(1)} ${unit} (${spread(values)})`);
for (const [name, f] of figures) {
  console.log(`${name}:`);
  line("first scan, start until every number is underlined (goal ≤ 1000)", f.scans);
  line("  its longest wait of the page's thread (goal ≤ 50)", f.scanGaps);
  line("  its longest long task (0: none of 50 ms or more)", f.scanLong);
  line("  starting evaluation: top level, compile, start and first slice (goal ≤ 50)", f.firstSlices);
  line("  its longest slice after the first, timed in the script's world", f.longestSlice);
  line("  slices after the first", f.slices, "");
  line("rescan after 45 changed roots, after the 300 ms batch wait (timer granularity ~1-4 ms)", f.rescans);
  line("  its longest wait of the page's thread (goal ≤ 50)", f.rescanGaps);
  line("  its longest long task", f.rescanLong);
  line("  its longest slice, timed in the script's world", f.rescanLongestSlice);
  if (tracing) {
    const total = (key) => f.traced.reduce((sum, task) => sum + (task.split[key] ?? 0), 0);
    const kinds = [...new Set(f.traced.flatMap((task) => Object.keys(task.split)))].sort((a, b) => total(b) - total(a));
    const share = (split) => kinds.filter((k) => (split[k] ?? 0) >= 0.5).map((k) => `${k} ${split[k].toFixed(0)}`).join(", ");
    console.log(`  traced: ${f.traced.length} tasks of 50 ms or more on the page's thread over ${runs} runs (first scan and rescan), ${(f.traced.reduce((sum, t) => sum + t.ms, 0) / runs).toFixed(0)} ms a run`);
    console.log(`    all of them, ms a run: ${share(Object.fromEntries(kinds.map((k) => [k, total(k) / runs])))}`);
    for (const task of [...f.traced].sort((a, b) => b.ms - a.ms).slice(0, 3)) console.log(`    a task of ${task.ms.toFixed(0)} ms: ${share(task.split)}`);
  }
  for (const [which, hoverPage] of HOVER_PAGES.entries()) {
    const h = f.hover[which];
    line(`hover, ${hoverPage.name} (${h.elements} elements): the pointer onto or off it, its frame's style and layout (goal well under 16)`, h.changes);
    console.log(`    the longest of them: ${Math.max(...h.changes).toFixed(1)} ms`);
    line("  a move from plain text to plain text there, for reference", h.plainMoves);
  }
  console.log(`  pointer hit test lookups: ${(median(f.hits) * 1000).toFixed(1)} µs per move (${(Math.min(...f.hits) * 1000).toFixed(1)}–${(Math.max(...f.hits) * 1000).toFixed(1)}; goal well under 16 ms)`);
}
if (figures.size === 2) {
  const [a, b] = [...figures.values()];
  console.log(`this tree over baseline, first scan total: ${(median(b.scans) / median(a.scans)).toFixed(2)}; longest wait: ${(median(b.scanGaps) / median(a.scanGaps)).toFixed(3)}; hover change: ${HOVER_PAGES.map((_, i) => (median(b.hover[i].changes) / median(a.hover[i].changes)).toPrecision(2)).join(" and ")}`);
}
