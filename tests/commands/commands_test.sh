#!/bin/bash
# The commands as a careless or hostile user meets them: a full disk, a
# folder name too long or full of quotes, and a signal in the middle of a
# run.
#
#   commands_test.sh pages WORK
#   commands_test.sh signal COMMAND SIGNAL WORK
#
# pages:  tools/show_pages.sh with no display, into a folder on a full
#         disk (a 64 KiB tmpfs, as root), a folder whose name is 256 bytes,
#         and one named with spaces, quotes and letters beyond ASCII: it says
#         "pages saved" exactly when they were, and exits 2 otherwise.
# signal: COMMAND (windows: windows/verdict.sh; matrix: tools/matrix.sh with
#         an X11 and a Windows leg) is started in a session of its own, with
#         a variable of its own in its environment and a TMPDIR of its own;
#         once a program runs under Wine, SIGNAL (INT, TERM, HUP) is sent to
#         it.  It must exit with 128 + the signal within 5 s, and then no
#         process of its session, nor any carrying its variable (the
#         wineserver leaves the session), may be running, no report may have
#         been written; the run's folder under build/windows/legs/ and its
#         temporary folders must be gone.
set -u
project=$(cd "$(dirname "$0")/../.." && pwd)
fail=0
check() {  # check WHAT CONDITION...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what" >&2; fail=1; fi
}
says() { grep -qF -- "$2" "$1"; }
says_not() { ! grep -qF -- "$2" "$1"; }

pages() {
  local work=$1 disk folder log status n
  disk=$work/disk
  mkdir -p "$disk"
  mountpoint -q "$disk" && umount "$disk"
  if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=64k tmpfs "$disk"; then
    mounted_disk=$disk
    trap 'umount "$mounted_disk"' EXIT
    folder=$disk/pages log=$work/full.log
    env -u DISPLAY bash "$project/tools/show_pages.sh" "$folder" > "$log" 2>&1
    status=$?
    check "full disk: exit status 2 (it is $status)" [ "$status" -eq 2 ]
    check "full disk: the verdict says the report could not be written" \
      says "$log" "verdict: the report could not be written: $folder/"
    check "full disk: no \"pages saved\"" says_not "$log" "pages saved"
    check "full disk: it says no report was saved" says "$log" "no report was saved in full"
  else
    echo "skipped: the full disk (mounting a tmpfs takes root)"
  fi

  folder=$work/$(printf 'n%.0s' $(seq 256)) log=$work/long.log
  env -u DISPLAY bash "$project/tools/show_pages.sh" "$folder" > "$log" 2>&1
  status=$?
  check "a 256-byte name: exit status 2 (it is $status)" [ "$status" -eq 2 ]
  check "a 256-byte name: refused with the reason" says "$log" ": File name too long"
  check "a 256-byte name: no \"pages saved\"" says_not "$log" "pages saved"

  folder="$work/l'été d'un \"test\" à \$HOME/pages ü" log=$work/awkward.log
  env -u DISPLAY bash "$project/tools/show_pages.sh" "$folder" > "$log" 2>&1
  status=$?
  check "quotes, spaces, letters: exit status 0 (it is $status)" [ "$status" -eq 0 ]
  check "quotes, spaces, letters: pages saved there" says "$log" "pages saved in $folder; open $folder/report.html"
  n=$(find "$folder" -name '*.png' | wc -l)
  check "quotes, spaces, letters: report.html and 8 pictures ($n)" \
    eval '[ -s "$folder/report.html" ] && [ "$n" -eq 8 ]'
}

# The processes of session $1 still running (not zombies), one a line.
session_running() { ps -eo sid=,stat=,pid=,args= | awk -v s="$1" '$1 == s && $2 !~ /^Z/' | cut -c1-200; }
# The processes whose environment holds the variable $1.
marked_running() {
  local p
  for p in /proc/[0-9]*; do
    grep -qsz "^$1=" "$p/environ" && [[ $(awk '{print $3}' "$p/stat" 2>/dev/null) != Z ]] &&
      echo "${p#/proc/} $(tr '\0' ' ' < "$p/cmdline" | cut -c1-160)"
  done
}

