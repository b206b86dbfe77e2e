// The numbers script as the program injects it (the boot part filled in), for the benches.
// `root` and `make` let a bench build another checkout's script beside this one.
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { bundle } from "../tools/bundle_scripts.mjs";

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

export async function numbersScript({ root = ROOT, make = bundle, stopEvent = "quillmont-numbers-off-bench" } = {}) {
  const values = ["[]", "__quillmontNumbers", "true", JSON.stringify(readFileSync(path.join(root, "src/numbers/numbers.css"), "utf8").trim()),
    await make("numbers"), stopEvent];
  const markers = ["__QM_OWN_DOMAINS__", "__QM_BINDING__", "__QM_HINT_SEEN__", "__QM_STYLE__", "__QM_BUNDLE__", "__QM_STOP_EVENT__"];
  const pattern = readFileSync(path.join(root, "src/numbers/boot.js"), "utf8");
  let out = "";
  let from = 0;
  markers.forEach((marker, i) => {
    const at = pattern.indexOf(marker, from);
    out += pattern.slice(from, at) + values[i];
    from = at + marker.length;
  });
  return out + pattern.slice(from);
}

// With NUMBERS_BASELINE=<another checkout>: that checkout's script, else null.
export async function baselineNumbersScript() {
  if (!process.env.NUMBERS_BASELINE) return null;
  const root = path.resolve(process.env.NUMBERS_BASELINE);
  const { bundle: make } = await import(new URL(`file://${path.join(root, "tools/bundle_scripts.mjs")}`).href);
  return numbersScript({ root, make });
}
