#!/usr/bin/env bash
# Includes run one way: the composition root (src/main) -> feature modules -> shared pieces ->
# src/platform. Each module folder declares itself and what it may include with one
# `qm_module(<name> LAYER <root|feature|shared> DEPENDS ...)` line in its CMakeLists.txt
# (cmake/QmModule.cmake); this check reads those lines and fails on any include they do not allow:
# the platform including a module, anything including the root, a shared piece including a
# feature, a module including another module it does not declare, modules of one layer depending
# on each other in a circle.
#
# An include is judged by the file the compiler reaches, not by how it is spelled: the includes
# come from scripts/include-graph.sh, which preprocesses every source with its real flags and every
# file no source reaches on its own, so a line continuation, a macro, a comment before the
# directive, a digraph or #include_next changes nothing. Every C and C++ source and header counts.
#
# The test side (tests/, bench/, fuzz/) sits above the root: it may include any header of the
# program and of the test side, but never a source file, and nothing in src/ may include it. An
# include the compiler finds nowhere is refused everywhere, so that a misspelt or moved header
# cannot slip past the check.
#
# Usage: check-includes.sh [root] [build folder]: see include-graph.sh.
set -euo pipefail
scripts=$(cd "$(dirname "$0")" && pwd)
root=$(cd "${1:-$scripts/..}" && pwd)
graph=$("$scripts/include-graph.sh" "$root" ${2:+"$2"})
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

# One awk pass over every include: "file\tline\tname\treached" in, one problem per line out.
while IFS= read -r problem; do
  [[ -n "$problem" ]] && problems+=("$problem")
done < <(
  awk -F'\t' -v table="$table" '
    BEGIN {
      count = split(table, rows, "\n")
      for (i = 1; i <= count; i++) {
        n = split(rows[i], word, " ")
        name[word[1]] = word[2]; layer[word[2]] = word[3]
        for (j = 4; j <= n; j++) allowed[word[2] " " word[j]] = 1
      }
    }
    function is_test_side(path) { return path ~ /^(tests|bench|fuzz)\// }
    # The module a path below src/ belongs to: the one its first folder declares.
    function module_of(path,    top) {
      if (is_test_side(path)) return "test side"
      if (path !~ /^src\//) return ""
      top = substr(path, 5); sub(/\/.*/, "", top)
      if (top == "platform") return "platform"
      return (top in name) ? name[top] : ""
    }
    {
      file = $1; where = file ":" $2 " includes " $3; landed = $4
      if (landed == "") { print where ", which is no file of the project or the system"; next }
      # A system header: check-boundaries.sh judges those.
      if (landed ~ /^\//) next
      from = module_of(file); to = module_of(landed)
      if (from == "test side") {
        if (landed ~ /\.(c|cc|cpp|cxx)$/) print where ": the test side includes a source file"
        next
      }
      if (to == "test side") { print where ": the program includes the test side"; next }
      if (to == "" || to == from || to == "platform") next
      if (from == "") print where ", but its folder declares no module"
      else if (from == "platform") print where ": the platform layer includes the module " to
      else if (layer[to] == "root") print where ": module " from " includes the composition root"
      else if (!((from " " to) in allowed)) print where ": module " from " does not declare " to
    }' <<<"$graph" | sort -u)

if ((${#problems[@]})); then
  echo "Includes against the module graph:"
  printf '  %s\n' "${problems[@]}"
  exit 1
fi
echo "module includes ok"
