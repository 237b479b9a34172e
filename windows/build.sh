#!/bin/bash
# Builds sysbuf_test.exe and membuf_test.exe for 64-bit Windows, to be run
# under Wine by windows/run.sh.
#
#   windows/build.sh [--fault] [BUILD_DIR]
#
# BUILD_DIR defaults to build-windows in the top of the repository.  In it:
#
#   source/            Debian's source package allegro4.4, fetched by
#                      tools/fetch_allegro_source.sh (the upstream tarball in
#                      source/download is all that is used)
#   allegro/           the library, cross-built statically with
#                      wine-keyboard-guid.patch: src/, build/, install/
#   programs/          the CMake build of this project: sysbuf_test.exe and
#                      membuf_test.exe, linked against allegro/install
#   wineprefix/        the Wine prefix that run.sh uses, made once here
#
# --fault also builds allegro-fault/ (the same library with
# fault-sprite-offset.patch on top) and programs-fault/ with both programs
# linked against it: the builds that a run of the test must reject.
#
# Every step is skipped when its result is already there: a library is built
# again only when the tarball, a patch, the toolchain file or the library's
# options change, and the programs are rebuilt by CMake as usual.  As root the
# script installs the Debian packages it needs; otherwise it names them.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
here=$repo/windows
toolchain=$repo/cmake/mingw-w64-x86_64.cmake

fault=no
build_dir=
for arg in "$@"; do
  case $arg in
    --fault) fault=yes ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "build.sh: unknown option $arg" >&2; exit 2 ;;
    *) build_dir=$arg ;;
  esac
done
build_dir=${build_dir:-$repo/build-windows}
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)

jobs=$(nproc)
log() { echo "build.sh: $*"; }

# --- packages ---------------------------------------------------------------
. "$repo/tools/packages.sh"
ensure_packages --no-install-recommends windows || exit 1

# --- the library's source ---------------------------------------------------
# Debian's source package, fetched by the project's one fetcher; only the
# upstream tarball is used, which apt checks against the package's checksums.
find_tarball() { ls "$build_dir"/source/download/allegro4.4_*.orig.tar.gz 2>/dev/null | head -n 1; }
tarball=$(find_tarball || true)
if [[ -z $tarball ]]; then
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

# build_allegro NAME PATCH... : the static library with the patches applied,
# installed in BUILD_DIR/NAME/install together with a pkg-config file.
build_allegro() {
  local name=$1; shift
  local dir=$build_dir/$name key p
  key=$({ sha256sum "$tarball" "$toolchain" "$@" | cut -d' ' -f1; echo "${allegro_options[*]}"; } | sha256sum | cut -d' ' -f1)
  if [[ -f $dir/stamp && $(cat "$dir/stamp") == "$key" ]]; then
    log "$name: up to date"
    return
  fi
  log "$name: building"
  rm -rf "$dir"
  mkdir -p "$dir/src"
  tar xzf "$tarball" -C "$dir/src" --strip-components=1
  for p in "$@"; do
    patch -d "$dir/src" -p1 --quiet --forward < "$p"
  done
  cmake -S "$dir/src" -B "$dir/build" -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$dir/install" \
    "${allegro_options[@]}" > "$dir/configure.log" 2>&1 ||
    { tail -20 "$dir/configure.log" >&2; exit 1; }
  { cmake --build "$dir/build" -j "$jobs" && cmake --install "$dir/build"; } > "$dir/build.log" 2>&1 ||
    { grep -m 20 -E 'error|Error' "$dir/build.log" >&2; exit 1; }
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

# build_programs NAME LIBRARY : both programs, built by this project's CMake.
build_programs() {
  local dir=$build_dir/$1 lib=$build_dir/$2/install
  log "$1: building sysbuf_test.exe and membuf_test.exe"
  cmake -S "$repo" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_PREFIX_PATH="$lib" > "$dir.configure.log" 2>&1 ||
    { tail -20 "$dir.configure.log" >&2; exit 1; }
  cmake --build "$dir" -j "$jobs" --target sysbuf_test membuf_test > "$dir.build.log" 2>&1 ||
    { cat "$dir.build.log" >&2; exit 1; }
}

build_allegro allegro "$here/patches/wine-keyboard-guid.patch"
build_programs programs allegro
if [[ $fault == yes ]]; then
  build_allegro allegro-fault "$here/patches/wine-keyboard-guid.patch" \
    "$here/patches/fault-sprite-offset.patch"
  build_programs programs-fault allegro-fault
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

log "done: $build_dir/programs$([[ $fault == yes ]] && echo " and $build_dir/programs-fault")"
