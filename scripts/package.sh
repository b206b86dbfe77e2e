#!/usr/bin/env bash
# Makes the program's update package: its install folder (the program and the install marker,
# which lists every file the package puts into the folder) and the zip of that folder, signed
# with minisign, that the download host serves.
#
#   scripts/package.sh --key FILE [--program FILE] [--out FOLDER]
#
#   --key FILE       the minisign secret key that signs the package. It must live outside the
#                    repository: a key kept in the tree would sooner or later be committed.
#   --program FILE   the program to package (default: the default build's, built first)
#   --out FOLDER     where the results go (default: build/package)
#
# It writes, VERSION being what the program itself reports with --version:
#   OUT/quillmont-VERSION/              the install folder, as a person unpacks it
#   OUT/quillmont-VERSION.zip           one top folder holding it
#   OUT/quillmont-VERSION.zip.minisig   the signature, whose trusted comment names the version:
#                                       the updater refuses a package signed for another one
# The manifest's "signature" is the base64 of the .minisig file.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

fail() {
  echo "package.sh: $*" >&2
  exit 2
}

key="" program="" out="$here/build/package"
while (($#)); do
  case $1 in
    --key) key=${2:-}; shift 2 || fail "--key needs a file" ;;
    --program) program=${2:-}; shift 2 || fail "--program needs a file" ;;
    --out) out=${2:-}; shift 2 || fail "--out needs a folder" ;;
    *) fail "unknown argument \"$1\" (see the top of $0)" ;;
  esac
done

[[ -n $key ]] || fail "give the signing key with --key FILE"
[[ -f $key && -r $key ]] || fail "the key $key is not a readable file"
key=$(realpath -e "$key")
case $key/ in
  "$here"/*) fail "the key $key is inside the repository: keep the signing key outside it" ;;
esac
command -v minisign >/dev/null || fail "minisign is not installed (scripts/install-deps.sh installs it)"
command -v zip >/dev/null || fail "zip is not installed (scripts/install-deps.sh installs it)"

if [[ -z $program ]]; then
  "$here/scripts/build.sh" default quillmont
  program=$(<"$here/build/default/program-path.txt")
fi
[[ -f $program && -x $program ]] || fail "the program $program is not an executable file"

# The version the program reports, so a package can never be signed for another one.
reported=$("$program" --version) || fail "$program --version failed"
version=${reported#Quillmont }
[[ $reported == "Quillmont $version" && $version =~ ^[0-9]+\.[0-9]+\.[0-9]+([-+][0-9A-Za-z.+-]+)?$ ]] ||
  fail "$program --version said \"$reported\", not \"Quillmont\" and a version"

name=quillmont-$version
mkdir -p "$out"
out=$(realpath -e "$out")
# Everything is made in a hidden folder beside the results and moved into place only once the
# zip is signed: a signing that fails (a key's password that cannot be asked for without a
# terminal) leaves nothing that looks like a package, and an earlier one as it was.
work=$(mktemp -d "$out/.package-XXXXXX")
trap 'rm -rf "$work"' EXIT
folder=$work/$name
mkdir "$folder"
install -m 0755 "$program" "$folder/quillmont"

# The marker's first line is fixed; then every file of the folder, the marker too, one relative
# path a line, in byte order. An update replaces exactly these files and nothing else.
marker=quillmont-install.txt
{
  echo "Quillmont's install folder: its package put the files listed below here. An update replaces these files and nothing else."
  { (cd "$folder" && find . -type f -printf '%P\n'); echo "$marker"; } | LC_ALL=C sort -u
} >"$work/$name.marker"
mv "$work/$name.marker" "$folder/$marker"

# -X: no owner ids or time stamps beyond the zip's own; the Unix modes stay (the program's execute bit).
(cd "$work" && zip -q -r -X "$name.zip" "$name")
minisign -S -s "$key" -m "$work/$name.zip" -x "$work/$name.zip.minisig" \
  -t "timestamp:$(date +%s)"$'\t'"file:$name.zip"$'\t'"version:$version" >/dev/null ||
  fail "minisign could not sign the package with $key (a key with a password needs a terminal to ask it); nothing was written"

rm -rf "${out:?}/$name" "$out/$name.zip" "$out/$name.zip.minisig"
mv "$folder" "$work/$name.zip" "$work/$name.zip.minisig" "$out/"

echo "$out/$name"
echo "$out/$name.zip"
echo "$out/$name.zip.minisig"
