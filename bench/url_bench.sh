#!/usr/bin/env bash
# Builds and runs the C++ URL benchmark and Node's built-in URL over the same inputs, then prints
# both throughputs and their ratio. Goal: ours at least half of Node's.
# BUILD_DIR picks a configured build tree (default: the `default` preset's, built here if needed).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build/default}"
seconds="${SECONDS_PER_RUN:-3}"
# The test suite's short run (QM_BENCH_SHORT=1): each side once, to show it still works.
if [[ -n ${QM_BENCH_SHORT:-} && ${QM_BENCH_SHORT} != 0 ]]; then
    seconds="${SECONDS_PER_RUN:-0.05}"
fi

if [[ -z "${BUILD_DIR:-}" ]]; then
    (cd "$root" && cmake --preset default >/dev/null && cmake --build --preset default --target url_bench)
fi

ours_json="$("$build_dir/bench/url_bench" --benchmark_format=json --benchmark_min_time="${seconds}" 2>/dev/null \
    || "$build_dir/url_bench" --benchmark_format=json --benchmark_min_time="${seconds}")"
node_json="$(node "$root/bench/url_bench_node.mjs" "$seconds")"

OURS="$ours_json" NODE="$node_json" node -e '
const ours = JSON.parse(process.env.OURS).benchmarks[0];
const node = JSON.parse(process.env.NODE);
const fmt = (x) => (x / 1e6).toFixed(3) + " M URLs/s";
console.log(`inputs per pass: ours ${ours.inputs}, node ${node.inputs}`);
console.log(`quillmont parse_url: ${fmt(ours.items_per_second)}`);
console.log(`node ${process.version} URL: ${fmt(node.items_per_second)}`);
console.log(`ratio (ours / node): ${(ours.items_per_second / node.items_per_second).toFixed(2)}`);
'
