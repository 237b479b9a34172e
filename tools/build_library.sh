#!/bin/bash
# Builds the Allegro 4 library from a source tree for Linux, as a shared
# library, and both test programs against it; prints the folder of the
# programs.
#
#   tools/build_library.sh [--fault PATCH]... SRC [BUILD_ROOT]
#
# SRC is a source tree of the library: a git checkout, an unpacked release,
# Debian's source.  Each --fault PATCH (any patch against the tree, applied
# with patch -p1, in the order given) is applied to a copy of the tree; the
# tree itself is never written to.  BUILD_ROOT (default $LIBRARY_BUILD_ROOT,
# or else build/library) holds one folder per tree and set of patches, kept
# across changes of the tree so that a rebuild is incremental:
#
#   src/           the patched copy (only with --fault)
#   library-build/ the library's CMake build folder; library-build.log
#   install/       the library installed, with lib/pkgconfig/allegro.pc
#   programs/      sysbuf_test and membuf_test, linked with an RPATH to
#                  install/lib; library.txt (what the library is, one line)
#                  and library.path (the shared library they must load)
#   stamp          the fingerprints of the tree with its patches and of the
#                  programs' sources that the build is of, written only
#                  after the library and the programs were built
#
# When the fingerprints match the stamp nothing is done.
# Exit status: 0 built (or up to date); 2 SRC is not a library tree, a patch
# does not apply or the build failed (the end of the log is shown, and
# where the whole log is).
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$repo/tools/library_source.sh"
me=build_library.sh

fail() { echo "$me: $*" >&2; exit 2; }
usage() { sed -n '2,/^set -uo/p' "$0" | sed '$d; s/^# \{0,1\}//'; }

patches=() args=()
while [ $# -gt 0 ]; do
  case $1 in
    --fault) [ $# -ge 2 ] || fail "--fault needs a patch file"
             [ -f "$2" ] || fail "--fault $2: no such patch file"
             patches+=("$(realpath "$2")"); shift 2 ;;
    -h|--help) usage; exit 0 ;;
    -*) fail "unknown option $1" ;;
    *) args+=("$1"); shift ;;
  esac
done
[ ${#args[@]} -ge 1 ] && [ ${#args[@]} -le 2 ] || { usage >&2; exit 2; }
src=${args[0]}
problem=$(library_tree_problem "$src") && fail "$problem"
src=$(realpath "$src")
root=${args[1]:-${LIBRARY_BUILD_ROOT:-$repo/build/library}}
mkdir -p "$root" || fail "cannot make $root"
dir=$root/$(library_folder_name "$src" "${patches[@]}")
mkdir -p "$dir" || fail "cannot make $dir"

# One build of a folder at a time.
exec 9>"$dir/lock"
flock 9

library_options=(
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHARED=ON -DWANT_MODULES=OFF
  -DWANT_EXAMPLES=OFF -DWANT_TOOLS=OFF -DWANT_TESTS=OFF -DWANT_DOCS=OFF
  -DWANT_ALLEGROGL=OFF -DWANT_LOADPNG=OFF -DWANT_LOGG=OFF -DWANT_JPGALLEG=OFF
)
library_key=$({ library_fingerprint "$src" "${patches[@]}"; echo "${library_options[*]}"; } | sha256sum | cut -d' ' -f1)
# The programs' own sources and build description.
programs_key=$(cat "$repo/CMakeLists.txt" "$repo"/src/* | sha256sum | cut -d' ' -f1)
programs=$dir/programs

# build_step LOG WHAT COMMAND...: runs the command into LOG; on failure
# shows the end of the log and ends with status 2.
build_step() {
  local log=$1 what=$2; shift 2
  if ! "$@" >>"$log" 2>&1; then
    echo "$me: $what failed; the last lines of its log:" >&2
    tail -n 25 "$log" | sed 's/^/  /' >&2
    echo "$me: the whole log: $log" >&2
    exit 2
  fi
}

stamp=$(cat "$dir/stamp" 2>/dev/null)
if [ "$stamp" = "$library_key $programs_key" ] && [ -x "$programs/sysbuf_test" ]; then
  echo "$me: $(basename "$dir"): up to date" >&2
  echo "$programs"
  exit 0
fi
rm -f "$dir/stamp" "$programs/library.txt" "$programs/library.path"
if [ "${stamp% *}" != "$library_key" ]; then
  echo "$me: $(basename "$dir"): building the library from $src" >&2
  tree=$src
  if [ ${#patches[@]} -gt 0 ]; then
    tree=$dir/src
    library_patched_copy "$src" "$tree" "${patches[@]}" || fail "cannot make the patched copy of $src"
  fi
  log=$dir/library-build.log
  : > "$log"
  build_step "$log" "configuring the library in $tree" \
    cmake -S "$tree" -B "$dir/library-build" -Wno-dev -DCMAKE_INSTALL_PREFIX="$dir/install" "${library_options[@]}"
  build_step "$log" "building the library in $tree" cmake --build "$dir/library-build" -j "$(nproc)"
  build_step "$log" "installing the library into $dir/install" cmake --install "$dir/library-build"
fi

# The programs: CMake finds allegro.pc of the install first, and links with
# the full path of its liballeg.so, which gives them an RPATH to it.
log=$dir/programs-build.log
: > "$log"
if [ ! -f "$programs/CMakeCache.txt" ]; then
  build_step "$log" "configuring the programs against $dir/install" \
    cmake -S "$repo" -B "$programs" -DBUILD_TESTING=OFF -DCMAKE_PREFIX_PATH="$dir/install"
fi
build_step "$log" "building the programs against $dir/install" \
  cmake --build "$programs" -j "$(nproc)" --target sysbuf_test membuf_test

library_file=$(realpath "$dir/install/lib/liballeg.so")
for program in sysbuf_test membuf_test; do
  resolved=$(ldd "$programs/$program" | awk '$1 ~ /^liballeg/ { print $3 }')
  case $(realpath -q "$resolved") in
    "$library_file") ;;
    *) fail "$programs/$program does not resolve liballeg to $library_file: $(ldd "$programs/$program" | grep liballeg)" ;;
  esac
done
library_describe "$src" "${patches[@]}" > "$programs/library.txt"
echo "$library_file" > "$programs/library.path"
echo "$library_key $programs_key" > "$dir/stamp"
echo "$programs"
