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
ctest --preset default -j "$jobs"

# Only the unit tests and the fuzz targets run under the sanitizers, so only they are built there.
scripts/build.sh asan unit_tests fuzz_targets
scripts/fuzz.sh 20
ctest --preset asan -j "$jobs" -L unit
