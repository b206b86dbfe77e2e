#!/usr/bin/env bash
# Includes run one way: the composition root (src/main) -> feature modules -> shared pieces ->
# src/platform. Each module folder declares itself and what it may include with one
# `qm_module(<name> LAYER <root|feature|shared> DEPENDS ...)` line in its CMakeLists.txt
# (cmake/QmModule.cmake); this check reads those lines and fails on any include they do not allow:
# the platform including a module, anything including the root, a shared piece including a
# feature, a module including another module it does not declare, modules of one layer depending
# on each other in a circle.
#
# An include is judged by the file it reaches, not by how it is spelled: a quoted include is
# resolved as the compiler does (beside the including file first, then from src/), "../" steps are
# followed, and an angle-bracket include whose first folder is one of src/'s is the project's too.
# Every C and C++ source and header counts, whatever its extension.
#
# The test side (tests/, bench/, fuzz/) sits above the root: it may include any header of the
# program and of the test side, but never a source file, and nothing in src/ may include it. An
# include that looks like the project's but reaches no file is refused everywhere, so that a
# misspelt or moved header cannot slip past the check.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
src="$root/src"
cd "$root"

declare -A layer deps
folders=()
while IFS= read -r file; do
  folder=${file#src/}
  folder=${folder%/CMakeLists.txt}
  call=$(tr '\n' ' ' <"$file" | grep -oE 'qm_module\([^)]*\)' | head -n 1 || true)
  [[ -n "$call" ]] || continue
  read -r -a words <<<"$(sed -E 's/^qm_module\(//; s/\)$//' <<<"$call")"
  name=${words[0]}
  mode="" l="" d=" "
  for word in "${words[@]:1}"; do
    case "$word" in
      LAYER | DEPENDS) mode=$word ;;
      *) if [[ $mode == LAYER ]]; then l=$word; else d+="$word "; fi ;;
    esac
  done
  layer[$name]=$l
  deps[$name]=$d
  folders+=("$folder=$name")
done < <(find src -mindepth 2 -name CMakeLists.txt -not -path "src/platform/*" | sort)

declare -A rank=([root]=3 [feature]=2 [shared]=1)

problems=()
for name in "${!layer[@]}"; do
  for dep in ${deps[$name]}; do
    if [[ -z "${layer[$dep]:-}" ]]; then
      problems+=("module $name depends on $dep, which no folder declares")
    elif [[ ${layer[$dep]} == root ]]; then
      problems+=("module $name depends on the composition root")
    elif ((${rank[${layer[$dep]}]:-0} > ${rank[${layer[$name]}]:-0})); then
      problems+=("module $name (${layer[$name]}) depends on $dep (${layer[$dep]}), a higher layer")
    fi
  done
done

# A circle among the declarations: a depth-first walk from every module; each circle is reported
# once, however many of its members the walk starts from.
declare -A state seen_circle
circle_from() { # module, the path that led to it
  local name=$1 path=$2 dep loop key
  state[$name]=open
  for dep in ${deps[$name]}; do
    [[ -n "${layer[$dep]:-}" ]] || continue
    if [[ ${state[$dep]:-} == open ]]; then
      loop=$(sed -E "s/^.* $dep //" <<<"$path" | xargs)
      key=$(tr ' ' '\n' <<<"$dep $loop" | sort | xargs)
      if [[ -z ${seen_circle[$key]:-} ]]; then
        seen_circle[$key]=1
        problems+=("modules depend on each other in a circle: $dep -> ${loop:+${loop// / -> } -> }$dep")
      fi
    elif [[ -z ${state[$dep]:-} ]]; then
      circle_from "$dep" "$path $dep "
    fi
  done
  state[$name]=done
}
for name in $(printf '%s\n' "${!layer[@]}" | sort); do
  [[ -z ${state[$name]:-} ]] && circle_from "$name" " $name "
done

