#!/bin/bash
# Builds the Allegro 4 library from a source tree, and both test programs
# against it, for Linux (a shared library) or for Windows (a static
# library, cross-built with MinGW-w64); prints the folder of the programs.
#
#   tools/build_library.sh [--system linux|windows] [--fix PATCH]... [--fault PATCH]...
#                          [--as-released] SRC [BUILD_ROOT]
#
# SRC is a source tree of the library: a git checkout at any commit, an
# unpacked release, Debian's source.  Two kinds of tree are built, each
# the way its releases were:
#
#   cmake     4.4 and later (a CMakeLists.txt): with CMake; for Windows
#             64-bit (x86_64-w64-mingw32), or 32-bit (i686-w64-mingw32) for
#             a port that is not 64-bit clean (4.4.0 to 4.4.2: no
#             SetWindowLongPtr in src/win/wwnd.c)
#   makefile  the 4.2 releases (fix.sh, makefile.all): for Linux with
#             autoconf 2.69, configure and make (a shared library); for
#             Windows with fix.sh mingw32 and makefile.mgw, 32-bit
#             (i686-w64-mingw32: the 4.2 Windows port is i386 code; its
#             programs run under 32-bit Wine, in a win32 prefix)
#
# The patches are applied with patch -p1 to a copy of the tree (the tree
# itself is never written to), in this order, each of its kind:
#
#   harness   what the tree needs to build with today's tools and run under
#             Wine, and nothing else, listed in tools/harness/series by the
#             kind of tree and the system; each is applied where the tree
#             lacks it and left out where the tree already has it (a later
#             commit of the library that made the same change)
#   fix       for Windows, the fixes of the library's faults listed in
#             tools/fixes/windows/series (one file name a line, in the order
#             applied; a line FIX|PORT names a port of the fix for older
#             trees, and the first that applies is taken; --as-released
#             leaves them out);
#             then, for either system, each --fix PATCH (a patch file of any
#             name) in the order given, unless the same patch is already
#             applied.  The fixes of tools/fixes/x11/series are applied to
#             the Linux build only when named with --fix
#   fault     each --fault PATCH, in the order given
#
# A fix or a fault that does not apply, or that changes no file of the
# tree, is refused; so is a harness patch that neither applies nor is there
# already.  See doc/library.md and doc/windows.md.
#
# BUILD_ROOT (default $LIBRARY_BUILD_ROOT, or else build/library) holds one
# folder per system, tree and set of patch files, SYSTEM-NAME-HASH, kept
# across changes of the tree so that a rebuild is incremental:
#
#   src/              the copy of the tree, patched, that is compiled: a file
#                     is rewritten (with the time of now) only when its
#                     content differs from the tree's, so the build sees
#                     every change of content whatever time the tree's file
#                     carries, and compiles nothing else again
#   library-build/    the library's CMake build folder; for a makefile
#                     tree a copy of src/ made afresh for every build (the
#                     makefiles know no header dependencies, so nothing of
#                     an earlier build is kept)
#   install/          the library installed, with lib/pkgconfig/allegro.pc
#   programs-build/   the CMake build of sysbuf_test and membuf_test
#   build.log         the log of the last build: every step, in order
#   stamp             the fingerprint of the last build (of the tree, the
#                     patches' contents, the options, the programs' sources)
#                     and the folder it gave
#   programs/KEY/     what a build gave, one folder per fingerprint, never
#                     changed once there (made aside, then renamed): both
#                     programs, for Linux with the shared library beside them
#                     (their RPATH is $ORIGIN), for Windows with the
#                     harness's fullscreen variant of both, one folder per
#                     card (fullscreen-DXAC/ ..., each with variant.txt, the
#                     line that names it), library.txt (what the library
#                     is, one line), patches.tsv (the patches applied, in
#                     order, one a line: KIND<tab>FILE NAME, KIND being
#                     harness, fix or fault; empty for none), library.path
#                     (the file they must load, Linux only) and lock
#
# LIBRARY_BUILD_JOBS (default: the number of processors) is how many jobs
# each build runs at once.
#
# When the fingerprint matches the stamp nothing is done.  Runs side by side
# build one folder in turn; each gets its own programs/KEY, which a later
# build never writes to, so no run judges programs that another run built
# after it.  A build that fails leaves the last good programs/KEY as it was.
# The newest 3 programs/KEY of a folder, and the LIBRARY_BUILDS_KEPT
# (default 8) folders used last in BUILD_ROOT, are kept; older ones are
# removed unless a command holds them (a shared lock on their lock file,
# tools/library_options.sh) or a build of them runs, and one line says what
# was removed and what is kept (build/lib/run/build_prune).
#
# Exit status: 0 built (or up to date); 2 a bad command line, SRC is not a
# library tree, a patch does not apply or changes nothing, or the build
# failed (the end of its log is shown, and where the whole log is).
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$repo/tools/library_source.sh"
. "$repo/tools/library_options.sh"
me=build_library.sh

