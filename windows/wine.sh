# Sourced: which Wine runs a program, and the Wine prefix made with the Wine
# that is installed.
#
#   wine_loader EXE            prints the Wine loader for the program's machine
#                              type (its PE header): the 64-bit loader for an
#                              x86-64 program, the 32-bit one for an i386
#                              program; 1, saying why, when the file is no
#                              Windows program or that loader is missing
#   wine_installation          prints the installed Wine packages, one
#                              "PACKAGE:ARCH VERSION" a line (dpkg's), and
#                              the loaders there are (or the 64-bit one
#                              alone, wine_arrange's)
#   wine_i386_refused          prints why no 32-bit program runs here
#                              ("this machine's kernel runs no 32-bit
#                              programs (Exec format error)"); 1 when they
#                              can, or no 32-bit loader is installed to try
#   wine_arrange               the Wine the commands run: as installed, or,
#                              where the kernel refuses the 32-bit loader,
#                              the 64-bit loader alone (PATH and WINELOADER
#                              exported; the folder made once, below); a
#                              WINELOADER of the caller's own is kept.  1
#                              when that folder cannot be made
#   wine64_only_make DIR       makes DIR a tree that holds Debian's 64-bit
#                              loader alone (bin/wine runs it), unless it
#                              holds it already
#   wine_prefix_current PREFIX whether PREFIX was made with the Wine installed
#                              now (its file wine-installation.txt)
#   wine_prefix_copy FROM TO   copies the prefix FROM to TO, a new folder:
#                              its files hard links to FROM's, but for the
#                              ones Wine writes in place (the registry, the
#                              .ini files), which are copies
#   wine_prefix_make PREFIX LOG [ARCH]
#                              makes PREFIX again (bounded, Wine's messages
#                              in LOG) unless it is current, of Wine's
#                              WINEARCH ARCH (win64, the default, or win32);
#                              1 when that fails
#                              (the prefix and its Wine processes then gone).
#                              With WINDOWS_PREFIX_FROM=DIR, another build
#                              folder of windows/build.sh, its prefix of
#                              that ARCH is copied instead when it is
#                              current (a clone's first build takes the
#                              prefix of the build it was cloned beside)
#
# Sourced after tools/child_groups.sh, whose clean-up ends a prefix with its
# Wine processes (remove_wine_prefix) and whose hold points the tests stop
# a prefix's making at (prefix, before wineboot; wineboot, while it runs).
#
# Debian's /usr/bin/wine runs the 32-bit loader whenever wine32 is installed;
# for a 64-bit program that loader starts the 64-bit one as another process
# and waits for it, so the process started is not the program (its window
# belongs to another process).  Each loader started here is the program's
# own: the program is the process started.
#
# A prefix holds what Wine put there when it was made: one made before
# wine32 was installed fails once it is ("could not load kernel32.dll"),
# and Wine itself does not see that.  So a prefix is made again whenever the
# Wine packages, their versions or the loaders there are have changed.
#
# A kernel without IA32 emulation runs no i386 program: Debian's wine then
# fails to exec its 32-bit loader ("Exec format error"), and the 64-bit one
# beside it would look for that loader for every 32-bit part of Wine.  So
# Wine runs there as on a machine without wine32: the 64-bit loader copied
# into a tree of its own (build/windows/wine64-only: its Unix libraries and
# data linked), where it finds no 32-bit loader beside it, run as Debian's
# wine runs it then (WINELOADER).  A prefix records which of the two made
# it.

# The loaders: WINELOADER names one, as it does for Wine itself (the
# 64-bit one is its name ending in 64, the 32-bit one without); else
# Debian's, in /usr/lib/wine.  Debian's wine sets WINELOADER when wine32 is
# not installed.
wine_loader_dir=/usr/lib/wine
wine_loader_base() {
  if [ -n "${WINELOADER:-}" ]; then echo "${WINELOADER%64}"; else echo "$wine_loader_dir/wine"; fi
}
wine64_only_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/windows/wine64-only
wine_i386_reason=

