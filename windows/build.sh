#!/bin/bash
# Builds sysbuf_test.exe and membuf_test.exe for 64-bit Windows, to be run
# under Wine by windows/run.sh.
#
#   windows/build.sh [--library-source DIR] [--fault [PATCH]] [BUILD_DIR]
#
# BUILD_DIR defaults to build-windows in the top of the repository.  In it:
#
#   source/            Debian's source package allegro4.4, fetched by
#                      tools/fetch_allegro_source.sh (the upstream tarball in
#                      source/download is all that is used)
#   allegro/           the library, cross-built statically with
#                      wine-keyboard-guid.patch,
#                      window-thread-peekmessage.patch and
#                      window-thread-idle.patch: src/, build/, install/
#   programs/          the CMake build of this project: sysbuf_test.exe and
#                      membuf_test.exe, linked against allegro/install
#   wineprefix/        the Wine prefix that run.sh uses, made once here
#
# --fault builds allegro-fault/ (the same library with
# fault-sprite-offset.patch, or PATCH, on top) and programs-fault/ with both
# programs linked against it instead: the builds that a run of the test must
# reject.  Builds in one folder wait for each other.
#
# --library-source DIR builds the library from that source tree (a git
# checkout, an unpacked release) instead of Debian's tarball, into
# trees/NAME/ (NAME from the tree's path) with the same folders; the tree
# is copied and patched there, and rebuilt incrementally when its
# fingerprint changes.  Each programs folder holds library.txt, a line
# naming the library it is linked with.
#
# Exit status 2, saying why, when DIR is not a library tree, the cross
# compiler is missing or the build fails (with the end of its log).
#
# Every step is skipped when its result is already there: a library is built
# again only when the tarball, a patch, the toolchain file or the library's
# options change, and the programs are rebuilt by CMake as usual.  As root the
# script installs the Debian packages it needs; otherwise it names them.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
here=$repo/windows
toolchain=$repo/cmake/mingw-w64-x86_64.cmake

. "$repo/tools/library_source.sh"
fault=no fault_patch=$here/patches/fault-sprite-offset.patch
build_dir= library_source=
while [ $# -gt 0 ]; do
  case $1 in
    --fault) fault=yes
             case ${2:-} in *.patch|*.diff) fault_patch=$(realpath "$2"); shift ;; esac ;;
    --library-source) [ $# -ge 2 ] || { echo "build.sh: --library-source needs a folder" >&2; exit 2; }
                      library_source=$2; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "build.sh: unknown option $1" >&2; exit 2 ;;
    *) build_dir=$1 ;;
  esac
  shift
done
[ -f "$fault_patch" ] || { echo "build.sh: --fault $fault_patch: no such patch file" >&2; exit 2; }
if [ -n "$library_source" ]; then
  if problem=$(library_tree_problem "$library_source"); then echo "build.sh: $problem" >&2; exit 2; fi
  library_source=$(realpath "$library_source")
fi
build_dir=${build_dir:-$repo/build-windows}
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)

jobs=$(nproc)
log() { echo "build.sh: $*"; }

# One build at a time in a folder: a second one waits for the first, then
# finds its results up to date.
exec 9> "$build_dir/.lock"
flock 9

# --- packages ---------------------------------------------------------------
. "$repo/tools/packages.sh"
ensure_packages windows ||
  { echo "build.sh: cannot build for Windows without the packages above" >&2; exit 2; }
for tool in x86_64-w64-mingw32-gcc x86_64-w64-mingw32-g++; do
  command -v "$tool" >/dev/null ||
    { echo "build.sh: no cross compiler for Windows: $tool is not on PATH (Debian package g++-mingw-w64-x86-64)" >&2; exit 2; }
done

# --- the library's source ---------------------------------------------------
# Debian's source package, fetched by the project's one fetcher; only the
# upstream tarball is used, which apt checks against the package's checksums.
find_tarball() { ls "$build_dir"/source/download/allegro4.4_*.orig.tar.gz 2>/dev/null | head -n 1; }
tarball=$(find_tarball || true)
if [[ -z $tarball && -z $library_source ]]; then
  log "fetching the source package allegro4.4"
  bash "$repo/tools/fetch_allegro_source.sh" "$build_dir/source" >/dev/null ||
    { echo "build.sh: could not fetch the source package allegro4.4" >&2; exit 1; }
  tarball=$(find_tarball || true)
  [[ -n $tarball ]] || { echo "build.sh: no upstream tarball in $build_dir/source/download" >&2; exit 1; }
fi

# --- the library ------------------------------------------------------------
allegro_options=(
  -DCMAKE_BUILD_TYPE=Release -DSHARED=OFF
  -DWANT_EXAMPLES=OFF -DWANT_TOOLS=OFF -DWANT_TESTS=OFF -DWANT_DOCS=OFF
  -DWANT_ALLEGROGL=OFF -DWANT_LOADPNG=OFF -DWANT_LOGG=OFF -DWANT_JPGALLEG=OFF
)

# The folders of the builds: BUILD_DIR itself for Debian's tarball,
# BUILD_DIR/trees/NAME for a source tree.
base=$build_dir
[[ -n $library_source ]] && base=$build_dir/trees/$(library_folder_name "$library_source")

# failed LOG WHAT: the end of a failed step's log, and where the log is.
failed() {
  echo "build.sh: $2 failed; the last lines of its log:" >&2
  tail -n 25 "$1" | sed 's/^/  /' >&2
  echo "build.sh: the whole log: $1" >&2
  exit 2
}

