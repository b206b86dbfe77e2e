// The README's release steps, taken out of the README and followed in its order, as a newcomer
// follows them: the key made once in a home of the test's own, the release's version set in the
// project line, the configure and package commands run from the repository's folder, the
// manifest written with the command its signature names, the release tried on a local server,
// and the release before it installed and started. It updates itself to the new one.
//
// Two things stand in for what a test cannot do. The build: the commands run in a copy of the tree
// (links to its folders, and a CMakeLists.txt of its own, whose version the test sets), where
// the real cmake configures; a `cmake` first on the PATH answers a build with the program this
// build already made for the version that configure gave (the update test's programs, which take
// the release key and the download host's routing from the environment). And the machine's
// trust: the try's lines that change /etc/hosts and the system's certificates are read, not run;
// the installed program is given their name and certificate as its routing, and the key the
// configure line put into the build's settings.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { endGroup as endProcessGroup } from "./process_group.mjs";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const deadline = Number(process.env.QM_README_RELEASE_DEADLINE_MS ?? 240_000);
// The release before and the release after, as this build made them: old first, ':' between.
const programs = (
  process.env.QM_README_RELEASE_PROGRAMS ??
  ["0_1_10", "0_2_0"].map((v) => join(repo, "build", "default", "tests", `quillmont_update_test_${v}`)).join(":")
).split(":");

function sleep(ms) {
  return new Promise((done) => setTimeout(done, ms));
}

// The release section's fenced blocks, in their order, each with its language and its text
// without the list item's indent.
function releaseBlocks() {
  const readme = readFileSync(join(repo, "README.md"), "utf8");
  const start = readme.indexOf("To release an update");
  assert.ok(start >= 0, "the README has no release section");
  const blocks = [];
  const fence = /^( *)```(\w+)\n([\s\S]*?)^\1```$/gm;
  fence.lastIndex = start;
  for (let m; (m = fence.exec(readme)); ) {
    const indent = new RegExp(`^ {0,${m[1].length}}`, "gm");
    blocks.push({ lang: m[2], text: m[3].replace(indent, "") });
    if (m[2] === "json") break;
  }
  return blocks;
}

// The one block that `holds` marks, and its place among the others.
function block(blocks, lang, holds) {
  const found = blocks.map((b, at) => ({ ...b, at })).filter((b) => b.lang === lang && holds.test(b.text));
  assert.equal(found.length, 1, `the release section has ${found.length} ${lang} blocks matching ${holds}`);
  return found[0];
}

function run(command, options) {
  const ran = spawnSync("bash", ["-euo", "pipefail", "-c", command], { encoding: "utf8", ...options });
  assert.equal(ran.status, 0, `${command}\nended with ${ran.status ?? ran.signal}:\n${ran.stdout}${ran.stderr}`);
  return ran.stdout;
}

function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.on("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

// Every file below `root` by its relative path, with its bytes and whether it is executable.
function filesIn(root) {
  const files = {};
  const walk = (folder) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const path = join(folder, entry.name);
      if (entry.isDirectory()) walk(path);
      else files[relative(root, path)] = [readFileSync(path).toString("base64"), (statSync(path).mode & 0o111) !== 0];
    }
  };
  walk(root);
  return files;
}

async function endGroup(child) {
  if (child) await endProcessGroup(child.pid);
}

// A process in a group of its own, whose output the test reads as it comes.
function start(command, options) {
  const child = spawn("bash", ["-c", command], { ...options, detached: true, stdio: ["ignore", "pipe", "pipe"] });
  child.output = { out: "", err: "" };
  child.stdout.on("data", (chunk) => (child.output.out += chunk));
  child.stderr.on("data", (chunk) => (child.output.err += chunk));
  child.exit = null;
  child.on("exit", (code, signal) => (child.exit = { code, signal }));
  return child;
}

