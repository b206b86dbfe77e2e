#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test: the unit, page and browser tests in
# the optimised build; then one sanitized build (clang, ASan and UBSan) for both a short run of
# every fuzz target and the unit tests again (last, so the run ends with ctest's summary).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

# A CI run (CI=true) starts from a fresh clone and never runs the benchmarks, so its build leaves
# them out; the setting stays in that build's cache, and the README's run among the tests then finds
# nothing left to build. A person's own build keeps them.
if [[ ${CI:-} == true ]]; then
  cmake --preset default -DQM_BUILD_BENCH=OFF >/dev/null
fi
scripts/build.sh default
ctest --preset default -j "$jobs"

# Only the unit tests and the fuzz targets run under the sanitizers, so only they are built there.
scripts/build.sh asan unit_tests fuzz_targets
scripts/fuzz.sh 20
ctest --preset asan -j "$jobs" -L unit