# build_allegro NAME PATCH... : the static library with the patches applied,
# installed in BUILD_DIR/NAME/install together with a pkg-config file.
build_allegro() {
  local name=$1; shift
  local dir=$base/$name key p
  if [[ -n $library_source ]]; then
    key=$({ library_fingerprint "$library_source" "$@"; sha256sum "$toolchain"; echo "${allegro_options[*]}"; } | sha256sum | cut -d' ' -f1)
  else
    key=$({ sha256sum "$tarball" "$toolchain" "$@" | cut -d' ' -f1; echo "${allegro_options[*]}"; } | sha256sum | cut -d' ' -f1)
  fi
  if [[ -f $dir/stamp && $(cat "$dir/stamp") == "$key" ]]; then
    log "$name: up to date"
    return
  fi
  log "$name: building"
  if [[ -n $library_source ]]; then
    # Kept between builds: only the files that changed are written again.
    rm -f "$dir/stamp"
    library_patched_copy "$library_source" "$dir/src" "$@" ||
      { echo "build.sh: cannot make the patched copy of $library_source" >&2; exit 2; }
  else
    rm -rf "$dir"
    mkdir -p "$dir/src"
    tar xzf "$tarball" -C "$dir/src" --strip-components=1
    for p in "$@"; do
      patch -d "$dir/src" -p1 --quiet --forward < "$p"
    done
  fi
  cmake -S "$dir/src" -B "$dir/build" -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$dir/install" \
    "${allegro_options[@]}" > "$dir/configure.log" 2>&1 ||
    failed "$dir/configure.log" "configuring the library in $dir/src"
  { cmake --build "$dir/build" -j "$jobs" && cmake --install "$dir/build"; } > "$dir/build.log" 2>&1 ||
    failed "$dir/build.log" "building the library in $dir/src"
  # The library's CMake writes no pkg-config file on Windows; this one is what
  # the top CMakeLists finds.  The Windows system libraries the static library
  # needs are added there.
  mkdir -p "$dir/install/lib/pkgconfig"
  cat > "$dir/install/lib/pkgconfig/allegro.pc" <<EOF
prefix=$dir/install
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: allegro
Description: Allegro game programming library (static, Windows)
Version: 4.4.3
Libs: -L\${libdir} -lalleg
Cflags: -I\${includedir} -DALLEGRO_STATICLINK
EOF
  echo "$key" > "$dir/stamp"
}

# build_programs NAME LIBRARY PATCH... : both programs, built by this
# project's CMake, and library.txt naming the library they are linked with.
build_programs() {
  local dir=$base/$1 lib=$base/$2/install p patches=
  shift 2
  log "$(basename "$dir"): building sysbuf_test.exe and membuf_test.exe"
  cmake -S "$repo" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_PREFIX_PATH="$lib" > "$dir.configure.log" 2>&1 ||
    failed "$dir.configure.log" "configuring the programs"
  cmake --build "$dir" -j "$jobs" --target sysbuf_test membuf_test > "$dir.build.log" 2>&1 ||
    failed "$dir.build.log" "building the programs"
  if [[ -n $library_source ]]; then
    library_describe "$library_source" "$@"
  else
    for p in "$@"; do patches+="${patches:+, }$(basename "$p")"; done
    echo "Allegro from Debian's upstream tarball $(basename "$tarball"), not a git checkout;" \
         "Debian's patches not included; patched for this build with: $patches"
  fi > "$dir/library.txt"
}

# What the library needs to start under Wine: the keyboard device Wine knows,
# and a window thread that never sleeps in GetMessage() while the main
# thread waits for it (a deadlock at start-up in some starts); and to show
# its page: a window thread that goes idle now and then, since Wine sends
# what other threads drew into the window to the X server only when a thread
# of the process waits for messages (else the window may stay black); and
# a start-up that says why its window could not be made.
wine_patches=("$here/patches/wine-keyboard-guid.patch" "$here/patches/window-thread-peekmessage.patch"
              "$here/patches/window-thread-idle.patch" "$here/patches/window-start-errors.patch")
if [[ $fault == yes ]]; then
  build_allegro allegro-fault "${wine_patches[@]}" "$fault_patch"
  build_programs programs-fault allegro-fault "${wine_patches[@]}" "$fault_patch"
else
  build_allegro allegro "${wine_patches[@]}"
  build_programs programs allegro "${wine_patches[@]}"
fi

# --- the Wine prefix --------------------------------------------------------
# Made once: the first start of a new prefix takes 10 to 40 s, every later one
# about a second.  Mono and Gecko are not wanted (and cannot be downloaded).
prefix=$build_dir/wineprefix
if [[ ! -f $prefix/system.reg ]]; then
  log "making the Wine prefix"
  rm -rf "$prefix"
  (
    export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
    unset DISPLAY
    timeout 180 wine wineboot --init > "$build_dir/wineprefix.log" 2>&1 &&
      timeout 60 wineserver --wait
  ) || { echo "build.sh: making the Wine prefix failed or took over 4 minutes" >&2; rm -rf "$prefix"; exit 1; }
fi

# run.sh takes the prefix beside the programs' folder: a tree's builds share
# the one above.
[[ $base == "$build_dir" ]] || ln -sfn "$prefix" "$base/wineprefix"

log "done: $base/programs$([[ $fault == yes ]] && echo -fault)"
