#!/usr/bin/env bash
# Builds the libFuzzer targets (in the `asan` preset, beside the sanitized unit tests) and runs
# each for the given number of seconds (default 60). A target runs on one core, so as many run side
# by side as there are cores (QM_FUZZ_JOBS to choose): each still has its full time on a core of
# its own, and the reports follow in the targets' order.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=${QM_FUZZ_JOBS:-$(nproc)}
scripts/build.sh asan fuzz_targets
shopt -s nullglob
logs=build/asan/fuzz-logs
rm -rf "$logs"
mkdir -p "$logs"
names=()
running=0
for target in build/asan/fuzz/fuzz_*; do
  [[ -x "$target" ]] || continue
  name=$(basename "$target")
  corpus=build/asan/corpus/$name
  mkdir -p "$corpus"
  seeds=()
  [[ -d fuzz/seeds/${name#fuzz_} ]] && seeds=(fuzz/seeds/${name#fuzz_})
  if ((running >= jobs)); then
    wait -n || true  # each run's status is in its own file
    running=$((running - 1))
  fi
  {
    status=0
    "$target" -max_total_time="$seconds" -print_final_stats=0 "$corpus" "${seeds[@]}" >"$logs/$name.log" 2>&1 || status=$?
    echo "$status" >"$logs/$name.status"
  } &
  running=$((running + 1))
  names+=("$name")
done
wait
failed=0
for name in "${names[@]}"; do
  echo "== $name for ${seconds}s"
  status=$(cat "$logs/$name.status" 2>/dev/null || echo "no status")
  if [[ $status == 0 ]]; then
    tail -n 3 "$logs/$name.log"
  else
    # A crash's report (the input, the sanitizer's stack) comes before libFuzzer's last lines.
    tail -n 60 "$logs/$name.log"
    echo "$name failed (status $status); its whole output is in $logs/$name.log"
    failed=1
  fi
done
exit $failed
