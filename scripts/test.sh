#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test: the unit and browser tests in the
# optimised build, the unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
# and a short run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

scripts/build.sh default
ctest --preset default -j "$jobs"

scripts/build.sh asan
ctest --preset asan -j "$jobs" -L unit

scripts/fuzz.sh 20
