#!/usr/bin/env bash
# The include check must pass on the tree as it is and fail on each way round the module graph:
# every case copies the tree into a scratch folder, makes one change and expects the check to name
# it.
set -euo pipefail
repo=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
check="$repo/scripts/check-includes.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# how | file | line | what the check must say
#   append: the line is added at the end of the file; new: the file is made holding only the line;
#   declare: a module folder "extra" beside the file is declared by the line; replace: the file's
#   module declaration is replaced by the line.
cases=(
  'append|src/platform/app/app.cpp|#include "tabs/tabs.h"|the platform layer includes the module tabs'
  'append|src/tabs/tabs.cpp|#include "main/run_app.h"|module tabs includes the composition root'
  'append|src/tabs/tabs.cpp|#include "../main/run_app.h"|module tabs includes the composition root'
  'append|src/tabs/tabs.cpp|#include "tabs/../kit/kit.h"|module tabs does not declare kit'
  'append|src/tools/handover.cpp|#include <main/dispatch.h>|module tools includes the composition root'
  'new|src/tabs/extra.hpp|#include "main/run_app.h"|module tabs includes the composition root'
  'append|src/alerts/alerts.cpp|#include "main/dispatch.h"|module alerts includes the composition root'
  'append|src/shared/settings.cpp|#include "tabs/tabs.h"|module shared does not declare tabs'
  'append|src/tabs/tabs.h|#include "kit/kit.h"|module tabs does not declare kit'
  'declare|src/shared/CMakeLists.txt|qm_module(extra LAYER shared DEPENDS tabs)|module extra (shared) depends on tabs (feature), a higher layer'
  'replace|src/cdp/CMakeLists.txt|qm_module(cdp LAYER feature DEPENDS shared tabs)|modules depend on each other in a circle'
  'append|src/kit/commands.cpp|#include "tests/unit/support/scratch.h"|the program includes the test side'
  'append|tests/unit/app_test.cpp|#include "main/no_such_header.h"|which is no file of the project'
  'append|bench/bar_bench.cpp|#include "../src/tabs/tabs.cpp"|the test side includes a source file'
)

failed=0
if ! "$check" "$repo" >"$scratch/out" 2>&1; then
  echo "the check fails on the tree itself:"; cat "$scratch/out"; failed=1
fi
# One copy of the folders the check reads; each case changes one file in it and puts it back.
tree="$scratch/tree"
mkdir "$tree"
for part in src tests bench fuzz; do cp -r "$repo/$part" "$tree/$part"; done
rm -rf "$tree/tests/fixtures" "$tree/tests/data" "$tree/fuzz/seeds"
for entry in "${cases[@]}"; do
  IFS='|' read -r how file line expected <<<"$entry"
  undo=()
  case "$how" in
    append | replace)
      cp "$tree/$file" "$scratch/saved"
      undo=(cp "$scratch/saved" "$tree/$file")
      if [[ $how == replace ]]; then
        sed -i -E '/qm_module\(/,/\)/d' "$tree/$file"
        printf '%s\n' "$line" >>"$tree/$file"
      else
        printf '\n%s\n' "$line" >>"$tree/$file"
      fi ;;
    new)
      printf '%s\n' "$line" >"$tree/$file"
      undo=(rm -f "$tree/$file") ;;
    declare)
      mkdir -p "$tree/${file%/CMakeLists.txt}/extra"
      printf '%s\n' "$line" >"$tree/${file%/CMakeLists.txt}/extra/CMakeLists.txt"
      undo=(rm -rf "$tree/${file%/CMakeLists.txt}/extra") ;;
  esac
  if "$check" "$tree" >"$scratch/out" 2>&1; then
    echo "FAIL: $how $file: $line: the check passed"; failed=1
  elif ! grep -qF -- "$expected" "$scratch/out"; then
    echo "FAIL: $how $file: $line: expected \"$expected\", got:"; cat "$scratch/out"; failed=1
  else
    echo "ok: $how $file: $line"
  fi
  "${undo[@]}"
done
exit $failed
