#!/bin/bash
# The commands as a careless or hostile user meets them: a full disk, a
# folder name too long or full of quotes, and a signal in the middle of a
# run.
#
#   commands_test.sh pages WORK
#   commands_test.sh signal COMMAND SIGNAL WORK [POINT]
#   commands_test.sh end RENDERER WORK
#
# pages:  tools/show_pages.sh with no display, into a folder on a full
#         disk (a 64 KiB tmpfs, as root), a folder whose name is 256 bytes,
#         and one named with spaces, quotes and letters beyond ASCII: it says
#         "pages saved" exactly when they were, and exits 2 otherwise.
# signal: COMMAND (windows: windows/verdict.sh; matrix: tools/matrix.sh with
#         an X11 and a Windows leg; prefix: windows/build.sh into WORK/build,
#         whose Wine prefix is made anew, its library's builds in
#         prefix-library beside WORK)
#         is started in a session of its own, with a variable of its own in
#         its environment and a TMPDIR of its own; once the first program of
#         a Windows leg (sysbuf_test) runs under
#         Wine, SIGNAL (INT, TERM, HUP) is sent to it.  With POINT, the run
#         is held at that point instead (TEST_HOLD_POINT, tools/child_groups.sh)
#         and signalled there:
#           build     windows/build.sh, before the library's build
#           prefix    windows/build.sh, before the prefix's wineboot --init
#           wineboot  windows/build.sh, while wineboot --init makes the
#                     prefix, once its services.exe runs
#           leg       windows/verdict.sh, before the leg's wineserver starts
#           server    windows/verdict.sh, once it runs, before the programs
#           start     windows/run.sh, while a program starts (before its
#                     window is seen)
#           page      the verdict tool, while the page is up (before the key)
#           key       the verdict tool, right after the key
#         It must exit with 128 + the signal within 5 s, and then no
#         process of its session, nor any carrying its variable (Wine's
#         wineserver and services leave the session), nor any whose
#         WINEPREFIX is one of the run's prefixes, may be running, no report
#         may have been written; the run's folder under build/windows/legs/
#         (the prefix being made) and its temporary folders must be gone.
# end:    windows/verdict.sh on the renderer RENDERER (gl, gdi), started as
#         for signal, run to its end: both pages right (exit status 0), and
#         the moment it has exited no process of its session, nor any
#         carrying its variable, nor any of its prefix, runs (its wineserver
#         is killed outright at the end, its clients by its mark), and its
#         run's folder and its temporary folders are gone.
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
  rm -rf "$folder"  # a folder of an earlier run: show_pages.sh takes only its own or a new one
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
  local f p
  for f in $(grep -lsz "^$1=" /proc/[0-9]*/environ); do
    p=${f#/proc/} p=${p%/environ}
    [[ $(awk '{print $3}' "/proc/$p/stat" 2>/dev/null) != Z ]] &&
      echo "$p $( { tr '\0' ' ' < "/proc/$p/cmdline"; } 2>/dev/null | cut -c1-160)"
  done
}
# The processes whose WINEPREFIX is one of the prefixes given.
prefix_running() {
  local want=" $* " pid value
  while IFS=: read -r pid value; do
    pid=${pid#/proc/} pid=${pid%/environ} value=${value#WINEPREFIX=}
    [[ $want == *" $value "* && $(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null) != Z ]] &&
      echo "$pid WINEPREFIX=$value $(tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null | cut -c1-160)"
  done < <(grep -asHz '^WINEPREFIX=' /proc/[0-9]*/environ | tr '\0' '\n')
}
# The WINEPREFIX of each process carrying the variable $1.
marked_prefixes() {
  local p
  for p in $(grep -lsz "^$1=" /proc/[0-9]*/environ); do
    tr '\0' '\n' < "$p" 2>/dev/null | sed -n 's/^WINEPREFIX=//p'
  done | sort -u
}
# The legs (build/windows/legs/leg.*) whose windows/verdict.sh runs in session $1.
session_legs() {
  local owner pid
  for owner in "$project"/build/windows/legs/leg.*/owner; do
    [ -f "$owner" ] || continue
    read -r pid _ < "$owner"
    [[ $(ps -o sid= -p "$pid" 2>/dev/null | tr -d ' ') == "$1" ]] && echo "${owner%/owner}"
  done
}

# no_report OUT: neither the Windows leg's report nor the matrix's, nor its
# Windows leg's, is in OUT.
no_report() { [ ! -e "$1/report.html" ] && [ ! -e "$1/index.html" ] && [ ! -e "$1/dxwn-32-gl/report.html" ]; }

signal() {
  local command=$1 sig=$2 work=$3 point=${4:-} number marker out log sid legs leg n status elapsed t0 left
  local prefixes=() prefix_build= held seen=
  case $sig in INT) number=2 ;; TERM) number=15 ;; HUP) number=1 ;; *) echo "no signal $sig" >&2; exit 2 ;; esac
  marker=COMMANDS_TEST_$$_$RANDOM out=$work/out log=$work/$command-$sig${point:+-$point}.log held=$work/held
  rm -rf "$work/tmp" "$out" "$held"
  mkdir -p "$work/tmp"
  local args=()
  case $command in
    windows) args=(bash "$project/windows/verdict.sh" "$out") ;;
    matrix) args=(bash "$project/tools/matrix.sh" --leg x11-24 --leg dxwn-32-gl "$out") ;;
    prefix)
      # A build folder of its own, whose Wine prefix is made anew; the
      # library's builds (tools/build_library.sh's BUILD_ROOT) are those of
      # every such test, built once.
      prefix_build=$work/build
      mkdir -p "$prefix_build" "$(dirname "$work")/prefix-library"
      ln -sfn "$(dirname "$work")/prefix-library" "$prefix_build/library"
      rm -rf "$prefix_build/wineprefix"
      prefixes+=("$prefix_build/wineprefix")
      args=(bash "$project/windows/build.sh" "$prefix_build") ;;
    *) echo "no command $command" >&2; exit 2 ;;
  esac
  # In a subshell, so that the command does not start with SIGINT ignored,
  # as a command started in the background by a script does.
  ( exec env "$marker=1" TMPDIR="$work/tmp" ${point:+TEST_HOLD_POINT="$point" TEST_HOLD_FILE="$held"} \
      setsid "${args[@]}" > "$log" 2>&1 < /dev/null ) &
  sid=$!
  leg=
  if [ -n "$point" ]; then
    # Held at the point (the builds may come first); at wineboot, once the
    # services run that wineboot starts in sessions of their own.
    for ((n = 0; n < 3000; n++)); do
      if [[ $(cat "$held" 2>/dev/null) == "$point" ]]; then
        [[ $point != wineboot ]] && break
        # What shows them running is kept: a moment later a Wine process
        # may be between two programs (Wine's loader starts its preloader),
        # with no command line to show.
        seen=$(session_running "$sid"; marked_running "$marker")
        grep -q 'services\.exe' <<< "$seen" && grep -q 'wineboot\.exe' <<< "$seen" && break
      fi
      kill -0 "$sid" 2>/dev/null || break
      sleep 0.1
    done
    [[ $(cat "$held" 2>/dev/null) == "$point" ]] || { cat "$log"; echo "FAIL: the run was not held at $point" >&2; exit 1; }
  else
    # Mid-run: the first program of a Windows leg under Wine (the builds
    # may come first); its leg writes no report before the second has run.
    for ((n = 0; n < 3000; n++)); do
      leg=$(session_running "$sid" | grep -o '/legs/leg\.[A-Za-z0-9]*/programs/sysbuf_test\.exe' | head -n 1)
      [ -n "$leg" ] && break
      kill -0 "$sid" 2>/dev/null || break
      sleep 0.1
    done
    [ -n "$leg" ] || { cat "$log"; echo "FAIL: no program ran under Wine" >&2; exit 1; }
    leg=$project/build/windows${leg%/programs/*}
  fi
  legs=$( (session_legs "$sid"; [ -z "$leg" ] || echo "$leg") | sort -u)
  for leg in $legs; do prefixes+=("$leg/wineprefix"); done
  local before
  if [ -n "$point" ]; then
    # Held: time to look through every process's environment.
    mapfile -t -O "${#prefixes[@]}" prefixes < <(marked_prefixes "$marker")
    before=$(session_running "$sid"; echo "its processes in sessions of their own:"
             marked_running "$marker" | grep -v -f <(session_running "$sid" | awk '{print "^" $3 " "}'))
  else
    # Running on: signalled at once, its session as it was (a look through
    # every process's environment takes seconds on a loaded machine, time
    # in which the leg could end).
    before=$(session_running "$sid")
  fi
  echo "the run as signalled${point:+ (held at $point)}:"; echo "$before"
  t0=$(date +%s%N)
  kill "-$sig" "$sid"
  # Bounded: a command that does not end is ended here (and fails).
  local state
  for ((n = 0; n < 100; n++)); do
    state=$(awk '{print $3}' "/proc/$sid/stat" 2>/dev/null)
    [[ -z $state || $state == Z ]] && break
    sleep 0.1
  done
  ((n < 100)) || kill -KILL -- "-$sid"
  wait "$sid"
  status=$?
  elapsed=$((($(date +%s%N) - t0) / 1000000))
  cat "$log"
  local what="$command${point:+ at $point}, SIG$sig"
  # Signalled while wineboot ran, its services in sessions of their own.
  [[ $point != wineboot ]] ||
    check "$what: wineboot.exe and services.exe were running" eval 'grep -q "wineboot\.exe" <<< "$seen" && grep -q "services\.exe" <<< "$seen"'
  check "$what: exit status $((128 + number)) (it is $status)" [ "$status" -eq $((128 + number)) ]
  check "$what: ended within 5 s (in $elapsed ms)" [ "$elapsed" -lt 5000 ]
  # Once it has ended, nothing it started may run (a moment for the last
  # processes killed to go).
  for ((n = 0; n < 20; n++)); do
    left=$(session_running "$sid"; marked_running "$marker"; prefix_running "${prefixes[@]}")
    [ -z "$left" ] && break
    sleep 0.1
  done
  [ -z "$left" ] || echo "still running: $left" >&2
  check "$what: nothing it started is running (nor any Wine process of ${prefixes[*]:-no prefix})" [ -z "$left" ]
  # What was left goes now, so that it does not hold up the tests after this.
  [ -z "$left" ] || kill -KILL $(session_running "$sid" | awk '{print $3}'; marked_running "$marker" | awk '{print $1}';
                                 prefix_running "${prefixes[@]}" | awk '{print $1}') 2>/dev/null
  # Ended, not run to its end: signalled while its first program ran, it
  # has written no report, nor has anything it left running since.
  check "$what: cut short, no report written" no_report "$out"
  for leg in $legs; do check "$what: its folder $leg is gone" [ ! -e "$leg" ]; done
  [ -z "$prefix_build" ] || check "$what: the prefix it was making is gone" [ ! -e "$prefix_build/wineprefix" ]
  # Wine's own folder for the user's wineservers, wine-*, stays (as /tmp/.X11-unix
  # does); the server folder of the run's prefix inside it goes.
  left=$(find "$work/tmp" -mindepth 1 ! -path "$work/tmp/wine-*" -o -mindepth 2 -path "$work/tmp/wine-*")
  check "$what: its temporary folders are gone${left:+ (left: $left)}" [ -z "$left" ]
}

end() {
  local renderer=$1 work=$2 marker out log sid status left legs= leg
  marker=COMMANDS_TEST_$$_$RANDOM out=$work/out log=$work/end-$renderer.log
  rm -rf "$work/tmp" "$out"
  mkdir -p "$work/tmp"
  ( exec env "$marker=1" TMPDIR="$work/tmp" setsid bash "$project/windows/verdict.sh" --renderer "$renderer" "$out" \
      > "$log" 2>&1 < /dev/null ) &
  sid=$!
  # Its leg, seen while it runs (its folder is gone at the end).
  while kill -0 "$sid" 2>/dev/null; do
    legs=$( (session_legs "$sid"; echo "$legs") | sort -u)
    sleep 0.1
  done
  wait "$sid"
  status=$?
  # At once: what it started was ended before it exited.
  left=$(session_running "$sid"; marked_running "$marker"
         for leg in $legs; do prefix_running "$leg/wineprefix"; done)
  cat "$log"
  local what="windows/verdict.sh --renderer $renderer run to its end"
  check "$what: exit status 0, both pages right (it is $status)" [ "$status" -eq 0 ]
  check "$what: its leg was seen running" [ -n "$legs" ]
  [ -z "$left" ] || echo "still running: $left" >&2
  check "$what: nothing it started is running once it has exited" [ -z "$left" ]
  [ -z "$left" ] || kill -KILL $(marked_running "$marker" | awk '{print $1}') 2>/dev/null
  for leg in $legs; do check "$what: its folder $leg is gone" [ ! -e "$leg" ]; done
  left=$(find "$work/tmp" -mindepth 1 ! -path "$work/tmp/wine-*" -o -mindepth 2 -path "$work/tmp/wine-*")
  check "$what: its temporary folders are gone${left:+ (left: $left)}" [ -z "$left" ]
}

case ${1:-} in
  pages) pages "$2" ;;
  signal) signal "$2" "$3" "$4" "${5:-}" ;;
  end) end "$2" "$3" ;;
  *) echo "usage: $0 pages WORK | signal windows|matrix|prefix INT|TERM|HUP WORK [POINT] | end gl|gdi WORK" >&2; exit 2 ;;
esac
exit $fail
