// Builds the scripts the program injects into web pages: each entry module with the
// phone-number library, as one self-contained function-scoped script.
//   node tools/bundle_scripts.mjs <entry module> <output file>
// The build runs it for each qm_page_script of an .mjs file; tests and benchmarks import `bundle`
// to build the same text in memory by the script's name.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
export const ENTRIES = {
  reader: path.join(ROOT, "src/side/reader/entry.mjs"),
  numbers: path.join(ROOT, "src/numbers/script/entry.mjs"),
};

// The phone library's metadata (about 80 KB) as a JSON text, parsed the first time the library
// reads it. As the object literal the library ships, it is parsed and built while the script
// starts, in the page's thread, before the first slice and on pages without a single number; a
// string is only scanned then, and JSON.parse builds the same object faster than a literal.
const lazyPhoneMetadata = {
  name: "lazy-phone-metadata",
  setup(build) {
    build.onLoad({ filter: /libphonenumber-js[\\/]metadata\.min\.json\.js$/ }, (args) => {
      const json = readFileSync(path.join(path.dirname(args.path), "metadata.min.json"), "utf8");
      const keys = Object.keys(JSON.parse(json));
      // Every key reads the whole text once and then stays a plain property.
      const contents = `const text = ${JSON.stringify(JSON.stringify(JSON.parse(json)))};
const keys = ${JSON.stringify(keys)};
const metadata = {};
const load = () => {
  const whole = JSON.parse(text);
  for (const key of keys) Object.defineProperty(metadata, key, { value: whole[key], writable: true, enumerable: true, configurable: true });
};
for (const key of keys) {
  Object.defineProperty(metadata, key, { enumerable: true, configurable: true, get() { load(); return metadata[key]; } });
}
export default metadata;
`;
      return { contents, loader: "js" };
    });
  },
};

const OPTIONS = { bundle: true, format: "iife", minify: true, target: "chrome120", write: false, legalComments: "none", charset: "utf8", absWorkingDir: ROOT,
  plugins: [lazyPhoneMetadata] };

async function build(options) {
  const esbuild = createRequire(path.join(ROOT, "package.json"))("esbuild");
  const result = await esbuild.build({ ...OPTIONS, ...options });
  return result.outputFiles[0].text;
}

export async function bundle(name) {
  const entry = ENTRIES[name];
  if (!entry) throw new Error(`no page script named ${name}`);
  return bundleEntry(entry);
}

function bundleEntry(entry) {
  return build({ entryPoints: [path.resolve(entry)] });
}

// Tests: a module given as text (its imports relative to the repository) built the same way.
export async function bundleSource(source) {
  return build({ stdin: { contents: source, resolveDir: ROOT, loader: "js" } });
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [entry, output] = process.argv.slice(2);
  if (!entry || !output) {
    console.error("usage: node tools/bundle_scripts.mjs <entry module> <output file>");
    process.exit(2);
  }
  const text = await bundleEntry(entry);
  // Ninja makes an output's folder before it runs the command; a makefile generator does not.
  mkdirSync(path.dirname(path.resolve(output)), { recursive: true });
  writeFileSync(output, text);
}