const shim = `#!/usr/bin/env node
// cmake as the release test runs it: the real one configures; a build is answered by the program
// already built for the version that configure gave.
const { readFileSync, writeFileSync } = require("node:fs");
const { spawnSync } = require("node:child_process");
const args = process.argv.slice(2);
if (args[0] !== "--build") {
  const real = spawnSync(process.env.QM_README_REAL_CMAKE, args, { stdio: "inherit" });
  process.exit(real.status ?? 1);
}
const settings = readFileSync("build/default/src/generated/build_settings.h", "utf8");
const version = /kVersion\\[\\] = "([^"]*)"/.exec(settings)[1];
const program = JSON.parse(process.env.QM_README_PROGRAMS)[version];
if (!program) {
  console.error("cmake (release test): no program of version " + version + " was built");
  process.exit(1);
}
writeFileSync("build/default/program-path.txt", program + "\\n");
`;

test("the README's release steps take an installed program to the new release", { timeout: 4 * deadline }, async (t) => {
  if (!programs.every((p) => existsSync(p))) {
    t.skip(`the update test's programs are not built: ${programs.join(", ")}`);
    return;
  }
  const versions = programs.map((p) => run(`"${p}" --version`).trim().replace(/^Quillmont /, ""));
  const byVersion = Object.fromEntries(versions.map((v, i) => [v, programs[i]]));
  const [oldVersion, newVersion] = versions;

  const blocks = releaseBlocks();
  const key = block(blocks, "sh", /minisign -G/);
  const project = block(blocks, "cmake", /^project\(/);
  const release = block(blocks, "sh", /scripts\/package\.sh/);
  const tryIt = block(blocks, "sh", /s_server/);
  const install = block(blocks, "sh", /unzip/);
  const manifest = block(blocks, "json", /"version"/);
  assert.deepEqual(
    [key, project, release, tryIt, install, manifest].map((b) => b.at),
    [0, 1, 2, 3, 4, 5],
    "the steps stand in the order a person takes them",
  );

  // The version line as the README shows it must be the top CMakeLists.txt's own, but for its version.
  const versionPattern = /\d+\.\d+\.\d+/;
  const exampleVersion = versionPattern.exec(project.text)[0];
  const lineFor = (version) => project.text.trim().replace(exampleVersion, version);
  const lists = readFileSync(join(repo, "CMakeLists.txt"), "utf8");
  const current = /^project\(.*$/m.exec(lists)?.[0] ?? "";
  assert.equal(current, lineFor(versionPattern.exec(current)?.[0]), "the README's project line is not the one in CMakeLists.txt");

  const scratch = mkdtempSync(join(tmpdir(), "qm-readme-release-"));
  let server = null;
  let program = null;
  try {
    // The person's checkout: the tree's own files, but a CMakeLists.txt to edit and no build yet.
    const tree = join(scratch, "repo");
    mkdirSync(tree);
    for (const name of readdirSync(repo))
      if (!["build", ".git", "CMakeLists.txt"].includes(name)) symlinkSync(join(repo, name), join(tree, name));
    cpSync(join(repo, "CMakeLists.txt"), join(tree, "CMakeLists.txt"));
    const entriesBefore = readdirSync(tree).sort();
    const home = join(scratch, "home");
    const bin = join(scratch, "bin");
    mkdirSync(home);
    mkdirSync(bin);
    writeFileSync(join(bin, "cmake"), shim, { mode: 0o755 });
    const env = {
      ...process.env,
      HOME: home,
      PATH: `${bin}:${process.env.PATH}`,
      QM_README_REAL_CMAKE: run("command -v cmake").trim(),
      QM_README_PROGRAMS: JSON.stringify(byVersion),
    };
    for (const name of ["http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"]) delete env[name];
    const inTree = { cwd: tree, env };
    const settings = () => readFileSync(join(tree, "build", "default", "src", "generated", "build_settings.h"), "utf8");
    const setting = (name) => new RegExp(`${name}\\[\\] = "([^"]*)"`).exec(settings())[1];

    run(key.text, inTree);
    const made = (version) => join(tree, "build", "package", `quillmont-${version}`);
    for (const version of [oldVersion, newVersion]) {
      writeFileSync(join(tree, "CMakeLists.txt"), lists.replace(current, lineFor(version)));
      run(release.text, inTree);
      assert.equal(setting("kVersion"), version);
      assert.ok(existsSync(`${made(version)}.zip.minisig`), `no package of ${version}`);
    }
    assert.deepEqual(readdirSync(tree).sort(), [...entriesBefore, "build"].sort(), "the steps left files in the source tree");

    // The manifest as the README writes it, its signature made by the command it names.
    const signature = /"the output of: ([^"]*)"/.exec(manifest.text);
    assert.ok(signature, "the manifest's signature does not say how it is made");
    const written = manifest.text
      .replace(signature[0], JSON.stringify(run(signature[1].replaceAll(exampleVersion, newVersion), inTree)))
      .replaceAll(exampleVersion, newVersion);
    const manifestFile = /Write the manifest as `([^`]+)`/.exec(readFileSync(join(repo, "README.md"), "utf8"));
    assert.ok(manifestFile, "the README does not say where the manifest is written");
    writeFileSync(join(tree, manifestFile[1]), written);

    // The try: every line as it stands, but for the two that change the machine, whose certificate
    // and host name the installed program is given instead, and the server's port.
    const port = await freePort();
    let caFile = null;
    let hosts = null;
    for (const line of tryIt.text.replaceAll(exampleVersion, newVersion).split("\n").filter((l) => l.trim())) {
      if (/update-ca-certificates/.test(line)) {
        caFile = /\bcp\s+(\S+)/.exec(line)[1].replace(/^~/, home);
      } else if (/\/etc\/hosts/.test(line)) {
        hosts = /echo\s+'(\S+)\s+(\S+)'/.exec(line);
      } else if (/s_server/.test(line)) {
        assert.match(line, / -accept 443 /);
        server = start(line.replace(" -accept 443 ", ` -accept ${port} `), inTree);
      } else {
        run(line, inTree);
      }
    }
    assert.ok(caFile && existsSync(caFile), "the try trusts no certificate it made");
    assert.ok(hosts, "the try puts no host name on loopback");
    assert.equal(hosts[2], setting("kDownloadHost"), "the try's host is not the build's download host");
    assert.ok(server, "the try starts no server");
    while (!server.output.out.includes("ACCEPT") && server.exit === null) await sleep(50);
    assert.equal(server.exit, null, `the server ended:\n${server.output.err}`);

    // The release before, installed and started as the README's first install does.
    const apps = join(scratch, "apps");
    mkdirSync(apps);
    cpSync(`${made(oldVersion)}.zip`, join(apps, `quillmont-${oldVersion}.zip`));
    program = start(`${install.text.trim().replaceAll(exampleVersion, oldVersion)} --fake-engine --hidden`, {
      cwd: apps,
      env: {
        ...env,
        QM_HOME: join(scratch, "program-home"),
        QM_TEST_RELEASE_PUBLIC_KEY: setting("kReleasePublicKey"),
        QM_TEST_DOWNLOAD_CONNECT_TO: `${hosts[2]}:443:${hosts[1]}:${port}`,
        QM_TEST_DOWNLOAD_CA_FILE: caFile,
      },
    });

    // It asks for the manifest and the package, and, started again as the new release, for the
    // manifest once more; or its log says why the update was not had.
    const asked = () => server.output.err.split("\n").filter((l) => l.startsWith("FILE:"));
    const expected = ["FILE:windows/latest.json", `FILE:windows/quillmont-${newVersion}.zip`, "FILE:windows/latest.json"];
    const log = () => {
      try {
        return readFileSync(join(scratch, "program-home", ".local", "share", "com.quillmont.desktop", "quillmont.log"), "utf8");
      } catch {
        return "";
      }
    };
    const until = Date.now() + deadline;
    while (asked().length < expected.length && !log().includes(`the update to ${newVersion} was not`) && program.exit === null && Date.now() < until)
      await sleep(100);
    assert.deepEqual(asked(), expected, `the server's output:\n${server.output.err}\nthe program's:\n${program.output.err}${log()}`);
    assert.equal(program.exit, null, `the program ended:\n${program.output.err}${log()}`);
    const installed = join(apps, `quillmont-${oldVersion}`);
    assert.deepEqual(filesIn(installed), filesIn(made(newVersion)), "the install folder is the new package's");
    assert.equal(run(`"${join(installed, "quillmont")}" --version`).trim(), `Quillmont ${newVersion}`);
  } finally {
    await endGroup(program);
    await endGroup(server);
    rmSync(scratch, { recursive: true, force: true });
  }
});
