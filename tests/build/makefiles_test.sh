#!/usr/bin/env bash
# A tree configured with CMake's default generator (Unix Makefiles), as `cmake -S . -B build`
# does, makes every file the build generates: the page scripts and their bundles, the built-in
# pages, the icons and badges, the access rules. Ninja makes an output's folder by itself and make
# does not, so only a build under make shows a command writing into a folder nobody made.
# Only the generated files and the program that makes them are built (qm_generated_sources): they
# are where the generators differ, and compiling the whole tree once more would add minutes to the
# suite while showing nothing more of that.
set -euo pipefail
repo=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake -S "$repo" -B "$scratch" -G "Unix Makefiles" -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF >/dev/null
cmake --build "$scratch" --target qm_generated_sources -j 2