# no_report OUT: neither the Windows leg's report nor the matrix's, nor its
# Windows leg's, is in OUT.
no_report() { [ ! -e "$1/report.html" ] && [ ! -e "$1/index.html" ] && [ ! -e "$1/dxwn-32-gl/report.html" ]; }

signal() {
  local command=$1 sig=$2 work=$3 number marker out log sid leg n status elapsed t0 left
  case $sig in INT) number=2 ;; TERM) number=15 ;; HUP) number=1 ;; *) echo "no signal $sig" >&2; exit 2 ;; esac
  marker=COMMANDS_TEST_$$_$RANDOM out=$work/out log=$work/$command-$sig.log
  rm -rf "$work/tmp" "$out"
  mkdir -p "$work/tmp"
  local args=()
  case $command in
    windows) args=(bash "$project/windows/verdict.sh" "$out") ;;
    matrix) args=(bash "$project/tools/matrix.sh" --leg x11-24 --leg dxwn-32-gl "$out") ;;
    *) echo "no command $command" >&2; exit 2 ;;
  esac
  # In a subshell, so that the command does not start with SIGINT ignored,
  # as a command started in the background by a script does.
  ( exec env "$marker=1" TMPDIR="$work/tmp" setsid "${args[@]}" > "$log" 2>&1 < /dev/null ) &
  sid=$!
  # Mid-run: a program under Wine (the builds may come first).
  for ((n = 0; n < 3000; n++)); do
    leg=$(session_running "$sid" | grep -o '/legs/leg\.[A-Za-z0-9]*/programs/[a-z]*_test\.exe' | head -n 1)
    [ -n "$leg" ] && break
    kill -0 "$sid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$leg" ] || { cat "$log"; echo "FAIL: no program ran under Wine" >&2; exit 1; }
  leg=$project/build/windows${leg%/programs/*}
  echo "the run as signalled:"; session_running "$sid"
  t0=$(date +%s%N)
  kill "-$sig" "$sid"
  wait "$sid"
  status=$?
  elapsed=$((($(date +%s%N) - t0) / 1000000))
  cat "$log"
  check "$command, SIG$sig: exit status $((128 + number)) (it is $status)" [ "$status" -eq $((128 + number)) ]
  check "$command, SIG$sig: ended within 5 s (in $elapsed ms)" [ "$elapsed" -lt 5000 ]
  # Once it has ended, nothing it started may run (a moment for the last
  # processes killed to go).
  for ((n = 0; n < 20; n++)); do
    left=$(session_running "$sid"; marked_running "$marker")
    [ -z "$left" ] && break
    sleep 0.1
  done
  [ -z "$left" ] || echo "still running: $left" >&2
  check "$command, SIG$sig: nothing it started is running" [ -z "$left" ]
  # Ended, not run to its end: signalled while its first program ran, it
  # has written no report, nor has anything it left running since.
  check "$command, SIG$sig: cut short, no report written" no_report "$out"
  check "$command, SIG$sig: its folder $leg is gone" [ ! -e "$leg" ]
  # Wine's own folder for the user's wineservers, wine-*, stays (as /tmp/.X11-unix
  # does); the server folder of the run's prefix inside it goes.
  left=$(find "$work/tmp" -mindepth 1 ! -path "$work/tmp/wine-*" -o -mindepth 2 -path "$work/tmp/wine-*")
  check "$command, SIG$sig: its temporary folders are gone${left:+ (left: $left)}" [ -z "$left" ]
}

case ${1:-} in
  pages) pages "$2" ;;
  signal) signal "$2" "$3" "$4" ;;
  *) echo "usage: $0 pages WORK | signal windows|matrix INT|TERM|HUP WORK" >&2; exit 2 ;;
esac
exit $fail
