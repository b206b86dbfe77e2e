// Runs page-script cases in real headless Chromium over the DevTools pipe, with no network: every
// request is answered from the fixture pages given on the command line.
//
//   node page_script_runner.mjs <chromium> <cases.json>
//
// cases.json: { "scripts": [init script texts, in order],
//               "pages": { "<origin>": { "<path>": "<html>", "*": "<html for any other path>" } },
//               "cases": [ { "name", "url", "expression" } ] }
// Each case loads `url` in a fresh page, evaluates `expression` (awaiting a promise) and reports
// its JSON value. Prints one JSON object { name: value | { "error": text } } on stdout.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [chromium, casesPath] = process.argv.slice(2);
const plan = JSON.parse(readFileSync(casesPath, "utf8"));
const profile = mkdtempSync(join(tmpdir(), "qm-page-scripts-"));

const child = spawn(
  chromium,
  [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--remote-debugging-pipe",
    `--user-data-dir=${profile}`,
    "about:blank",
  ],
  { stdio: ["ignore", "ignore", "ignore", "pipe", "pipe"] }
);
const toBrowser = child.stdio[3];
const fromBrowser = child.stdio[4];

let nextId = 1;
const pending = new Map();
const listeners = [];
let buffer = Buffer.alloc(0);
fromBrowser.on("data", (chunk) => {
  buffer = Buffer.concat([buffer, chunk]);
  for (let end; (end = buffer.indexOf(0)) !== -1; ) {
    const message = JSON.parse(buffer.subarray(0, end).toString("utf8"));
    buffer = buffer.subarray(end + 1);
    if (message.id !== undefined) {
      const waiter = pending.get(message.id);
      pending.delete(message.id);
      if (waiter) message.error ? waiter.reject(new Error(message.error.message)) : waiter.resolve(message.result);
    } else {
      for (const listener of listeners) listener(message);
    }
  }
});

function send(method, params = {}, sessionId) {
  const id = nextId++;
  const message = { id, method, params };
  if (sessionId) message.sessionId = sessionId;
  toBrowser.write(JSON.stringify(message) + "\0");
  return new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
}

function pageFor(url) {
  const address = new URL(url);
  const site = plan.pages[address.origin];
  if (!site) return null;
  return site[address.pathname] ?? site["*"] ?? null;
}

listeners.push((message) => {
  if (message.method !== "Fetch.requestPaused") return;
  const { requestId, request } = message.params;
  const html = pageFor(request.url);
  if (html === null) {
    send("Fetch.failRequest", { requestId, errorReason: "Failed" }, message.sessionId).catch(() => {});
    return;
  }
  send(
    "Fetch.fulfillRequest",
    {
      requestId,
      responseCode: 200,
      responseHeaders: [{ name: "Content-Type", value: "text/html; charset=utf-8" }],
      body: Buffer.from(html, "utf8").toString("base64"),
    },
    message.sessionId
  ).catch(() => {});
});

// The next load event of the page; cancel() stops listening when it is not wanted after all.
function loaded(sessionId) {
  let listener;
  const promise = new Promise((resolve) => {
    listener = (message) => {
      if (message.sessionId === sessionId && message.method === "Page.loadEventFired") {
        cancel();
        resolve();
      }
    };
    listeners.push(listener);
  });
  const cancel = () => {
    const at = listeners.indexOf(listener);
    if (at !== -1) listeners.splice(at, 1);
  };
  return { promise, cancel };
}

async function runCase(testCase) {
  const started = Date.now();
  try { return await runCaseTimed(testCase); } finally { if (process.env.QM_TRACE) process.stderr.write(`${testCase.name}: ${Date.now() - started} ms\n`); }
}

let page = null;

// One page for every case: each case's navigation starts a new document, so no state carries over.
async function openPage() {
  const { targetId } = await send("Target.createTarget", { url: "about:blank" });
  const { sessionId } = await send("Target.attachToTarget", { targetId, flatten: true });
  await send("Page.enable", {}, sessionId);
  await send("Fetch.enable", { patterns: [{ urlPattern: "*" }] }, sessionId);
  for (const source of plan.scripts) await send("Page.addScriptToEvaluateOnNewDocument", { source }, sessionId);
  return { targetId, sessionId };
}

async function runCaseTimed(testCase) {
  if (!page) page = await openPage();
  const { sessionId } = page;
  let load = loaded(sessionId);
  await send("Page.navigate", { url: testCase.url }, sessionId);
  await load.promise;
  // The browser's error page may still be on its way to another page: wait for that one.
  for (;;) {
    load = loaded(sessionId);
    const where = await send("Runtime.evaluate", { expression: "location.protocol", returnByValue: true }, sessionId);
    if (where.result?.value !== "chrome-error:") {
      load.cancel();
      break;
    }
    await load.promise;
  }
  const answer = await send(
    "Runtime.evaluate",
    { expression: testCase.expression, awaitPromise: true, returnByValue: true, userGesture: true },
    sessionId
  );
  if (answer.exceptionDetails)
    return { error: answer.exceptionDetails.exception?.description ?? answer.exceptionDetails.text };
  return answer.result.value === undefined ? null : answer.result.value;
}

const limit = setTimeout(() => {
  process.stderr.write("page script cases did not finish in time\n");
  child.kill("SIGKILL");
  process.exit(2);
}, 120000);

const results = {};
try {
  for (const testCase of plan.cases) {
    try {
      results[testCase.name] = await runCase(testCase);
    } catch (error) {
      results[testCase.name] = { error: String(error) };
    }
  }
  process.stdout.write(JSON.stringify(results));
} finally {
  clearTimeout(limit);
  const exited = new Promise((resolve) => child.once("exit", resolve));
  await send("Browser.close").catch(() => {});
  await exited;
  rmSync(profile, { recursive: true, force: true, maxRetries: 3 });
}
process.exit(0);
