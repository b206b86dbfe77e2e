#!/usr/bin/env bash
# Includes run one way: the composition root (src/main) -> feature modules -> shared pieces ->
# src/platform. Each module folder declares itself and what it may include with one
# `qm_module(<name> LAYER <root|feature|shared> DEPENDS ...)` line in its CMakeLists.txt
# (cmake/QmModule.cmake); this check reads those lines and fails on any include they do not allow:
# the platform including a module, anything including the root, a shared piece including a
# feature, a module including another module it does not declare.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
src="$root/src"

declare -A layer deps
folders=()
while IFS= read -r file; do
  folder=${file#"$src/"}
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
done < <(find "$src" -mindepth 2 -name CMakeLists.txt -not -path "$src/platform/*" | sort)

rank() {
  case "$1" in root) echo 3 ;; feature) echo 2 ;; shared) echo 1 ;; *) echo 0 ;; esac
}

problems=()
for name in "${!layer[@]}"; do
  for dep in ${deps[$name]}; do
    if [[ -z "${layer[$dep]:-}" ]]; then
      problems+=("module $name depends on $dep, which no folder declares")
    elif [[ ${layer[$dep]} == root ]]; then
      problems+=("module $name depends on the composition root")
    elif (($(rank "${layer[$dep]}") > $(rank "${layer[$name]}"))); then
      problems+=("module $name (${layer[$name]}) depends on $dep (${layer[$dep]}), a higher layer")
    fi
  done
done

# One awk pass over every quoted include: "file:line:text" in, one problem per line out.
table=$(for entry in "${folders[@]}"; do
  name=${entry#*=}
  echo "${entry%%=*} $name ${layer[$name]}${deps[$name]}"
done)
while IFS= read -r problem; do
  [[ -n "$problem" ]] && problems+=("$problem")
done < <(grep -rEn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$src" \
           --include='*.cpp' --include='*.h' --include='*.in' | sed "s#^$src/##" |
  awk -v table="$table" '
    BEGIN {
      count = split(table, rows, "\n")
      for (i = 1; i <= count; i++) {
        n = split(rows[i], word, " ")
        folder[i] = word[1]; name[word[1]] = word[2]; layer[word[2]] = word[3]
        for (j = 4; j <= n; j++) allowed[word[2] " " word[j]] = 1
      }
    }
    # The module a path below src/ belongs to: the deepest declared folder holding it.
    function module_of(path,    i, best, best_len) {
      if (path ~ /^platform\//) return "platform"
      best = ""; best_len = 0
      for (i = 1; i <= count; i++)
        if (index(path, folder[i] "/") == 1 && length(folder[i]) > best_len) {
          best = name[folder[i]]; best_len = length(folder[i])
        }
      return best
    }
    {
      split($0, part, ":")
      target = $0; sub(/^[^"]*"/, "", target); sub(/".*$/, "", target)
      from = module_of(part[1]); to = module_of(target)
      if (to == "" || to == from || to == "platform") next
      where = "src/" part[1] ":" part[2] " includes \"" target "\""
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
