#!/bin/bash
# windows/ddraw_evidence.sh tells every driver of the library apart, windowed
# or fullscreen, from Wine's DirectDraw trace of one program: the traces in
# traces/ are those of sysbuf_test (windows/run.sh with
# WINDOWS_RUN_DDRAW_TRACE) on each driver, cut down to the lines of the
# calls the evidence is read from, and of a fullscreen mode set that failed
# (a 1024x768 screen without a 640x480 mode).  The overlay one is made by
# hand: Wine offers no overlay, so the library never gets to ask for one.
set -u
here=$(cd "$(dirname "$0")" && pwd)
evidence=$here/../../windows/ddraw_evidence.sh
fail=0
# TRACE  DRIVER  colour-keyed Blt calls (11 frames, each drawn twice, when
# the driver blits through DirectDraw)
while read -r trace driver keyed; do
  got=$(bash "$evidence" "$here/traces/$trace") || { echo "FAIL: $trace: exit status $?" >&2; fail=1; continue; }
  if [[ $got != "driver $driver "* || $got != *"; $keyed colour-keyed Blt calls" ]]; then
    echo "FAIL: $trace: \"$got\", not driver $driver with $keyed colour-keyed Blt calls" >&2
    fail=1
  else
    echo "ok: $trace: $got"
  fi
done <<'TABLE'
DXWN-sysbuf_test.trace    DXWN 22
GDIB-sysbuf_test.trace    GDIB 0
DXOV-asked.trace          DXOV 0
DXAC-sysbuf_test.trace    DXAC 22
DXSO-sysbuf_test.trace    DXSO 0
DXSA-sysbuf_test.trace    DXSA 0
DXAC-mode-not-set.trace   none 0
TABLE
# A trace that cannot be read is no evidence.
bash "$evidence" "$here/traces/no such trace" 2>/dev/null && { echo "FAIL: a missing trace gave evidence" >&2; fail=1; }
exit $fail
