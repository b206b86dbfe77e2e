#!/usr/bin/env bash
# The include check must pass on the tree as it is and fail on each kind of upward arrow: every
# case copies src/ into a scratch folder, adds one bad line and expects the check to name it.
set -euo pipefail
repo=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
check="$repo/scripts/check-includes.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# file | line appended | what the check must say
cases=(
  'src/platform/app/app.cpp|#include "tabs/tabs.h"|the platform layer includes the module tabs'
  'src/tabs/tabs.cpp|#include "main/run_app.h"|module tabs includes the composition root'
  'src/main/alerts/alerts.cpp|#include "main/dispatch.h"|module alerts includes the composition root'
  'src/main/shared/settings.cpp|#include "tabs/tabs.h"|module shared does not declare tabs'
  'src/tabs/tabs.h|#include "kit/kit.h"|module tabs does not declare kit'
  'src/main/shared/CMakeLists.txt|qm_module(extra LAYER shared DEPENDS tabs)|module extra (shared) depends on tabs (feature), a higher layer'
)

failed=0
if ! "$check" "$repo" >"$scratch/out" 2>&1; then
  echo "the check fails on the tree itself:"; cat "$scratch/out"; failed=1
fi
for entry in "${cases[@]}"; do
  IFS='|' read -r file line expected <<<"$entry"
  rm -rf "$scratch/tree" && mkdir "$scratch/tree" && cp -r "$repo/src" "$scratch/tree/src"
  if [[ $file == */CMakeLists.txt ]]; then
    # A declaration: a new module folder beside the file's.
    mkdir -p "$scratch/tree/${file%/CMakeLists.txt}/extra"
    printf '%s\n' "$line" >"$scratch/tree/${file%/CMakeLists.txt}/extra/CMakeLists.txt"
  else
    printf '\n%s\n' "$line" >>"$scratch/tree/$file"
  fi
  if "$check" "$scratch/tree" >"$scratch/out" 2>&1; then
    echo "FAIL: $file + $line: the check passed"; failed=1
  elif ! grep -qF -- "$expected" "$scratch/out"; then
    echo "FAIL: $file + $line: expected \"$expected\", got:"; cat "$scratch/out"; failed=1
  else
    echo "ok: $file + $line"
  fi
done
exit $failed
