#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test: the unit, page and browser tests and
# one short run of every benchmark in the optimised build; then one sanitized build (clang, ASan
# and UBSan) for both a short run of every fuzz target and the unit tests again (last, so the run
# ends with ctest's summary).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

# Every benchmark runs once, short, among the tests (label `bench`), so the build has them whatever
# an earlier configure of this tree chose.
cmake --preset default -DQM_BUILD_BENCH=ON >/dev/null
scripts/build.sh default

# Only the unit tests and the fuzz targets run under the sanitizers, so only they are built there.
# The browser, page and bench tests run one at a time and leave much of a core idle for most of
# the test run, so the sanitized build runs beside them at the scheduler's idle priority: it has
# only the time the tests leave, and a test that wakes takes its core back at once. It gets a
# process group of its own (job control, for this one start), so that an ending run takes its
# compilers with it; not a session of its own, which would give it a scheduling group of its own
# too and, with that, half the cores whatever its priority.
sanitized_log=build/asan-build.log
set -m
chrt --idle 0 scripts/build.sh asan unit_tests fuzz_targets </dev/null >"$sanitized_log" 2>&1 &
sanitized_build=$!
set +m
trap 'kill -- -"$sanitized_build" 2>/dev/null || true' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

ctest --preset default -j "$jobs"

if ! wait "$sanitized_build"; then
  tail -n 60 "$sanitized_log"
  echo "the sanitized build failed; its whole output is in $sanitized_log"
  exit 1
fi
trap - EXIT
scripts/fuzz.sh 20
ctest --preset asan -j "$jobs" -L unit