# The kernel's answer, asked of Debian's 32-bit loader itself: its exec
# fails with ENOEXEC, which bash reports (status 126) in these words; a
# loader that starts, whatever it then does, is run by the kernel.  About
# the cost of one process's start.
wine_i386_refused() {
  local said
  [ -x "$wine_loader_dir/wine" ] || return 1
  said=$(LC_ALL=C "$wine_loader_dir/wine" --version 2>&1 >/dev/null)
  [ $? -eq 126 ] && [[ $said == *": Exec format error" ]] || return 1
  echo "this machine's kernel runs no 32-bit programs (Exec format error)"
}

# The tree's bin/wine: the loader beside it, wherever the tree is (a build
# folder reached through a link, or copied, keeps a working one).
wine64_only_script='#!/bin/sh
exec "${0%/bin/wine}/lib/wine/wine64" "$@"'
wine64_only_whole() {
  cmp -s "$wine_loader_dir/wine64" "$1/lib/wine/wine64" && [ -x "$1/bin/wine" ] &&
    [ "$(cat "$1/bin/wine")" = "$wine64_only_script" ] &&
    [ -d "$1/lib/x86_64-linux-gnu/wine" ] && [ -d "$1/share/wine" ]
}
wine64_only_make() {
  local dir=$1 lib=${wine_loader_dir%/*}
  wine64_only_whole "$dir" && return 0
  # One maker at a time; the loader goes in last, so that a tree holds it
  # only once it is whole.  The loader looks for its Unix libraries in
  # ../x86_64-linux-gnu/wine, Wine's data in ../../share/wine, and for the
  # 32-bit loader beside it.
  mkdir -p "$(dirname "$dir")" &&
  (
    exec 7> "$dir.lock" && flock 7 || exit 1
    wine64_only_whole "$dir" && exit 0
    rm -rf "$dir" && mkdir -p "$dir/lib/wine" "$dir/bin" &&
      ln -s "$lib/x86_64-linux-gnu" "$dir/lib/x86_64-linux-gnu" &&
      ln -s "${lib%/*}/share" "$dir/share" &&
      printf '%s\n' "$wine64_only_script" > "$dir/bin/wine" &&
      chmod +x "$dir/bin/wine" &&
      cp "$wine_loader_dir/wine64" "$dir/lib/wine/.wine64.new" &&
      mv "$dir/lib/wine/.wine64.new" "$dir/lib/wine/wine64"
  ) || { echo "wine.sh: cannot make the 64-bit Wine's tree $dir" >&2; return 1; }
}

wine_arrange() {
  local loader=$wine64_only_dir/lib/wine/wine64
  [ -z "${WINELOADER:-}" ] || [ "$WINELOADER" = "$loader" ] || return 0
  wine_i386_reason=$(wine_i386_refused) || { wine_i386_reason=; return 0; }
  wine64_only_make "$wine64_only_dir" || return 1
  [[ :$PATH: == *":$wine64_only_dir/bin:"* ]] || PATH=$wine64_only_dir/bin:$PATH
  export PATH WINELOADER=$loader
}

wine_loader() {
  local offset machine loader package
  # The PE header's offset is at 0x3c; its machine field follows "PE\0\0".
  offset=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
  [[ $offset =~ ^[0-9]+$ ]] && [[ $(od -An -c -j"$offset" -N4 "$1" 2>/dev/null | tr -d ' ') == 'PE\0\0' ]] ||
    { echo "$1: not a Windows program (no PE header)" >&2; return 1; }
  machine=$(od -An -tx2 -j$((offset + 4)) -N2 "$1" | tr -d ' ')
  case $machine in
    8664) loader=$(wine_loader_base)64 package=wine64 ;;
    014c) loader=$(wine_loader_base) package=wine32:i386 ;;
    *) echo "$1: a program for machine type 0x$machine, which Wine does not run here" >&2; return 1 ;;
  esac
  [ "$package" = wine64 ] || [ -z "$wine_i386_reason" ] ||
    { echo "$1: a 32-bit Windows program, which cannot run here: $wine_i386_reason" >&2; return 1; }
  [ -x "$loader" ] || { echo "$1: no Wine loader for it: $loader is missing (Debian package $package)" >&2; return 1; }
  echo "$loader"
}

wine_installation() {
  local base
  dpkg-query -W -f='${db:Status-Abbrev}${binary:Package} ${Version}\n' 'wine*' 'libwine*' 'fonts-wine' 2>/dev/null |
    sed -n 's/^ii *//p' | sort
  # The 64-bit loader alone is named by what it is a copy of, so that the
  # prefix of another build folder's tree is as current as its own.
  if [ "${WINELOADER:-}" = "$wine64_only_dir/lib/wine/wine64" ]; then
    echo "loaders: $wine_loader_dir/wine64 alone, the 32-bit one unused: ${wine_i386_reason:-$(wine_i386_refused)}"
    return
  fi
  base=$(wine_loader_base)
  echo "loaders: ${base}64 $([ -x "${base}64" ] && echo there || echo missing), $base $([ -x "$base" ] && echo there || echo missing)"
}

wine_prefix_current() {
  [ -f "$1/system.reg" ] && [ -f "$1/wine-installation.txt" ] &&
    [ "$(cat "$1/wine-installation.txt")" = "$(wine_installation)" ]
}

wine_prefix_copy() {
  local f
  cp -a --link "$1" "$2" || return 1
  while IFS= read -r -d '' f; do
    cp -a --remove-destination "$1/${f#"$2/"}" "$f" || return 1
  done < <(find "$2" -maxdepth 1 -name '*.reg' -print0; find "$2/drive_c" -name '*.ini' -print0)
}

# Made by wineboot through Debian's wine, as a user's first start makes one;
# Mono and Gecko are not wanted (and cannot be downloaded).  The first start
# of a new prefix takes 10 to 40 s, every later one about a second.  A
# prefix from WINDOWS_PREFIX_FROM is copied under that folder's lock
# (shared), which its build.sh holds while it makes one; never from the
# prefix's own folder, whose lock the caller may hold.
wine_prefix_make() {
  local prefix=$1 log=$2 arch=${3:-win64} installation from
  wine_prefix_current "$prefix" && return 0
  installation=$(wine_installation)
  remove_wine_prefix "$prefix"
  if [ -n "${WINDOWS_PREFIX_FROM:-}" ] &&
     [ "$(realpath -m "$WINDOWS_PREFIX_FROM")" != "$(realpath -m "$(dirname "$prefix")")" ]; then
    from=$WINDOWS_PREFIX_FROM/wineprefix
    [ "$arch" = win64 ] || from=$from-$arch
    if (exec 8> "$WINDOWS_PREFIX_FROM/.lock" && flock -s 8 && wine_prefix_current "$from" &&
        wine_prefix_copy "$from" "$prefix"); then
      echo "copied from $from" > "$log"
      return 0
    fi
    rm -rf "$prefix"
  fi
  # None of Wine's processes holds a lock of the caller's (descriptor 9).
  (
    export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
    [ "$arch" = win64 ] || export WINEARCH=$arch
    unset DISPLAY
    hold_point prefix
    timeout 180 wine wineboot --init > "$log" 2>&1 9>&- &
    hold_point wineboot
    wait $! && timeout 60 wineserver --wait 9>&-
  ) && remove_wine_server_folder "$(stat -c '%D %i' "$prefix")" &&
    printf '%s\n' "$installation" > "$prefix/wine-installation.txt" ||
    { remove_wine_prefix "$prefix"; return 1; }
}
