#!/usr/bin/env bash
# The include and boundary checks must pass on the tree as it is and fail on each way round the
# module graph and the layers' header lists: every case copies the tree into a scratch folder,
# makes one change and expects the check to name it. The checks judge what the compiler resolves,
# so the copy is judged with the flags of a configured build (the second argument).
set -euo pipefail
repo=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
build=${2:-$repo/build/default}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# check | how | file | line | what the check must say
#   check: includes (check-includes.sh) or boundaries (check-boundaries.sh)
#   append: the line is added at the end of the file; new: the file is made holding only the line;
#   declare: a module folder "extra" beside the file is declared by the line; replace: the file's
#   module declaration is replaced by the line. The line is written with printf's %b: "\n" starts
#   a new line.
cases=(
  'includes|append|src/platform/app/app.cpp|#include "tabs/tabs.h"|the platform layer includes the module tabs'
  'includes|append|src/tabs/tabs.cpp|#include "main/run_app.h"|module tabs includes the composition root'
  'includes|append|src/tabs/tabs.cpp|#include "../main/run_app.h"|module tabs includes the composition root'
  'includes|append|src/tabs/tabs.cpp|#include "tabs/../kit/kit.h"|module tabs does not declare kit'
  'includes|append|src/tools/handover.cpp|#include <main/dispatch.h>|module tools includes the composition root'
  'includes|new|src/tabs/extra.hpp|#include "main/run_app.h"|module tabs includes the composition root'
  'includes|append|src/alerts/alerts.cpp|#include "main/dispatch.h"|module alerts includes the composition root'
  'includes|append|src/shared/settings.cpp|#include "tabs/tabs.h"|module shared does not declare tabs'
  'includes|append|src/tabs/tabs.h|#include "kit/kit.h"|module tabs does not declare kit'
  'includes|declare|src/shared/CMakeLists.txt|qm_module(extra LAYER shared DEPENDS tabs)|module extra (shared) depends on tabs (feature), a higher layer'
  'includes|replace|src/cdp/CMakeLists.txt|qm_module(cdp LAYER feature DEPENDS shared tabs)|modules depend on each other in a circle'
  'includes|append|src/kit/commands.cpp|#include "tests/unit/support/scratch.h"|the program includes the test side'
  'includes|append|tests/unit/app_test.cpp|#include "main/no_such_header.h"|which is no file of the project'
  'includes|append|bench/bar_bench.cpp|#include "../src/tabs/tabs.cpp"|the test side includes a source file'
  # The same include of the root, spelled so that only the preprocessor reads it as one.
  'includes|append|src/tabs/tabs.cpp|#include \\\n  "main/run_app.h"|module tabs includes the composition root'
  'includes|append|src/tabs/tabs.cpp|#include_next "main/run_app.h"|module tabs includes the composition root'
  'includes|append|src/tabs/tabs.cpp|#define QM_ROOT_HEADER "main/run_app.h"\n#include QM_ROOT_HEADER|module tabs includes the composition root'
  'includes|append|src/tabs/tabs.cpp|/**/#include "main/run_app.h"|module tabs includes the composition root'
  'includes|append|src/tabs/tabs.cpp|%:include "main/run_app.h"|module tabs includes the composition root'
  'boundaries|append|src/tabs/tabs.cpp|#include <pthread.h>|includes <pthread.h>'
  'boundaries|append|src/tabs/tabs.cpp|#include <netdb.h>|includes <netdb.h>'
  'boundaries|append|src/tabs/tabs.cpp|#include <dlfcn.h>|includes <dlfcn.h>'
  'boundaries|append|src/tabs/tabs.cpp|#include "unistd.h"|includes "unistd.h"'
  'boundaries|new|src/tabs/extra.hpp|#include <sys/socket.h>|includes <sys/socket.h>'
  'boundaries|append|src/platform/app/app.cpp|#include <dlfcn.h>|includes <dlfcn.h>'
)

failed=0
for check in includes boundaries; do
  if ! "$repo/scripts/check-$check.sh" "$repo" "$build" >"$scratch/out" 2>&1; then
    echo "the $check check fails on the tree itself:"; cat "$scratch/out"; failed=1
  fi
done
# One copy of the folders the check reads; each case changes one file in it and puts it back.
tree="$scratch/tree"
mkdir "$tree"
for part in src tests bench fuzz; do cp -r "$repo/$part" "$tree/$part"; done
rm -rf "$tree/tests/fixtures" "$tree/tests/data" "$tree/fuzz/seeds"
for entry in "${cases[@]}"; do
  IFS='|' read -r check how file line expected <<<"$entry"
  undo=()
  case "$how" in
    append | replace)
      cp "$tree/$file" "$scratch/saved"
      undo=(cp "$scratch/saved" "$tree/$file")
      if [[ $how == replace ]]; then
        sed -i -E '/qm_module\(/,/\)/d' "$tree/$file"
        printf '%b\n' "$line" >>"$tree/$file"
      else
        printf '\n%b\n' "$line" >>"$tree/$file"
      fi ;;
    new)
      printf '%b\n' "$line" >"$tree/$file"
      undo=(rm -f "$tree/$file") ;;
    declare)
      mkdir -p "$tree/${file%/CMakeLists.txt}/extra"
      printf '%b\n' "$line" >"$tree/${file%/CMakeLists.txt}/extra/CMakeLists.txt"
      undo=(rm -rf "$tree/${file%/CMakeLists.txt}/extra") ;;
  esac
  if "$repo/scripts/check-$check.sh" "$tree" "$build" >"$scratch/out" 2>&1; then
    echo "FAIL: $check $how $file: $line: the check passed"; failed=1
  elif ! grep -qF -- "$expected" "$scratch/out"; then
    echo "FAIL: $check $how $file: $line: expected \"$expected\", got:"; cat "$scratch/out"; failed=1
  else
    echo "ok: $check $how $file: $line"
  fi
  "${undo[@]}"
done
exit $failed
