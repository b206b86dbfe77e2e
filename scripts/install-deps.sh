#!/usr/bin/env bash
# Installs everything the build, the program and the tests need on Debian 12.
# Safe to run again: apt-get and npm ci skip what is already there.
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

if [[ -f "$here/package-lock.json" ]]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
fi
