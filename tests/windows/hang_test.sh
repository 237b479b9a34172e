#!/bin/bash
# A Windows program that hangs at its end is reported, through the real
# runner, with where its threads waited: the Windows leg's verdict with
# windows/patches/fault-exit-hang.patch (allegro_exit waits forever for the
# window thread), whose report must name, for each program, its main thread
# waiting in exit_directx_window and its window thread in its message loop,
# taken before the kill.  The bound on the end after the key is short, 7 s:
# the hang is certain, and the bound leaves room for the one press of the
# key again that a key lost on a loaded machine gets (a window still up 5 s
# after the key; a program that had its key takes its window down even with
# the fault) and 2 s after it, so that the threads are read once the
# program has had its key; the page's bound stays the leg's own.
#
#   hang_test.sh OUT [wine64-only]
#
# The leg runs on Wine as this machine has it (Debian's usual set-up:
# wine32 beside wine64; where the kernel runs no 32-bit program, the 64-bit
# loader alone, windows/wine.sh).  With wine64-only it runs on Wine without
# its 32-bit loader, as on a machine without wine32: Debian's 64-bit loader
# in a tree of its own in OUT (windows/wine.sh's wine64_only_make), run as
# Debian's wine runs it then (WINELOADER); the programs, built as usual, get
# a prefix of their own made by that Wine (kept in OUT.wineprefix while that
# Wine stays the same).
set -u
repo=$(cd "$(dirname "$0")/../.." && pwd)
out=$1 mode=${2:-}
rm -rf "$out"
mkdir -p "$out"
log=$out/verdict.log
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
fault=$repo/windows/patches/fault-exit-hang.patch
leg=(--fault "$fault")
if [ "$mode" = wine64-only ]; then
  . "$repo/tools/child_groups.sh"
  . "$repo/windows/wine.sh"
  programs=$(bash "$repo/windows/build.sh" --fault "$fault" "$repo/build/windows" 2> "$out/build.log" |
               sed -n 's/^build.sh: done: //p')
  [ -d "$programs" ] || { cat "$out/build.log"; echo "FAIL: the Windows build failed"; exit 1; }
  wine64=$out/wine64-only
  wine64_only_make "$wine64" && mkdir -p "$out/build/programs" &&
    cp "$programs"/sysbuf_test.exe "$programs"/membuf_test.exe "$programs"/library.txt "$out/build/programs/" ||
    { echo "FAIL: cannot set up the 64-bit Wine in $wine64"; exit 1; }
  export PATH=$wine64/bin:$PATH WINELOADER=$wine64/lib/wine/wine64
  # The prefix is kept beside OUT between runs, as a user's is, and made
  # again only when this Wine (its packages, its loaders) has changed.
  prefix=$out.wineprefix
  wine_prefix_make "$prefix" "$out/wineprefix.log" ||
    { cat "$out/wineprefix.log"; echo "FAIL: the 64-bit Wine made no prefix"; exit 1; }
  ln -s "$prefix" "$out/build/wineprefix" || { echo "FAIL: cannot link the prefix into $out/build"; exit 1; }
  # Made without a 32-bit side, as Wine without wine32 makes it.
  [ ! -e "$prefix/drive_c/windows/syswow64/kernel32.dll" ] ||
    fail "the prefix of the 64-bit Wine has 32-bit libraries: a 32-bit loader was found"
  leg=(--programs "$out/build/programs")
fi
bash "$repo/windows/verdict.sh" "${leg[@]}" --exit-timeout 7 "$out/report" > "$log" 2>&1
status=$?
[ "$status" = 2 ] || fail "the verdict's exit status is $status, not 2 (a program that did not end)"
results=$out/report/results.json
for p in sysbuf_test membuf_test; do
  ended=$(jq -r --arg p "$p" '.programs[] | select(.name == $p) | [.problems[].kind] | index("did_not_end") != null' \
            "$results" 2>/dev/null)
  traces=$(jq -r --arg p "$p" '.programs[] | select(.name == $p) | .backtraces' "$results" 2>/dev/null)
  [ "$ended" = true ] || fail "$p: not reported as not ended after the key (a problem of kind did_not_end)"
  grep -q "^process [0-9]* $p.exe " <<< "$traces" || fail "$p: no heading for the Windows process"
  grep -q "Windows thread 0x" <<< "$traces" || fail "$p: no Windows thread's backtrace"
  grep -q -- "-> exit_directx_window at .*src/win/wwnd.c" <<< "$traces" ||
    fail "$p: the main thread is not seen waiting in exit_directx_window"
  grep -q -- "-> wnd_thread_proc at .*src/win/wwnd.c" <<< "$traces" ||
    fail "$p: the window thread is not seen in its message loop"
done
grep -q "^  threads before the kill:" "$log" || fail "the text does not show the threads before the kill"
grep -q "<th>threads before the kill</th>" "$out/report/report.html" 2>/dev/null ||
  fail "report.html does not show the threads before the kill"
if ((failed)); then
  echo "the verdict's output:"
  sed 's/^/  | /' "$log"
  exit 1
fi
echo "ok: both programs reported with their threads' backtraces before the kill"
