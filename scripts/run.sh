#!/usr/bin/env bash
# Installs what the program needs, builds it and starts it with the sample portal, so the
# program can be seen working without the real portal. Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# The program alone: the tests and benchmarks are for scripts/test.sh, and building them first
# kept a person waiting minutes for the window.
scripts/build.sh default quillmont
export QM_HOME=${QM_HOME:-$PWD/build/sample-home}
mkdir -p "$QM_HOME"
echo "Quillmont is running with the sample portal. This build has no screen:"
echo "  what the main window shows:   $QM_HOME/main-window.png (redrawn every 2 s)"
echo "  windows, tray menu, toasts:   $QM_HOME/program.json"
echo "Stop it with Ctrl+C."
program=$(<build/default/program-path.txt)  # written by the build: where it put the program
exec "$program" --serve-portal=tests/fixtures/portal \
  --describe-to="$QM_HOME/program.json" --picture-to="$QM_HOME/main-window.png" "$@"