table=$(for entry in "${folders[@]}"; do
  name=${entry#*=}
  echo "${entry%%=*} $name ${layer[$name]}${deps[$name]}"
done)
extensions='c|cc|cpp|cxx|c\+\+|h|hh|hpp|hxx|h\+\+|inc|inl|ipp|tpp|in'
sources=$(find src tests bench fuzz -type f 2>/dev/null | grep -E "\.($extensions)\$" | sort || true)
# Headers made at build time from a template beside them (name.h from name.h.in).
generated=$(grep -E '\.in$' <<<"$sources" | sed 's/\.in$//' || true)
top_folders=$(find src -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort)

# One awk pass over every include: "file:line:text" in, one problem per line out.
while IFS= read -r problem; do
  [[ -n "$problem" ]] && problems+=("$problem")
done < <(
  # shellcheck disable=SC2086
  { grep -EnH '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' $sources /dev/null || true; } |
  awk -v table="$table" -v files="$sources" -v generated="$generated" -v tops="$top_folders" '
    BEGIN {
      count = split(table, rows, "\n")
      for (i = 1; i <= count; i++) {
        n = split(rows[i], word, " ")
        folder[i] = word[1]; name[word[1]] = word[2]; layer[word[2]] = word[3]
        for (j = 4; j <= n; j++) allowed[word[2] " " word[j]] = 1
      }
      n = split(files, list, "\n"); for (i = 1; i <= n; i++) exists[list[i]] = 1
      n = split(generated, list, "\n")
      for (i = 1; i <= n; i++) {
        exists[list[i]] = 1
        base = list[i]; sub(/.*\//, "", base); by_base[base] = list[i]
      }
      n = split(tops, list, "\n"); for (i = 1; i <= n; i++) top[list[i]] = 1
    }
    # "a/b/../c/./d" -> "a/c/d"; a path that climbs above the repository keeps its "../".
    function normal(path,    n, part, out, k, i) {
      n = split(path, part, "/"); k = 0
      for (i = 1; i <= n; i++) {
        if (part[i] == "" || part[i] == ".") continue
        if (part[i] == ".." && k > 0 && out[k] != "..") { k--; continue }
        out[++k] = part[i]
      }
      path = ""
      for (i = 1; i <= k; i++) path = path (i > 1 ? "/" : "") out[i]
      return path
    }
    function dir_of(path) { if (path !~ /\//) return ""; sub(/\/[^\/]*$/, "", path); return path }
    function is_test_side(path) { return path ~ /^(tests|bench|fuzz)\// }
    # The module a path below src/ belongs to: the deepest declared folder holding it.
    function module_of(path,    i, best, best_len) {
      if (is_test_side(path)) return "test side"
      if (path !~ /^src\//) return ""
      path = substr(path, 5)
      if (path ~ /^platform\//) return "platform"
      best = ""; best_len = 0
      for (i = 1; i <= count; i++)
        if (index(path, folder[i] "/") == 1 && length(folder[i]) > best_len) {
          best = name[folder[i]]; best_len = length(folder[i])
        }
      return best
    }
    # Where an include lands, as the compiler would look: beside the including file (quoted
    # only), from src/ and from the including test tree; "" when nothing in the tree matches.
    function resolve(from, target, quoted,    here, c) {
      if (quoted) {
        here = dir_of(from)
        c = normal((here == "" ? "" : here "/") target); if (c in exists) return c
      }
      c = normal("src/" target); if (c in exists) return c
      c = normal(target); if (c in exists && is_test_side(c)) return c
      if (is_test_side(from)) {
        match(from, /^(tests\/[^\/]+|bench|fuzz)\//)
        c = normal(substr(from, 1, RLENGTH) target); if (c in exists) return c
      }
      if (quoted && target !~ /\// && (target in by_base)) return by_base[target]
      return ""
    }
    {
      file = $0; sub(/:.*/, "", file)
      rest = substr($0, length(file) + 2); line = rest; sub(/:.*/, "", line)
      text = substr(rest, length(line) + 2)
      quoted = (text ~ /^[[:space:]]*#[[:space:]]*include[[:space:]]*"/)
      target = text; sub(/^[^<"]*[<"]/, "", target); sub(/[>"].*$/, "", target)
      first = target; sub(/\/.*/, "", first)
      project = quoted || (first in top) || first == "src" || first == "tests"
      if (!project) next
      where = file ":" line " includes " (quoted ? "\"" target "\"" : "<" target ">")
      landed = resolve(file, target, quoted)
      if (landed == "") {
        # A quoted name that is no path of ours may be a library header found on the system path.
        if (quoted && !(first in top) && first != "src" && first != "tests" && first != "..") next
        # An angle-bracket name without a folder that is no file of ours belongs to the standard
        # library (<numbers> shares its name with a module folder, not with a file).
        if (!quoted && target !~ /\//) next
        print where ", which is no file of the project"; next
      }
      from = module_of(file); to = module_of(landed)
      if (from == "test side") {
        if (landed ~ /\.(c|cc|cpp|cxx|c\+\+)$/) print where ": the test side includes a source file"
        next
      }
      if (to == "test side") { print where ": the program includes the test side"; next }
      if (to == "" || to == from || to == "platform") next
      if (from == "") print where ", but its folder declares no module"
      else if (from == "platform") print where ": the platform layer includes the module " to
      else if (layer[to] == "root") print where ": module " from " includes the composition root"
      else if (!((from " " to) in allowed)) print where ": module " from " does not declare " to
    }')

if ((${#problems[@]})); then
  echo "Includes against the module graph:"
  printf '  %s\n' "${problems[@]}"
  exit 1
fi
echo "module includes ok"
