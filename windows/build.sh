#!/bin/bash
# Builds sysbuf_test.exe and membuf_test.exe for Windows, to be run under
# Wine by windows/run.sh: 64-bit, or 32-bit against a library whose Windows
# port is not 64-bit clean (the 4.2 releases, 4.4.0 to 4.4.2; see
# tools/build_library.sh).
#
#   windows/build.sh [--library-source DIR] [--fix PATCH]... [--fault PATCH]...
#                    [--as-released] [BUILD_DIR]
#
# The library is built by tools/build_library.sh --system windows, the one
# build of the library for both systems: statically, with the harness patch
# it needs under Wine (windows/patches/wine-keyboard-guid.patch), the fixes
# of its faults (tools/fixes/windows/series; --as-released leaves them out),
# each --fix PATCH and then each --fault PATCH (patch files of any name) on
# top, from DIR (a git checkout, an unpacked release) or else
# Debian's source of the library, fetched into build/allegro-source by
# tools/fetch_allegro_source.sh.  BUILD_DIR defaults to build-windows in the
# top of the repository.  In it:
#
#   library/           the builds of the library and of both programs
#                      (tools/build_library.sh's BUILD_ROOT); each build's
#                      programs folder holds sysbuf_test.exe, membuf_test.exe
#                      library.txt, a line naming the library they are
#                      linked with, and patches.tsv, the patches it had
#                      with their kinds, and is never changed once made
#   wineprefix/        the Wine prefix that run.sh uses, made here once
#                      for the Wine installed and again when its packages
#                      change (windows/wine.sh; with WINDOWS_PREFIX_FROM=DIR,
#                      copied from DIR's when that one is current); each
#                      build's programs folder finds it through the link
#                      wineprefix beside it
#   wineprefix-win32/  the same for 32-bit programs (WINEARCH=win32)
#   strict_ddraw/      the strict DirectDraw, ARCH/ddraw.dll
#                      (windows/strict_ddraw/build.sh), found by run.sh
#                      through the link strict_ddraw beside each build's
#                      programs folder
#   programs           a link to the programs of the last build of Debian's
#                      source with the fixes of the series and nothing else
#
# Where the kernel runs no 32-bit program, Wine is its 64-bit loader alone,
# from build/windows/wine64-only/ of this repository (windows/wine.sh).
#
# The last line of the output is "build.sh: done: FOLDER", FOLDER the
# programs' folder.  Exit status 2, saying why, on a bad command line, when
# DIR is not a library tree, a patch does not apply or changes nothing, the
# cross compiler is missing, the library's port is 32-bit where the kernel
# runs no 32-bit program, or the build fails (with the end of its log).
# As root the script installs the Debian packages it needs; otherwise it
# names them.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$repo/tools/library_options.sh"
. "$repo/tools/child_groups.sh"
. "$repo/tools/library_source.sh"
option() {
  case $1 in
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) library_option "$@" ;;
  esac
}
options_parse "$library_option_spec -h --help" 1 "$@" || exit 2
build_dir=${arguments[0]:-$repo/build-windows}
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)
log() { echo "build.sh: $*"; }

# --- packages ---------------------------------------------------------------
. "$repo/tools/packages.sh"
ensure_packages windows ||
  { echo "build.sh: cannot build for Windows without the packages above" >&2; exit 2; }
for tool in x86_64-w64-mingw32-gcc x86_64-w64-mingw32-g++; do
  command -v "$tool" >/dev/null ||
    { echo "build.sh: no cross compiler for Windows: $tool is not on PATH (Debian package g++-mingw-w64-x86-64)" >&2; exit 2; }
done