fail() { echo "$me: $*" >&2; exit 2; }
usage() { sed -n '2,/^set -uo/p' "$0" | sed '$d; s/^# \{0,1\}//'; }

system=linux
option() {
  case $1 in
    --system) case $2 in linux|windows) system=$2 ;;
                *) options_error "--system: linux or windows, not $2" ;; esac ;;
    --fix|--fault|--as-released) library_option "$@" ;;
    -h|--help) usage; exit 0 ;;
  esac
}
options_parse "--system= --fix= --fault= --as-released -h --help" 2 "$@" || exit 2
[ ${#arguments[@]} -ge 1 ] || { usage >&2; exit 2; }
src=${arguments[0]}
problem=$(library_tree_problem "$src") && fail "$problem"
src=$(realpath "$src")
tree_build=$(library_tree_build "$src")

# --- the patches, in the order applied, each with its kind ------------------
patches=() kinds=() patch_texts=()
# add_patch KIND FILE: adds FILE unless the same patch is already there
# (the same text, read by the shell itself: no process for each pair).
add_patch() {
  local p text=
  IFS= read -r -d '' text < "$2"
  for p in "${patch_texts[@]}"; do [[ $p == "$text" ]] && return 0; done
  patches+=("$2") kinds+=("$1") patch_texts+=("$text")
}
harness_series=$repo/tools/harness/series
# harness_file NAME: the file of a patch the harness series names.
harness_file() {
  local f
  case $1 in */*) f=$repo/$1 ;; *) f=${harness_series%/*}/$1 ;; esac
  [ -f "$f" ] || { echo "$me: $harness_series names $1, which is not there" >&2; return 2; }
  echo "$f"
}
while read -r for_build for_system names; do
  case $for_build in ''|'#'*) continue ;; esac
  [ "$for_build" = "$tree_build" ] && [ "$for_system" = "$system" ] || continue
  IFS='|' read -ra alternatives <<< "$names"
  if [ ${#alternatives[@]} -eq 1 ]; then
    file=$(harness_file "$names") || exit 2
    add_patch harness "$file"
    continue
  fi
  # Of the same change for trees that differ: the one that fits this tree.
  chosen= present=
  for name in "${alternatives[@]}"; do
    file=$(harness_file "$name") || exit 2
    if patch -d "$src" -p1 --forward --batch --dry-run < "$file" >/dev/null 2>&1; then chosen=$file; break; fi
    patch -d "$src" -p1 --reverse --batch --dry-run < "$file" >/dev/null 2>&1 && present=yes
  done
  [ -n "$chosen$present" ] || fail "none of $names (tools/harness/series) applies to $src, nor is it there already"
  [ -z "$chosen" ] || add_patch harness "$chosen"
done < "$harness_series"
if [ "$system" = windows ]; then
  if [ -z "$library_as_released" ]; then
    series=$repo/tools/fixes/windows/series
    while read -r names; do
      case $names in ''|'#'*) continue ;; esac
      # A fix with ports for older trees: the first that applies to this one.
      IFS='|' read -ra alternatives <<< "$names"
      chosen=
      for name in "${alternatives[@]}"; do
        [ -f "${series%/*}/$name" ] || fail "$series names $name, which is not there"
        if [ ${#alternatives[@]} -eq 1 ] ||
           patch -d "$src" -p1 --forward --batch --dry-run < "${series%/*}/$name" >/dev/null 2>&1; then
          chosen=${series%/*}/$name
          break
        fi
      done
      [ -n "$chosen" ] || fail "no patch of $names ($series) applies to $src"
      add_patch fix "$chosen"
    done < "$series"
  fi
fi
for ((i = 1; i < ${#library_fixes[@]}; i += 2)); do add_patch fix "${library_fixes[i]}"; done
for ((i = 1; i < ${#library_faults[@]}; i += 2)); do add_patch fault "${library_faults[i]}"; done
# kinds_and_patches: KIND FILE, for each patch in turn.
kinds_and_patches() { local i; for i in "${!patches[@]}"; do echo "${kinds[i]}"; echo "${patches[i]}"; done; }
mapfile -t described_patches < <(kinds_and_patches)

# --- what the build is of ---------------------------------------------------
# One list of the library's options; what differs between the systems is
# only how it is linked, and the compiler.
library_options=(
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWANT_MODULES=OFF
  -DWANT_EXAMPLES=OFF -DWANT_TOOLS=OFF -DWANT_TESTS=OFF -DWANT_DOCS=OFF
  -DWANT_ALLEGROGL=OFF -DWANT_LOADPNG=OFF -DWANT_LOGG=OFF -DWANT_JPGALLEG=OFF
)
# A Windows port that is not 64-bit clean (the 4.2 releases, and 4.4.0 to
# 4.4.2, which hook their window with SetWindowLong and cut pointers to
# LONG) is built 32-bit, as it was released.
toolchain=$repo/cmake/mingw-w64-x86_64.cmake
[ "$(library_windows_bits "$src")" = 32 ] && toolchain=$repo/cmake/mingw-w64-i686.cmake
case $system in
  linux)
    library_options+=(-DSHARED=ON)
    # The programs find the library beside them, wherever their folder is.
    programs_options=(-DBUILD_TESTING=OFF -DCMAKE_BUILD_WITH_INSTALL_RPATH=ON '-DCMAKE_INSTALL_RPATH=$ORIGIN')
    programs_files=(sysbuf_test membuf_test)
    programs_targets=()
    build_inputs=() ;;
  windows)
    library_options+=(-DSHARED=OFF "-DCMAKE_TOOLCHAIN_FILE=$toolchain")
    programs_options=("-DCMAKE_TOOLCHAIN_FILE=$toolchain")
    programs_files=(sysbuf_test.exe membuf_test.exe)
    # And the harness's fullscreen variant of both, a folder per card
    # (fullscreen-ID/, src/CMakeLists.txt), copied as a whole.
    programs_targets=(fullscreen_variant)
    # The toolchain files, and what they include.
    build_inputs=("$repo"/cmake/*.cmake) ;;
esac

root=${arguments[1]:-${LIBRARY_BUILD_ROOT:-$repo/build/library}}
builds_kept=${LIBRARY_BUILDS_KEPT:-8}
[[ $builds_kept =~ ^[1-9][0-9]{0,5}$ ]] || fail "LIBRARY_BUILDS_KEPT: a number of builds from 1, not $builds_kept"
mkdir -p "$root" && root=$(realpath "$root") || fail "cannot make $root"
# A 32-bit Windows build has folders of its own (windows32-...): its CMake
# cache holds another compiler.
kind=$system
[ "$system" = windows ] && [ "$toolchain" = "$repo/cmake/mingw-w64-i686.cmake" ] && kind=windows32
dir=$root/$kind-$(library_folder_name "$src" "${patches[@]}")
mkdir -p "$dir/programs" || fail "cannot make $dir"
[ ${#dir} -lt 3000 ] || fail "the build folder's path is too long (${#dir} characters): $dir"

# Every compile goes through tools/compiler_cache.sh (ccache, in the
# project's own cache): a build from nothing of a tree and patches already
# built in another folder compiles only what differs.
launcher=(-DCMAKE_C_COMPILER_LAUNCHER="$repo/tools/compiler_cache.sh;$dir"
          -DCMAKE_CXX_COMPILER_LAUNCHER="$repo/tools/compiler_cache.sh;$dir")

# One build of a folder at a time.
exec 9>"$dir/lock"
flock 9

# fingerprint: of the tree with its patches, the options, and what the
# programs are built from.
fingerprint() {
  { echo "$system"; library_fingerprint "$src" "${patches[@]}"; printf '%s\n' "${kinds[@]}"
    printf '%s\n' "${library_options[@]}" "${programs_options[@]}"
    cat "$repo/CMakeLists.txt" "$repo"/src/* "$0" "$harness_series" "${build_inputs[@]}"
  } | sha256sum | cut -c1-16
}
key=$(fingerprint)
programs=$dir/programs/$key
stamp_key= stamp_programs=
[ -f "$dir/stamp" ] && read -r stamp_key stamp_programs < "$dir/stamp"
# The programs of this key, from the last build or one before it not
# pruned since (a bisect goes back and forth between commits): a programs
# folder is never changed once made, and is there only whole.  The
# folder's build stays that of its stamp, from which the next build goes
# on; the stamp's time says that the folder was used.
if [ -f "$programs/library.txt" ]; then
  if [ "${stamp_key:-}" = "$key" ] && [ "${stamp_programs:-}" = "$programs" ]; then
    echo "$me: $(basename "$dir"): up to date" >&2
  else
    echo "$me: $(basename "$dir"): up to date (built before, $(basename "$programs"))" >&2
  fi
  touch "$dir/stamp" "$programs"
  echo "$programs"
  exit 0
fi

# --- the build --------------------------------------------------------------
log=$dir/build.log
: > "$log"
fresh=
# What a build cut short leaves aside goes with it: the folder being made,
# the fresh copy of the tree.
trap '[ -z "$fresh" ] || rm -rf "$fresh"; rm -rf "$dir"/.fresh.*' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# build_step WHAT COMMAND...: runs the command into the log; on failure
# shows the end of the log and ends with status 2.
build_step() {
  local what=$1; shift
  echo "== $what" >> "$log"
  if ! "$@" >>"$log" 2>&1; then
    echo "$me: $what failed; the last lines of its log:" >&2
    tail -n 25 "$log" | sed 's/^/  /' >&2
    echo "$me: the whole log: $log" >&2
    exit 2
  fi
}

echo "$me: $(basename "$dir"): building the library from $src" >&2
# The harness patches go where the tree lacks them; those it has already are
# left out, and so are not named as the build's.
copy_arguments=()
for i in "${!patches[@]}"; do
  [ "${kinds[i]}" = harness ] && copy_arguments+=(--where-needed)
  copy_arguments+=("${patches[i]}")
done
not_needed=$(library_patched_copy "$src" "$dir/src" "${copy_arguments[@]}") ||
  fail "cannot make the patched copy of $src"
[ "$(fingerprint)" = "$key" ] || fail "$src changed while it was copied; run again"
if [ -n "$not_needed" ]; then
  applied=() applied_kinds=()
  for i in "${!patches[@]}"; do
    grep -qxF -- "${patches[i]}" <<< "$not_needed" && continue
    applied+=("${patches[i]}") applied_kinds+=("${kinds[i]}")
  done
  patches=("${applied[@]}") kinds=("${applied_kinds[@]}")
  mapfile -t described_patches < <(kinds_and_patches)
  echo "$me: already in the tree, not applied: $(xargs -n1 basename <<< "$not_needed" | paste -sd' ')" >> "$log"
fi
jobs=${LIBRARY_BUILD_JOBS:-$(nproc)}
version=$(sed -n 's/^#define ALLEGRO_VERSION_STR *"\([0-9.]*\).*/\1/p' "$dir/src/include/allegro/base.h")
if [ "$system-$tree_build" = linux-makefile ]; then
  # autoconf 2.69 is Debian's autoconf2.69, installed here (as root) when
  # it is missing, and otherwise named.
  . "$repo/tools/packages.sh"
  ensure_packages autoconf2.69 >&2 || fail "a 4.2 tree is configured with autoconf 2.69: install Debian's autoconf2.69"
  # The release's own way (docs/build/unix.txt): configure, made from the
  # tree by autoconf 2.69 (a git tree has none; 2.71 breaks its aclocal.m4),
  # and the config header's template by autoheader where the tree has none
  # (4.2.2 and later have theirs, which autoheader cannot remake),
  # then make, the shared library only: no modules, and none of the
  # console's drivers (the X11 driver is the one judged).
  fresh_configured_tree() {
    rm -rf "$dir/library-build" "$dir/install" && cp -a "$dir/src" "$dir/library-build" && mkdir -p "$dir/install" &&
      (cd "$dir/library-build" && autoconf2.69 &&
       { [ -f include/allegro/platform/alunixac.hin ] || autoheader2.69; } &&
       ./configure --prefix="$dir/install" --enable-modules=no --enable-vga=no --enable-fbcon=no --enable-svgalib=no)
  }
  build_step "configuring the library in $dir/library-build (autoconf2.69, configure)" fresh_configured_tree
  build_step "building the library in $dir/library-build" make -C "$dir/library-build" -j "$jobs" lib
  build_step "installing the library into $dir/install" make -C "$dir/library-build" install-lib install-headers
elif [ "$tree_build" = makefile ]; then
  # The release's own way (docs/build/mingw32.txt, cross-compiling): fix.sh
  # mingw32, then makefile.mgw with CROSSCOMPILE, statically.  A git tree
  # lacks the empty folders of the objects and of the library, and the
  # headers the asm is assembled with (asmcapa.h, asmdef.inc) are made first,
  # as makefile.dep would have them made.
  library_file=alleg_s
  # With debug information (PFLAGS, which the optimised build adds to its
  # flags), unstripped: a backtrace names the library's frames.
  make_args=(CROSSCOMPILE=1 XPREFIX=i686-w64-mingw32- STATICLINK=1 "MINGDIR=$dir/install" PFLAGS=-g SYMBOLMODE=1)
  fresh_make_tree() {
    rm -rf "$dir/library-build" "$dir/install" && cp -a "$dir/src" "$dir/library-build" &&
      mkdir -p "$dir/library-build/obj/mingw32/alleg_s" "$dir/library-build/lib/mingw32" "$dir/install" &&
      (cd "$dir/library-build" && sh fix.sh mingw32 --quick)
  }
  build_step "configuring the library in $dir/library-build (fix.sh mingw32)" fresh_make_tree
  build_step "making the asm headers in $dir/library-build" \
    make -C "$dir/library-build" "${make_args[@]}" obj/mingw32/asmdef.inc
  build_step "building the library in $dir/library-build" make -C "$dir/library-build" "${make_args[@]}" -j "$jobs" lib
  build_step "installing the library into $dir/install" make -C "$dir/library-build" "${make_args[@]}" install
else
  library_file=alleg
  # For MinGW the library's CMake (4.4.0 to 4.4.2) installs into MINGDIR,
  # guessed from the compiler's path (/usr) when it is not set, whatever
  # CMAKE_INSTALL_PREFIX says: it is set to the install folder.  And nothing
  # is installed before the install folder is seen to be the one used.
  build_step "configuring the library in $dir/src" \
    env MINGDIR="$dir/install" cmake -S "$dir/src" -B "$dir/library-build" -Wno-dev \
      -DCMAKE_INSTALL_PREFIX="$dir/install" "${library_options[@]}" "${launcher[@]}"
  installs_into=$(sed -n 's/^ *set(CMAKE_INSTALL_PREFIX "\(.*\)")$/\1/p' "$dir/library-build/cmake_install.cmake" | head -n 1)
  [ "$installs_into" = "$dir/install" ] ||
    fail "the library's CMake would install into ${installs_into:-a folder it does not name}, not $dir/install; nothing installed"
  build_step "building the library in $dir/src" cmake --build "$dir/library-build" -j "$jobs"
  # CMake's install leaves out a file whose time is within a second of the
  # installed one's, taking it for the same: a build of a changed tree
  # that links within a second of the last one would install the last
  # one's library, and the programs would run it.  Every file is copied.
  build_step "installing the library into $dir/install" env CMAKE_INSTALL_ALWAYS=1 cmake --install "$dir/library-build"
fi
# The prefix as pkg-config reads it: a blank, a quote or a backslash in the
# path escaped, or its Libs and Cflags would be split there.
pc_prefix=$(printf '%s' "$dir/install" | sed 's/[ \t'"'"'"\\]/\\&/g')
if [ "$system" = windows ]; then
  # The library's CMake writes no pkg-config file on Windows; this one is
  # what the top CMakeLists finds.  The Windows system libraries the static
  # library needs are added there.
  mkdir -p "$dir/install/lib/pkgconfig" && cat > "$dir/install/lib/pkgconfig/allegro.pc" <<EOF
prefix=$pc_prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: allegro
Description: Allegro game programming library (static, Windows)
Version: ${version:-4}
Libs: -L\${libdir} -l$library_file
Cflags: -I\${includedir} -DALLEGRO_STATICLINK
EOF
elif [ "$tree_build" = makefile ]; then
  # The 4.2 releases have allegro-config, not allegro.pc: the same libraries
  # (the shared library, and the static part that holds the program's main).
  library_name=$(cd "$dir/install/lib" && ls liballeg-*.so 2>/dev/null | head -n 1)
  [ -n "$library_name" ] || fail "the library's install in $dir/install/lib holds no liballeg-*.so"
  library_name=${library_name#lib} library_name=${library_name%.so}
  mkdir -p "$dir/install/lib/pkgconfig" && cat > "$dir/install/lib/pkgconfig/allegro.pc" <<EOF
prefix=$pc_prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: allegro
Description: Allegro game programming library
Version: ${version:-4.2}
Libs: -L\${libdir} -l$library_name -lalleg_unsharable
Cflags: -I\${includedir}
EOF
else
  pc=$dir/install/lib/pkgconfig/allegro.pc
  while IFS= read -r line; do
    case $line in prefix=*) printf 'prefix=%s\n' "$pc_prefix" ;; *) printf '%s\n' "$line" ;; esac
  done < "$pc" > "$pc.new" && mv "$pc.new" "$pc" || fail "cannot write $pc"
fi

# The programs: CMake finds allegro.pc of the install first.  CMake keeps
# what pkg-config said in its cache, so they are configured afresh whenever
# allegro.pc is not the one they were configured with.
pc=$dir/install/lib/pkgconfig/allegro.pc
if ! cmp -s "$pc" "$dir/programs-build/allegro.pc.configured"; then
  rm -f "$dir/programs-build/CMakeCache.txt" "$dir/programs-build/allegro.pc.configured"
  build_step "configuring the programs against $dir/install" \
    cmake -S "$repo" -B "$dir/programs-build" -DCMAKE_PREFIX_PATH="$dir/install" "${programs_options[@]}" "${launcher[@]}"
  cp "$pc" "$dir/programs-build/allegro.pc.configured" || fail "cannot write into $dir/programs-build"
else
  # Made again from the project's CMake files as they are now: the build
  # below asks one make for several targets, and a make that starts on
  # Makefiles older than those files knows only the targets they had (a
  # target added since is "No rule to make target").
  build_step "configuring the programs again against $dir/install" cmake -S "$repo" -B "$dir/programs-build"
fi
build_step "building the programs against $dir/install" \
  cmake --build "$dir/programs-build" -j "$jobs" --target sysbuf_test membuf_test "${programs_targets[@]}"

# --- what the build gave, made aside, then renamed into place ---------------
fresh=$(mktemp -d "$dir/programs/.new.XXXXXX") || fail "cannot write into $dir/programs"
for f in "${programs_files[@]}"; do
  cp "$dir/programs-build/$f" "$fresh/" || fail "cannot copy $f into $fresh"
done
if [ "$system" = windows ]; then
  for variant in "$dir"/programs-build/fullscreen-*/; do
    mkdir "$fresh/$(basename "$variant")" &&
      cp "$variant"/sysbuf_test.exe "$variant"/membuf_test.exe "$variant"/variant.txt "$fresh/$(basename "$variant")/" ||
      fail "cannot copy $variant into $fresh"
  done
fi
if [ "$system" = linux ]; then
  library_file=$(realpath "$dir/install/lib/liballeg.so")
  [ "$tree_build" = makefile ] && library_file=$(realpath "$dir/install/lib/lib$library_name.so")
  soname=$(objdump -p "$library_file" | awk '$1 == "SONAME" { print $2 }')
  cp "$library_file" "$fresh/" && ln -s "$(basename "$library_file")" "$fresh/${soname:-liballeg.so.4.4}" ||
    fail "cannot copy the library into $fresh"
  for program in "${programs_files[@]}"; do
    resolved=$(ldd "$fresh/$program" | sed -n 's/^[[:space:]]*liballeg[^ ]* => \(.*\) (0x[0-9a-f]*)$/\1/p')
    [ "$(realpath -q "$resolved")" = "$fresh/$(basename "$library_file")" ] ||
      fail "$program does not resolve liballeg to the one beside it: $(ldd "$fresh/$program" | grep liballeg)"
  done
  echo "$programs/$(basename "$library_file")" > "$fresh/library.path"
fi
library_describe "$src" "${described_patches[@]}" > "$fresh/library.txt" &&
  for i in "${!patches[@]}"; do printf '%s\t%s\n' "${kinds[i]}" "$(basename "${patches[i]}")"; done > "$fresh/patches.tsv" ||
  fail "cannot write into $fresh"
: > "$fresh/lock"
chmod 755 "$fresh"
if ! mv -T "$fresh" "$programs" 2>/dev/null; then
  # Already there: the same build, made by a run that ended before its stamp.
  rm -rf "$fresh"
  [ -f "$programs/library.txt" ] || fail "cannot put the programs into $programs"
fi
fresh=
echo "$key $programs" > "$dir/stamp"

# --- pruning ----------------------------------------------------------------
# The builds used last and their newest programs are kept, none in use
# (lib/run/prune.h); one line says what went.
prune=$repo/build/lib/run/build_prune
[ ! -x "$prune" ] || "$prune" builds "$root" --keep "$builds_kept" --keep-programs 3 --spare "$dir" \
  --spare "$programs" --say "$me" --limit "at most $builds_kept, LIBRARY_BUILDS_KEPT"
echo "$programs"
