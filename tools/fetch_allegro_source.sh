#!/bin/bash
# Fetches Debian's source of the Allegro 4.4 library into a folder and prints
# the path of the unpacked source tree.
#
#   fetch_allegro_source.sh DEST
#
# DEST/download keeps what apt-get source fetched (the upstream tarball
# allegro4.4_*.orig.tar.*, and Debian's part when it can be had); a second
# call finds the tree already there and fetches nothing.  The tree is
# unpacked beside and renamed into place, then named in DEST/.fetched, so a
# fetch cut short never leaves a tree that a later call takes for whole.
# The source is the package allegro4.4 at the version of the installed
# liballegro4.4, had with `apt-get source`.  The machine's apt configuration
# is left as it is: the deb-src entries are derived from its own Debian deb
# entries and used with a private apt state under DEST.  When Debian's part
# of the package (debian.tar.*) cannot be had, the upstream tarball is used.
# Exits non-zero, saying why, when the source cannot be had.

set -eu -o pipefail
. "$(dirname "$0")/options.sh"
option() { case $1 in -h|--help) options_usage; exit 0 ;; esac; }
options_parse "-h --help" 1 "$@" || exit 2
if [ ${#arguments[@]} -ne 1 ]; then
  options_error "give DEST, the folder to fetch into"
  echo "$0 --help says what each option takes" >&2
  exit 2
fi

dest=$(realpath -m "${arguments[0]}")
# Fetches into one DEST take turns: the first fetches, the others find its tree.
mkdir -p "$dest"
exec 8>"$dest/.lock"
flock 8
# The tree is unpacked beside, renamed into place whole, and named in
# DEST/.fetched after that: a tree that .fetched does not name is the rest of
# a fetch that was cut short, and is fetched again.
fetched=$(cat "$dest/.fetched" 2>/dev/null || true)
if [ -n "$fetched" ] && [ -f "$dest/$fetched/src/bmp.c" ]; then
  echo "$dest/$fetched"
  exit 0
fi
rm -rf "$dest/.fetched" "$dest"/allegro-4.4* "$dest"/.unpack.*

codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
version=$(dpkg-query -W -f='${source:Version}' liballegro4.4 2>/dev/null || true)
[ -n "$codename" ] || { echo "fetch_allegro_source: no VERSION_CODENAME in /etc/os-release" >&2; exit 1; }

apt_dir=$dest/apt
rm -rf "$apt_dir" "$dest/download"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts" "$dest/download"

# deb822 stanzas of type deb for this release (suites CODENAME or CODENAME-*).
for f in /etc/apt/sources.list.d/*.sources; do
  [ -e "$f" ] || continue
  awk -v code="$codename" '
    BEGIN { RS = ""; ORS = "\n\n" }
    {
      n = split($0, lines, "\n"); types = 0; suite = 0; enabled = 1
      for (i = 1; i <= n; i++) {
        if (lines[i] ~ /^Types:/ && (" " substr(lines[i], 7) " ") ~ / deb /) types = i
        if (lines[i] ~ /^Suites:/) {
          m = split(substr(lines[i], 8), s, /[ \t]+/)
          for (j = 1; j <= m; j++) if (s[j] == code || index(s[j], code "-") == 1) suite = 1
        }
        if (lines[i] ~ /^Enabled:[ \t]*no/) enabled = 0
      }
      if (types && suite && enabled) {
        lines[types] = "Types: deb-src"
        out = ""
        for (i = 1; i <= n; i++) out = out lines[i] "\n"
        print out
      }
    }' "$f"
done > "$apt_dir/parts/debian-src.sources"

# One-line entries of type deb for this release.
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -e "$f" ] || continue
  awk -v code="$codename" '
    $1 == "deb" {
      i = 2
      if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
      suite = $(i + 1)
      if (suite == code || index(suite, code "-") == 1) { $1 = "deb-src"; print }
    }' "$f"
done > "$apt_dir/sources.list"

if ! grep -q . "$apt_dir/parts/debian-src.sources" "$apt_dir/sources.list"; then
  echo "fetch_allegro_source: no Debian $codename entry in the apt sources to derive deb-src from" >&2
  exit 1
fi

apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/parts"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
          -o "APT::Sandbox::User=root" -o "Debug::NoLocking=1" -q)
package=allegro4.4${version:+=$version}
# apt's own output goes to a log: with Debian's part missing from the
# archive it reports failed fetches that are no failure here (the upstream
# tarball is all that is needed).  What was fetched is said below.
log=$dest/fetch.log
echo "fetch_allegro_source: fetching Debian's source package $package (log: $log)" >&2
{ apt-get "${apt_opts[@]}" update || true
  (cd "$dest/download" && apt-get "${apt_opts[@]}" source --download-only "$package") || true
} > "$log" 2>&1

orig=$(ls "$dest"/download/allegro4.4_*.orig.tar.* 2>/dev/null | head -n 1 || true)
if [ -z "$orig" ]; then
  echo "fetch_allegro_source: apt-get source $package did not download the source; from its log:" >&2
  grep -E '^(E|W):' "$log" | sed 's/^/  /' >&2
  exit 1
fi
dsc=$(ls "$dest"/download/allegro4.4_*.dsc 2>/dev/null | head -n 1 || true)
unpack=$(mktemp -d "$dest/.unpack.XXXXXX")
trap 'rm -rf "$unpack"' EXIT
if [ -n "$dsc" ] && ls "$dest"/download/allegro4.4_*.debian.tar.* >/dev/null 2>&1 &&
   command -v dpkg-source >/dev/null; then
  echo "fetch_allegro_source: fetched $(basename "$orig") and Debian's part" >&2
  (cd "$unpack" && dpkg-source --no-check -x "$dsc" allegro-4.4-debian >> "$log" 2>&1)
else
  echo "fetch_allegro_source: fetched $(basename "$orig"); Debian's part of $package is not in the archive, so the upstream source is used" >&2
  tar -xf "$orig" -C "$unpack"
fi

found=$(ls -d "$unpack"/allegro-4.4*/src/bmp.c 2>/dev/null | head -n 1 || true)
[ -n "$found" ] || { echo "fetch_allegro_source: no src/bmp.c in the source" >&2; exit 1; }
name=$(basename "$(dirname "$(dirname "$found")")")
mv -T "$unpack/$name" "$dest/$name"
echo "$name" > "$dest/.fetched.new" && mv -f "$dest/.fetched.new" "$dest/.fetched"
echo "$dest/$name"
