// Node's built-in URL over the same inputs as bench/url_bench.cpp; prints URLs per second.
// Usage: node bench/url_bench_node.mjs [seconds]
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const inputs = [];
for (const entry of JSON.parse(readFileSync(join(root, 'tests/data/url/urltestdata.json'), 'utf8'))) {
  if (typeof entry === 'string' || entry.failure) continue;
  inputs.push([entry.input, entry.base ?? undefined]);
}
const templates = readFileSync(join(root, 'bench/url_inputs.txt'), 'utf8').split('\n').filter((l) => l !== '');
for (let n = 0; n < 50; n++)
  for (const line of templates) inputs.push([line.replaceAll('{n}', String(n)), undefined]);

const seconds = Number(process.argv[2] ?? 3);
let sink = 0;
const pass = () => {
  for (const [input, base] of inputs) sink += new URL(input, base).href.length;
};
for (let i = 0; i < 20; i++) pass(); // warm up the JIT
let passes = 0;
const start = process.hrtime.bigint();
let elapsed = 0;
do {
  pass();
  passes++;
  elapsed = Number(process.hrtime.bigint() - start) / 1e9;
} while (elapsed < seconds);
const perSecond = (passes * inputs.length) / elapsed;
console.log(JSON.stringify({ inputs: inputs.length, passes, seconds: elapsed, items_per_second: perSecond, sink }));
