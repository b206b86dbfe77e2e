#!/usr/bin/env bash
# Installs everything the build, the program and the tests need on Debian 12.
# Safe to run again: it installs only what is missing or out of date.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config
  clang-16 libclang-rt-16-dev         # libFuzzer targets under fuzz/
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libicu-dev libbrotli-dev brotli
  libcurl4-openssl-dev libssl-dev libsodium-dev libzip-dev libspng-dev zlib1g-dev
  libpng-dev                          # only the reference bench/picture_decode_bench measures libspng against
  chromium                            # the engine behind every web view
  minisign hyperfine
  zip unzip                           # scripts/package.sh makes the update package; the self-update test unpacks it
  ffmpeg                              # the recording tests decode the saved file
)
# This machine image ships Node.js 20 with its own npm; Debian's npm conflicts with it.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci empties node_modules before it installs, every time. npm records the tree it installed
# in node_modules/.package-lock.json: when that is the lock file's tree (its optional packages
# for other systems aside), there is nothing to do, and a second run leaves node_modules alone.
npm_tree_current() {
  node -e '
    const fs = require("fs");
    const packages = (file) => JSON.parse(fs.readFileSync(file, "utf8")).packages || {};
    const locked = packages(process.argv[1]);
    const installed = packages(process.argv[2]);
    delete locked[""];
    const same = (a, b) => a && b && a.version === b.version && a.integrity === b.integrity;
    const current = Object.entries(locked).every(([name, p]) => p.optional ? !installed[name] || same(p, installed[name]) : same(p, installed[name]))
      && Object.keys(installed).every((name) => name in locked);
    process.exit(current ? 0 : 1);
  ' "$here/package-lock.json" "$here/node_modules/.package-lock.json" 2>/dev/null
}
if [[ -f "$here/package-lock.json" ]] && ! npm_tree_current; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
fi
