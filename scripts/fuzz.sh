#!/usr/bin/env bash
# Builds the libFuzzer targets (in the `asan` preset, beside the sanitized unit tests) and runs
# each for the given number of seconds (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/build.sh asan fuzz_targets
shopt -s nullglob
for target in build/asan/fuzz/fuzz_*; do
  [[ -x "$target" ]] || continue
  name=$(basename "$target")
  corpus=build/asan/corpus/$name
  mkdir -p "$corpus"
  seeds=()
  [[ -d fuzz/seeds/${name#fuzz_} ]] && seeds=(fuzz/seeds/${name#fuzz_})
  echo "== $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -print_final_stats=0 "$corpus" "${seeds[@]}" 2>&1 | tail -n 3
done
