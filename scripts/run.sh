#!/usr/bin/env bash
# Installs what the program needs, builds it and starts it with the sample portal, so the
# program can be seen working without the real portal. Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh default
export QM_HOME=${QM_HOME:-$PWD/build/sample-home}
exec build/default/src/quillmont --serve-portal=tests/fixtures/portal "$@"