# --- the library and the programs -------------------------------------------
tree=$(library_source_tree) || exit 2
# A folder that is no library tree is said to be so before how it would be
# built is asked.
problem=$(library_tree_problem "$tree") && { echo "build.sh: $problem" >&2; exit 2; }
. "$repo/windows/wine.sh"
if [ "$(library_windows_bits "$tree")" = 32 ]; then
  # Not built where its programs cannot run (windows/wine.sh).
  why=$(wine_i386_refused) &&
    { echo "build.sh: this library's Windows port is 32-bit, and 32-bit Windows programs are not available here: $why" >&2; exit 2; }
  ensure_packages windows32 ||
    { echo "build.sh: cannot build this library for 32-bit Windows without the packages above" >&2; exit 2; }
  command -v i686-w64-mingw32-gcc >/dev/null ||
    { echo "build.sh: no cross compiler for 32-bit Windows: i686-w64-mingw32-gcc is not on PATH (Debian package g++-mingw-w64-i686)" >&2; exit 2; }
fi
log "building the library and the programs from $tree"
library_build_options
hold_point build
programs=$(bash "$repo/tools/build_library.sh" --system windows "${library_build_args[@]}" "$tree" "$build_dir/library") ||
  exit 2

# The strict DirectDraw (doc/strict_ddraw.md), one for every build here:
# run.sh takes it from BUILD_DIR/strict_ddraw through the link strict_ddraw
# beside each build's programs folder (below).
bash "$repo/windows/strict_ddraw/build.sh" "$build_dir/strict_ddraw" || exit 2

# --- the Wine prefix --------------------------------------------------------
# Made for the Wine installed, and again when that changes (windows/wine.sh).
# A 32-bit program runs in a 32-bit prefix of its own (WINEARCH=win32), on
# the 32-bit Wine alone.  Where the kernel runs no 32-bit program, Wine is
# its 64-bit loader alone (windows/wine.sh), for the prefix and every run.
wine_arrange || exit 2
prefix=$build_dir/wineprefix arch=win64
if objdump -f "$programs/sysbuf_test.exe" | grep -q 'file format pei-i386'; then
  prefix=$build_dir/wineprefix-win32 arch=win32
fi
# One maker of the prefix at a time: a second finds it made.
exec 9> "$build_dir/.lock"
flock 9
# Its Wine processes (the wineserver and the services wineboot starts, each
# in a session of its own) do not hold the lock.
if ! wine_prefix_current "$prefix"; then
  log "making the Wine prefix ($arch)"
  # A prefix not made to its end (a failure, a signal) goes, once every
  # Wine process started for it has gone.
  making_prefix=1
  trap 'begin_clean_up; [[ -z $making_prefix ]] || remove_wine_prefix "$prefix"; end_clean_up' EXIT
  # On a failure the log's last lines are said here: the next build makes
  # the prefix again, and its log over this one.
  run_group wine_prefix_make "$prefix" "$build_dir/wineprefix.log" "$arch" ||
    { echo "build.sh: making the Wine prefix $prefix failed or took over 4 minutes (log: $build_dir/wineprefix.log):" >&2
      tail -n 15 "$build_dir/wineprefix.log" 2>/dev/null | sed 's/^/  /' >&2; exit 1; }
  making_prefix=
fi

# What builds of an earlier layout left here: a library folder per build
# kind, never pruned.
rm -rf "$build_dir/allegro" "$build_dir/allegro-fault" "$build_dir/programs-fault" "$build_dir/trees" \
  "$build_dir/source" "$build_dir"/programs*.log

# run.sh and verdict.sh take the prefix beside the programs' folder.
# A link is replaced only when it points elsewhere: runs side by side read
# it meanwhile.
link() { [ "$(readlink "$2")" = "$1" ] || { [ -L "$2" ] || rm -rf "$2"; ln -sfn "$1" "$2"; }; }
link "$prefix" "$(dirname "$programs")/wineprefix"
link "$build_dir/strict_ddraw" "$(dirname "$programs")/strict_ddraw"
library_wanted || [ -n "$library_as_released" ] || link "$programs" "$build_dir/programs"

log "done: $programs"
