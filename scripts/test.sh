#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test: the unit, page and browser tests in
# the optimised build, a short run of every fuzz target, and the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer (last, so the run ends with ctest's summary).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

scripts/build.sh default
ctest --preset default -j "$jobs"

scripts/fuzz.sh 20

# Only the unit tests run under the sanitizers, so only their executable is built there.
scripts/build.sh asan unit_tests
ctest --preset asan -j "$jobs" -L unit
