#!/bin/bash
# Builds the strict DirectDraw (doc/strict_ddraw.md), a ddraw.dll for each
# Windows compiler installed: OUT/x86_64/ddraw.dll, and OUT/i686/ddraw.dll
# where i686-w64-mingw32-gcc is (built, never run here: the kernel runs
# no 32-bit program).  windows/build.sh calls it; a run takes the DLL
# through windows/run.sh's WINDOWS_RUN_STRICT.
#
#   windows/strict_ddraw/build.sh OUT
#
# Built again only when a source is newer than the DLL; builds side by side
# take turns.  Exit status 2,
# saying why, when the 64-bit compiler is missing or a build fails.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
out=${1:?usage: build.sh OUT}
sources=("$here"/strict_ddraw.c "$here"/surface.c "$here"/copies.c "$here"/waits.c "$here"/events.c)
inputs=("${sources[@]}" "$here"/strict_ddraw.h "$here"/strict_ddraw.def "$0")
# One build of OUT at a time: the next finds the DLLs made.
mkdir -p "$out"
exec 9> "$out/.lock"
flock 9
for arch in x86_64 i686; do
  cc=$arch-w64-mingw32-gcc
  if ! command -v "$cc" >/dev/null; then
    [ "$arch" = i686 ] && continue
    echo "strict_ddraw/build.sh: no $cc (Debian package gcc-mingw-w64-x86-64)" >&2
    exit 2
  fi
  dll=$out/$arch/ddraw.dll
  fresh=1
  for f in "${inputs[@]}"; do [ "$f" -nt "$dll" ] && fresh=; done
  [ -n "$fresh" ] && [ -f "$dll" ] && continue
  mkdir -p "$out/$arch"
  # The 32-bit exports are the def file's plain names of stdcall functions.
  fixup=()
  [ "$arch" = i686 ] && fixup=(-Wl,--enable-stdcall-fixup)
  # Debug information kept, nothing stripped: the frames are named from it.
  "$cc" -std=gnu11 -O2 -g -Wall -Wextra -Wno-cast-function-type -shared -static-libgcc \
    -o "$dll.new" "${sources[@]}" "$here/strict_ddraw.def" "${fixup[@]}" -ldxguid ||
    { echo "strict_ddraw/build.sh: the $arch build failed" >&2; rm -f "$dll.new"; exit 2; }
  mv "$dll.new" "$dll"
done
