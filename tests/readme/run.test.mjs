// The README's first command, run as a person runs it: `scripts/run.sh` from the repository's
// folder. It installs what is missing, builds (nothing to do after the build that runs the
// tests) and starts the program with the sample portal; the test waits, with a deadline, for the
// main window's picture and for the description to show the sample portal in the first tab, then
// ends the whole process group (the script became the program, which started the browser).
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { endGroup } from "./process_group.mjs";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
// The README's own run keeps its files in build/sample-home; the test's go elsewhere in the
// build tree, so a person's sample run is left as it was.
const home = process.env.QM_README_RUN_HOME ?? join(repo, "build", "readme-run-home");
const deadline = Number(process.env.QM_README_RUN_DEADLINE_MS ?? 300_000);

function sleep(ms) {
  return new Promise((done) => setTimeout(done, ms));
}

function description() {
  try {
    return JSON.parse(readFileSync(join(home, "program.json"), "utf8"));
  } catch {
    return null;
  }
}

// The first tab shows the sample portal's home page once the page has told the program what it
// is: the window's title is then the tab's page and workspace.
function sampleTab(described) {
  const main = described?.windows?.find((w) => w.label === "main");
  const tab = main?.views?.find((v) => v.label === "tab-1");
  return main?.title === "Home \u00b7 Acme" && tab?.visible && tab.url.startsWith("https://app.quillmont.com/") ? tab : null;
}

// Width and height from a PNG's header; null when the file is not a whole PNG yet.
function pictureSize() {
  let bytes;
  try {
    bytes = readFileSync(join(home, "main-window.png"));
  } catch {
    return null;
  }
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  if (bytes.length < 24 || !bytes.subarray(0, 8).equals(signature) || bytes.toString("latin1", 12, 16) !== "IHDR")
    return null;
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

test("scripts/run.sh starts the program with the sample portal", { timeout: deadline + 60_000 }, async () => {
  rmSync(home, { recursive: true, force: true });
  mkdirSync(home, { recursive: true });
  // A group of its own, so that the program and its browser are ended together.
  const child = spawn("scripts/run.sh", [], {
    cwd: repo,
    env: { ...process.env, QM_HOME: home },
    detached: true,
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  child.stderr.on("data", (chunk) => (output += chunk));
  let exit = null;
  child.on("exit", (code, signal) => (exit = { code, signal }));

  let stopped = true;
  try {
    const until = Date.now() + deadline;
    let tab = null;
    let size = null;
    while (Date.now() < until && exit === null) {
      tab = sampleTab(description());
      size = pictureSize();
      if (tab && size) break;
      await sleep(250);
    }
    assert.equal(exit, null, `scripts/run.sh ended early:\n${output}`);
    assert.ok(tab, `the description never showed the sample portal in the first tab:\n${output}`);
    assert.deepEqual(size, { width: 1360, height: 880 }, "the main window's picture");
    assert.match(output, /Quillmont is running with the sample portal/);
  } finally {
    stopped = await endGroup(child.pid);
  }
  assert.ok(stopped, "the program and its browser did not all end on SIGTERM");
});

// A person who runs the program waits for what it builds: the run command asks the build for the
// program alone, not for the tests and benchmarks beside it. A `cmake` of the test's own, first on
// the PATH, notes what it is asked and stops the script at the build.
test("scripts/run.sh builds the program alone", { timeout: 120_000 }, async () => {
  const bin = mkdtempSync(join(tmpdir(), "qm-run-build-"));
  const asked = join(bin, "asked.txt");
  try {
    writeFileSync(
      join(bin, "cmake"),
      `#!/bin/sh\nprintf '%s\\n' "$*" >> '${asked}'\ncase "$1" in --build) exit 3 ;; esac\nexit 0\n`,
      { mode: 0o755 },
    );
    const run = spawnSync("scripts/run.sh", [], {
      cwd: repo,
      env: { ...process.env, PATH: `${bin}:${process.env.PATH}`, QM_HOME: join(bin, "home") },
      encoding: "utf8",
    });
    assert.equal(run.status, 3, `the script did not stop at the build:\n${run.stdout}${run.stderr}`);
    const builds = readFileSync(asked, "utf8").split("\n").filter((line) => line.startsWith("--build"));
    assert.deepEqual(builds, ["--build --preset default --target quillmont"]);
  } finally {
    rmSync(bin, { recursive: true, force: true });
  }
});
