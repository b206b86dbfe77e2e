#!/usr/bin/env bash
# Only src/platform may speak to the operating system: a Windows build replaces that tree and nothing else.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
pattern='#include <(unistd\.h|fcntl\.h|spawn\.h|signal\.h|poll\.h|dirent\.h|pwd\.h|sys/[a-z_]+\.h|netinet/[a-z_]+\.h|arpa/[a-z_]+\.h|linux/[a-z_]+\.h)>'
found=$(grep -rEn "$pattern" "$root/src" --include='*.cpp' --include='*.h' | grep -v "^$root/src/platform/" || true)
if [[ -n "$found" ]]; then
  echo "Operating-system headers outside src/platform:"; echo "$found"; exit 1
fi
echo "boundaries ok"
