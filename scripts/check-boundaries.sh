#!/usr/bin/env bash
# Only src/platform may speak to the operating system: a Windows build replaces that tree and nothing else.
#
# Every header from outside the tree that a file of src/ reaches, as the compiler resolves it (see
# include-graph.sh: a quoted name, a macro or a .hpp file is judged like any other include), must
# be on its layer's list below: the modules may use the C++ standard library and the libraries
# they use today; the platform layer also the operating system's headers it needs. A header on no
# list is refused, so that a new one is a decision written here, not an accident.
#
# Usage: check-boundaries.sh [root] [build folder]: see include-graph.sh.
set -euo pipefail
scripts=$(cd "$(dirname "$0")" && pwd)
root=$(cd "${1:-$scripts/..}" && pwd)
graph=$("$scripts/include-graph.sh" "$root" ${2:+"$2"})

# The C++ standard library, with the C library as C++ has it (<cstdio>, not <stdio.h>).
standard='algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat charconv
chrono cinttypes climits clocale cmath codecvt compare complex concepts condition_variable coroutine
csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype deque
exception execution expected filesystem format forward_list fstream functional future
initializer_list iomanip ios iosfwd iostream istream iterator latch limits list locale map
memory memory_resource mutex new numbers numeric optional ostream print queue random ranges ratio
regex scoped_allocator semaphore set shared_mutex source_location span spanstream sstream stack
stacktrace stdexcept stop_token streambuf string string_view syncstream system_error thread tuple
type_traits typeindex typeinfo unordered_map unordered_set utility valarray variant vector version'
# The libraries the modules use.
libraries='nlohmann/json.hpp nlohmann/detail/input/json_sax.hpp'
# What the platform layer adds: the operating system, and the libraries it wraps for the modules.
platform='arpa/inet.h fcntl.h netinet/in.h poll.h pthread.h signal.h spawn.h sys/file.h sys/random.h
sys/socket.h sys/stat.h sys/un.h sys/wait.h unistd.h
brotli/decode.h curl/curl.h sodium.h spng.h zip.h unicode/normalizer2.h unicode/stringpiece.h
unicode/ucasemap.h unicode/uidna.h unicode/unistr.h unicode/utypes.h'

found=$(awk -F'\t' -v modules="$standard $libraries" -v platform="$platform" '
  BEGIN {
    n = split(modules, list, /[ \n]+/); for (i = 1; i <= n; i++) module_list[list[i]] = 1
    n = split(platform, list, /[ \n]+/); for (i = 1; i <= n; i++) platform_list[list[i]] = 1
  }
  # Headers outside the tree, included from src/.
  $1 ~ /^src\// && $4 ~ /^\// {
    header = substr($3, 2, length($3) - 2)
    if (header in module_list || ($1 ~ /^src\/platform\// && header in platform_list)) next
    print "  " $1 ":" $2 " includes " $3 (header in platform_list ? ", which only src/platform may use" : ", which no layer lists")
  }' <<<"$graph" | sort -u)
if [[ -n "$found" ]]; then
  echo "Headers from outside the tree against the layers' lists:"; echo "$found"; exit 1
fi
echo "boundaries ok"
