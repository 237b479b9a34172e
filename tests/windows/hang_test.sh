#!/bin/bash
# A Windows program that hangs at its end is reported, through the real
# runner, with where its threads waited: the Windows leg's verdict with
# windows/patches/fault-exit-hang.patch (allegro_exit waits forever for the
# window thread), whose report must name, for each program, its main thread
# waiting in exit_directx_window and its window thread in its message loop,
# taken before the kill.  The bound on the end after the key is short (the
# hang is certain; the bound proves only that it is reported); the page's
# stays the leg's own.
#
#   hang_test.sh OUT
set -u
repo=$(cd "$(dirname "$0")/../.." && pwd)
out=$1
rm -rf "$out"
mkdir -p "$out"
log=$out/verdict.log
bash "$repo/windows/verdict.sh" --fault "$repo/windows/patches/fault-exit-hang.patch" --exit-timeout 3 \
  "$out/report" > "$log" 2>&1
status=$?
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
[ "$status" = 2 ] || fail "the verdict's exit status is $status, not 2 (a program that did not end)"
results=$out/report/results.json
for p in sysbuf_test membuf_test; do
  problems=$(jq -r --arg p "$p" '.programs[] | select(.name == $p) | .problems[]' "$results" 2>/dev/null)
  traces=$(jq -r --arg p "$p" '.programs[] | select(.name == $p) | .backtraces' "$results" 2>/dev/null)
  grep -q "did not end after the key" <<< "$problems" || fail "$p: not reported as not ended after the key"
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
