// Loads the hand-made sites of tests/fixtures/sites in headless Chromium under their own host
// names and runs a page script the way the program does: in a new isolated world of the main
// frame, by value, with a time limit.
import { existsSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { bundle } from "../../tools/bundle_scripts.mjs";
import { launch, skip } from "../pages/harness.mjs";

const SITES = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../fixtures/sites");
export { launch, skip };

let readerCall = null;
export async function readerScript() {
  readerCall ??= (await bundle("reader")) + "\n;(globalThis.__qmReadPage ? globalThis.__qmReadPage() : null)";
  return readerCall;
}

function siteFile(url) {
  const { hostname, pathname } = new URL(url);
  let file = path.join(SITES, hostname, path.normalize(decodeURIComponent(pathname)));
  if (!file.startsWith(path.join(SITES, hostname))) return null;
  if (existsSync(file) && statSync(file).isDirectory()) file = path.join(file, "index.html");
  else if (!existsSync(file) && existsSync(file + ".html")) file += ".html";
  return existsSync(file) ? file : null;
}

// Opens `url` with every request answered from the fixture folders (or given `pages`, a map
// from address to HTML) and nothing from the network.
export async function openSite(browser, url, { pages = {}, setup = null } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  await page.route("**/*", (route) => {
    const address = route.request().url();
    if (pages[address] !== undefined) return route.fulfill({ status: 200, contentType: "text/html", body: pages[address] });
    const file = siteFile(address);
    if (!file) return route.fulfill({ status: 404, body: "" });
    return route.fulfill({ status: 200, contentType: file.endsWith(".html") ? "text/html" : "application/octet-stream", body: readFileSync(file) });
  });
  await page.goto(url);
  if (setup) await page.evaluate(setup);
  return { context, page };
}

// Runs the script in a fresh world named `world`; gives the value, or an error text, and how long
// the page took to take the call (`waitedMs`: its thread busy, with a first layout for one) and to
// run it (`ranMs`). The time limit is a deadline for a script that never ends: the program's own,
// a few seconds, is a speed goal (bench/reader_bench.mjs), and a busy machine takes longer.
export async function runInWorld(page, script, { world = "quillmont-reader", timeout = 60000 } = {}) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const started = performance.now();
    const { frameTree } = await cdp.send("Page.getFrameTree");
    const waitedMs = performance.now() - started;
    const { executionContextId } = await cdp.send("Page.createIsolatedWorld", { frameId: frameTree.frame.id, worldName: world });
    const running = performance.now();
    const answer = await cdp.send("Runtime.evaluate", { expression: script, contextId: executionContextId, returnByValue: true, timeout });
    const ranMs = performance.now() - running;
    if (answer.exceptionDetails) return { error: answer.exceptionDetails.exception?.description ?? answer.exceptionDetails.text, waitedMs, ranMs };
    return { value: answer.result.value ?? null, waitedMs, ranMs };
  } finally {
    await cdp.detach();
  }
}

export async function readSite(browser, url, options = {}) {
  const { context, page } = await openSite(browser, url, options);
  try {
    const before = await page.evaluate(() => document.documentElement.outerHTML);
    const answer = await runInWorld(page, await readerScript());
    const after = await page.evaluate(() => document.documentElement.outerHTML);
    const mainWorldSees = await page.evaluate(() => typeof globalThis.__qmReadPage);
    return { ...answer, unchanged: before === after, mainWorldSees };
  } finally {
    await context.close();
  }
}
