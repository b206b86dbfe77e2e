#!/usr/bin/env bash
# Every include of the project's C and C++ files as the compiler resolves it, one line each:
#   <file>\t<line>\t<name as the compiler read it, "..." or <...>>\t<file it reached>
# Files of the tree are named from the tree's root, system headers by their full path, and an
# include the compiler found nowhere reaches "" (empty). Used by check-includes.sh and
# check-boundaries.sh, which judge these lines rather than the include lines' text: a line
# continuation, a macro, a comment, a digraph or #include_next changes the text, not the result.
#
# Usage: include-graph.sh [root] [build folder]. The build folder (a configured build, build/default
# by default) gives each translation unit's real flags through its compile_commands.json; root may
# be a copy of the tree that build was configured from, and is then judged with the same flags.
# Every source is preprocessed with its own flags; every file of src/, tests/, bench/ and fuzz/
# that no translation unit reaches (a header nothing includes, a benchmark the build leaves out) is
# preprocessed on its own with the flags of its nearest translation unit, so that nothing escapes
# by not being compiled. Behind the real include path come src/ and the root: an include the real
# build could not find at all still reaches the project's file, and is judged by it.
#
# The preprocessor is clang's, whatever compiler the build uses: only clang can list an include it
# skips because the file was included before (#pragma once, a guard); gcc's -H leaves it out, and
# a second include of a header, already reached through an allowed one, would go unjudged.
#
# Results are kept per translation unit in <build>/include-graph (QM_INCLUDE_GRAPH_CACHE), valid
# while the unit's flags, every file it read and the list of the tree's files are unchanged.
# QM_CHECK_JOBS preprocessors run at once (the number of processors by default).
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
build=$(cd "${2:-$root/build/default}" 2>/dev/null && pwd) || {
  echo "include-graph: no build folder; configure one first (cmake --preset default)" >&2; exit 2
}
[[ -f $build/compile_commands.json && -f $build/CMakeCache.txt ]] || {
  echo "include-graph: $build has no compile_commands.json; configure it first" >&2; exit 2
}
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
cache=${QM_INCLUDE_GRAPH_CACHE:-$build/include-graph}
jobs=${QM_CHECK_JOBS:-$(nproc)}
clang=${QM_CLANG:-clang++-16}
mkdir -p "$cache/units"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The build's include folders are links into its source tree (qm_expose); the same links into root.
if [[ $root != "$source_dir" ]]; then
  rm -rf "$cache/exposed"
  while IFS= read -r link; do
    target=$(readlink "$link")
    mkdir -p "$(dirname "$cache/exposed/${link#"$build/exposed/"}")"
    ln -s "$root/${target#"$source_dir/"}" "$cache/exposed/${link#"$build/exposed/"}"
  done < <(find "$build/exposed" -type l)
  exposed=$cache/exposed
else
  exposed=$build/exposed
fi

# One unit a line: <file below root>\t<command without its compiler, output and input>.
extensions='c|cc|cpp|cxx|h|hh|hpp|hxx|inc|inl|ipp|tpp'
awk -v source="$source_dir" -v build="$build" -v root="$root" -v exposed="$exposed" '
  function unescape(s) { gsub(/\\"/, "\"", s); gsub(/\\\\/, "\\", s); return s }
  function field(s) { sub(/^[^:]*: "/, "", s); sub(/",?$/, "", s); return unescape(s) }
  # Paths of the build first (it may lie inside the source tree), then those of the source tree.
  function reroot(s) {
    s = s " "
    gsub(build "/exposed", "\001", s); gsub(build, "\002", s)
    gsub(source "/", root "/", s); gsub(source " ", root " ", s); gsub(source "\"", root "\"", s)
    gsub(/\001/, exposed, s); gsub(/\002/, build, s); return substr(s, 1, length(s) - 1)
  }
  /^  "command": / { command = field($0) }
  /^  "file": / {
    file = field($0)
    sub(/^[^ ]+ /, "", command); sub(/ -o [^ ]+ -c [^ ]+$/, "", command)
    gsub(/-std=c\+\+23/, "-std=c++2b", command)
    command = reroot(command)
    if (index(file, build "/") == 1) {
      # A unity source of the build: the files of the tree it joins, each with its flags (not the
      # sources the build generates, which are no file of the tree).
      while ((getline text < file) > 0)
        if (index(text, "#include \"" source "/") == 1 && index(text, "#include \"" build "/") != 1) {
          sub(/^#include "/, "", text); sub(/"$/, "", text)
          print substr(text, length(source) + 2) "\t" command
        }
      close(file)
    } else if (index(file, source "/") == 1) {
      print substr(file, length(source) + 2) "\t" command
    }
  }' "$build/compile_commands.json" | sort -u -t $'\t' -k1,1 >"$work/units"

cd "$root"
find src tests bench fuzz -type f 2>/dev/null | grep -E "\.($extensions)\$" | sort >"$work/files" || true
# Every file an include could land on in the tree or among the generated headers, by its last name:
# a unit is done again when a file is added or removed under a name one of its includes ends in.
{ find src tests bench fuzz -type f 2>/dev/null; find "$build/src/generated" -type f 2>/dev/null; } | sort |
  awk '{ base = $0; sub(/.*\//, "", base); same[base] = same[base] (same[base] == "" ? "" : ",") $0 }
       END { for (base in same) print base "\t" same[base] }' >"$work/names"
# A header made at build time from a template in the tree (name.h from name.h.in) is named as its
# template: that is the file of the tree it comes from.
find "$exposed" -type l -printf '%p\t%l\n' >"$work/links"
find src -name '*.in' | awk '{ base = $0; sub(/.*\//, "", base); sub(/\.in$/, "", base); print base "\t" $0 }' \
  >"$work/templates"

export root build clang cache work
# Preprocesses one unit (a file and its flags) and keeps its lines in the cache: one file per unit,
# replaced whole, holding the flags, the last names its includes end in with the files of that name,
# every file the unit read with its stamp (the tree's files by their content, the system's by size
# and time), then the unit's lines.
unit() {
  local file=$1 command=$2 flags=$3 tag=$work/$BASHPID
  local out=$tag.out err=$tag.err
  # shellcheck disable=SC2086
  eval "$clang $command -E -dI -H -fshow-skipped-includes -w -idirafter $root/src -idirafter $root \"$root/$file\"" \
    >"$out" 2>"$err" || true
  # The directives, in the order the preprocessor met them, with the file and line of each (from
  # the line markers), beside the files -H names in the same order; a directive whose file was
  # not found has no -H line, only its error.
  awk -v root="$root/" -v build="$build/" -v templates="$work/templates" -v links="$work/links" -v unit="$file" \
    -v reads="$tag.read" -v names="$work/names" '
    # A path as the preprocessor gave it -> the file of the tree (or of the system) it names: the
    # include folders of the build are links into the tree, and "../" is taken after them.
    function real(path,    n, part, out, k, i) {
      for (i = 1; i <= link_count; i++)
        if (index(path, link[i] "/") == 1) { path = target[i] substr(path, length(link[i]) + 1); break }
      n = split(path, part, "/"); k = 0
      for (i = 1; i <= n; i++) {
        if (part[i] == "" || part[i] == ".") continue
        if (part[i] == "..") { if (k > 0) k--; continue }
        out[++k] = part[i]
      }
      path = (substr(path, 1, 1) == "/") ? "" : "."
      for (i = 1; i <= k; i++) path = path "/" out[i]
      return path
    }
    function name(path,    base) {
      path = real(path)
      if (index(path, build) == 1) { base = path; sub(/.*\//, "", base); if (base in template) return template[base] }
      if (index(path, root) == 1) return substr(path, length(root) + 1)
      return path
    }
    BEGIN {
      while ((getline row < templates) > 0) { split(row, t, "\t"); template[t[1]] = t[2] }
      while ((getline row < links) > 0) { split(row, t, "\t"); link[++link_count] = t[1]; target[link_count] = t[2] }
      while ((getline row < names) > 0) { split(row, t, "\t"); same[t[1]] = t[2] }
      print unit > reads
    }
    FNR == 1 { part++ }
    part == 1 && /^\.+ / {
      sub(/^\.+ /, ""); found[++found_count] = $0
      # A generated header is read from the build, whatever it is named after.
      path = real($0)
      print (index(path, root) == 1 && index(path, build) != 1 ? substr(path, length(root) + 1) : path) > reads; next
    }
    part == 1 && /: fatal error: .* file not found$/ && match($0, /:[0-9]+:[0-9]+: fatal error: /) {
      split(substr($0, RSTART + 1), pos, ":"); missing[substr($0, 1, RSTART - 1) ":" pos[1]] = 1; next
    }
    part == 1 { next }
    /^# [0-9]+ "/ { line = $2; file = $3; gsub(/^"|"$/, "", file); next }
    / \/\* clang -E -dI \*\/$/ {
      spelled = $0; sub(/^#[a-z_]+ /, "", spelled); sub(/ \/\* clang -E -dI \*\/$/, "", spelled)
      base = substr(spelled, 2, length(spelled) - 2); sub(/.*\//, "", base)
      if (!(base in looked)) { looked[base] = 1; print "look " base "\t" same[base] }
      if ((file ":" line) in missing) reached = ""
      else if (++used <= found_count) reached = name(found[used])
      else { print unit ": the preprocessor named fewer files than it met includes" > "/dev/stderr"; exit 1 }
      from = name(file)
      if (substr(from, 1, 1) != "/") print "edge " from "\t" line "\t" spelled "\t" reached
    }
    { line++ }
    END { if (used != found_count) { print unit ": the preprocessor named more files than it met includes" > "/dev/stderr"; exit 1 } }
  ' "$err" "$out" >"$tag.edges"
  sort -u "$tag.read" -o "$tag.read"
  local entry=$cache/units/${file//\//%}
  {
    printf 'flags %s\n' "$flags"
    grep '^look ' "$tag.edges" || true
    stamps <"$tag.read" | sed 's/^/read /'
    grep '^edge ' "$tag.edges" || true
  } >"$entry.${tag##*/}"
  mv -f "$entry.${tag##*/}" "$entry"
  rm -f "$out" "$err" "$tag.read" "$tag.edges"
}
# "<name>\t<stamp>" for each file named on stdin: below the root by content, elsewhere by size and time.
stamps() {
  local names
  names=$(cat)
  grep -v '^/' <<<"$names" | (cd "$root" && xargs -d '\n' -r sha1sum 2>/dev/null) |
    awk '{ print substr($0, 43) "\t" substr($0, 1, 40) }' || true
  grep '^/' <<<"$names" | xargs -d '\n' -r stat -c $'%n\t%s %Y' 2>/dev/null || true
}
export -f unit stamps

# The units on the list whose cache entry still holds: their lines; the others run, in parallel.
# A unit's flags are compared with the tree's and the build's paths as placeholders, so that a copy
# of the tree judged with the same build finds what the tree's own check left.
run_units() { # units file -> edges on stdout
  sed -e "s|$build/exposed|@E@|g" -e "s|$cache/exposed|@E@|g" -e "s|$build|@B@|g" -e "s|$root|@R@|g" "$1" |
    cut -f2 | paste "$1" - >"$work/list"
  { cut -f1 "$work/list" | tr / % | sed "s|^|$cache/units/|" | xargs -r cat 2>/dev/null || true; } |
    sed -n 's/^read //p' | cut -f1 | sort -u | stamps >"$work/stamps"
  awk -F'\t' -v cache="$cache/units/" -v names="$work/names" -v stamps="$work/stamps" -v misses="$work/misses" '
    BEGIN {
      while ((getline row < stamps) > 0) { tab = index(row, "\t"); stamp[substr(row, 1, tab - 1)] = substr(row, tab + 1) }
      while ((getline row < names) > 0) { tab = index(row, "\t"); same[substr(row, 1, tab - 1)] = substr(row, tab + 1) }
    }
    {
      entry = $1; gsub(/\//, "%", entry); entry = cache entry
      ok = 1; n = 0
      if ((getline row < entry) <= 0 || row != "flags " $3) ok = 0
      while (ok && (getline row < entry) > 0) {
        if (row ~ /^look /) {
          row = substr(row, 6); tab = index(row, "\t")
          if (same[substr(row, 1, tab - 1)] != substr(row, tab + 1)) ok = 0
        } else if (row ~ /^read /) {
          row = substr(row, 6); tab = index(row, "\t")
          if (stamp[substr(row, 1, tab - 1)] != substr(row, tab + 1)) ok = 0
        } else if (row ~ /^edge /) kept[++n] = substr(row, 6)
      }
      close(entry)
      if (ok) for (i = 1; i <= n; i++) print kept[i]
      else print $1 "\t" $2 "\t" $3 > misses
    }' "$work/list"
  [[ -s $work/misses ]] || return 0
  tr '\t\n' '\0\0' <"$work/misses" | xargs -0 -r -n 3 -P "$jobs" bash -c 'unit "$0" "$1" "$2"'
  cut -f1 "$work/misses" | tr / % | sed "s|^|$cache/units/|" | xargs -r cat | sed -n 's/^edge //p'
  rm -f "$work/misses"
}
run_units "$work/units" >"$work/edges"

# The files no unit reached, each with the flags of the unit nearest to it in the tree (the
# program's for a test-side folder the build leaves out).
cut -f1 "$work/units" >"$work/reached"
cut -f4 "$work/edges" >>"$work/reached"
sort -u "$work/reached" -o "$work/reached"
comm -23 "$work/files" "$work/reached" | awk -v units="$work/units" '
  function dir(path) { if (path !~ /\//) return ""; sub(/\/[^\/]*$/, "", path); return path }
  BEGIN {
    while ((getline row < units) > 0) {
      tab = index(row, "\t"); file = substr(row, 1, tab - 1); flags = substr(row, tab + 1)
      for (d = dir(file); d != ""; d = dir(d)) if (!(d in nearest)) nearest[d] = flags
      if (file ~ /^tests\/unit\//) program_side = flags
    }
  }
  {
    flags = ""
    for (d = dir($0); d != "" && flags == ""; d = dir(d)) if (d in nearest) flags = nearest[d]
    if (flags == "") flags = program_side
    print $0 "\t" flags
  }' >"$work/alone"
run_units "$work/alone" >>"$work/edges"
sort -u "$work/edges"
