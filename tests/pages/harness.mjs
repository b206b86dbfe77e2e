// Opens the built-in pages in real headless Chromium the way the program serves them: every file
// of ui/ from the internal origin, HTML with the program's content security policy, and a stub
// of the command bridge that records each call and answers "state" with a fixture.
import { existsSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const UI = path.join(ROOT, "ui");
export const ORIGIN = "http://quillmont.localhost";
export const POLICY = "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; " +
  "script-src 'self'; connect-src 'self' ipc: http://ipc.localhost https://app.quillmont.com";
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png", ".svg": "image/svg+xml" };

const BROWSER = ["/usr/lib/chromium/chromium", "/usr/bin/chromium"].find((p) => existsSync(p));
let playwright = null;
try {
  playwright = createRequire(path.join(ROOT, "package.json"))("playwright-core");
} catch (_) {
  playwright = null;
}
// Why the page tests cannot run here, or false when they can. A missing browser is a failure:
// the dependency script installs it with everything else.
export const skip = playwright ? false : "playwright-core is not installed (run npm ci)";

export async function launch() {
  if (!BROWSER) throw new Error("no Chromium at /usr/lib/chromium/chromium or /usr/bin/chromium");
  return playwright.chromium.launch({
    executablePath: BROWSER,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--no-first-run"],
  });
}

// A BarTab as the program writes it.
export function tab(id, page, more = {}) {
  return { id, page, workspace: "", color: "", call: null, site: false, section: "", ...more };
}

// A BarView as the program writes it.
export function barView(tabs, more = {}) {
  return { tabs, active: tabs.length ? tabs[0].id : 0, dark: false, max: 12, maximized: false,
    notice: null, recording: null, site: false, side: false, url: "", loading: false, ...more };
}

// Opens a page of ui/ with the stub bridge. `state` answers the "state" action (null: no answer),
// `held` keeps that answer back until the page's `window.__release()`, `fail` makes every call
// fail, `clock` installs a fake clock at that time before the page loads.
export async function openPage(browser, file, { state = null, held = false, fail = false, width = 1360, height = 42,
  colorScheme = "light", reducedMotion = "no-preference", clock = null, scale = 1 } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor: scale, colorScheme, reducedMotion });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.on("console", (m) => { if (m.type() === "error") problems.push(`console: ${m.text()}`); });
  await page.route(`${ORIGIN}/**`, (route) => {
    const name = new URL(route.request().url()).pathname;
    const file = path.join(UI, path.normalize(name));
    if (!file.startsWith(UI + path.sep) || !existsSync(file)) return route.fulfill({ status: 404, body: "" });
    const type = TYPES[path.extname(file)] || "application/octet-stream";
    const headers = { "content-type": type };
    if (type === "text/html") headers["content-security-policy"] = POLICY;
    return route.fulfill({ status: 200, headers, body: readFileSync(file) });
  });
  await page.addInitScript(({ state, held, fail }) => {
    window.__calls = [];
    window.__answer = held ? new Promise((resolve) => { window.__release = () => resolve(state); }) : state;
    window.__fail = fail;
    window.__QM_INVOKE__ = (name, args) => {
      window.__calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
      if (window.__fail === "throw") throw new Error("bridge gone");
      if (window.__fail) return Promise.reject("not allowed");
      const kind = args && args.action && args.action.kind;
      return Promise.resolve(kind === "state" ? window.__answer : null);
    };
  }, { state, held, fail });
  if (clock !== null) {
    // Time stands still at `clock` until the test moves it on.
    await page.clock.install({ time: clock - 1000 });
    await page.clock.pauseAt(clock);
  }
  await page.goto(`${ORIGIN}/${file}`);
  await page.waitForFunction(() => window.__calls.length > 0);
  return {
    page,
    problems,
    close: () => context.close(),
    render: (view) => page.evaluate((v) => window.__bar.render(v), view),
    // The calls sent since the last look, as [name, action] or the action alone for "bar".
    calls: async () => page.evaluate(() => window.__calls.splice(0).map((c) => (c.name === "bar" ? c.args.action : c))),
    // Lets the page's next two frames run, after which its scroll and overflow checks are done.
    frames: () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())))),
  };
}
