#!/bin/bash
# The Windows leg: both programs built for Windows, run under Wine on a
# private virtual X server and judged cell by cell by the verdict tool, as on
# Linux.
#
#   windows/verdict.sh [--library-source DIR] [--fault [PATCH]] [OUT]
#
# Installs what it needs (as root), cross-builds the library (cached in
# build/windows/) and both programs, then runs build/verdict/verdict with the
# Windows programs in place of the Linux ones.  OUT (default
# windows-report/) receives the pictures and report.html.  With --fault the
# programs are those linked against the library with a deliberate fault:
# PATCH, or by default the one in its DirectDraw sprite path.  With
# --library-source the library is built from that source tree instead of
# Debian's tarball.  Exit status: the verdict tool's; 2 when the build fails.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../tools/library_source.sh"
build_args=() source= fault=
while [ $# -gt 0 ]; do
  case $1 in
    --fault) fault=-fault; build_args+=(--fault)
             case ${2:-} in *.patch|*.diff) build_args+=("$2"); shift ;; esac ;;
    --library-source) source=${2:-}; build_args+=(--library-source "$source"); shift ;;
    *) break ;;
  esac
  shift
done
out=${1:-windows-report}
set --
. "$here/../tools/ensure_build.sh"
windows_build="$build_dir/windows"

bash "$here/build.sh" "${build_args[@]}" "$windows_build" || { echo "verdict.sh: the Windows build failed" >&2; exit 2; }
base=$windows_build
[ -n "$source" ] && base=$windows_build/trees/$(library_folder_name "$source")
programs="$base/programs$fault"

# Under Wine a start takes a few seconds and may be retried twice by run.sh
# (each start bounded to 20 s without a window), so the bound on the page is
# wider than on Linux.
exec "$build_dir/verdict/verdict" --out "$out" --timeout 90 \
  --library-description "$(cat "$programs/library.txt") (linked statically)" \
  --sysbuf-command "'$here/run.sh' '$programs/sysbuf_test.exe'" \
  --membuf-command "'$here/run.sh' '$programs/membuf_test.exe'"
