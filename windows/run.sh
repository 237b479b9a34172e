#!/bin/bash
# Runs one program built by windows/build.sh under Wine, headless.
#
#   windows/run.sh EXE [ARG...]
#
# The program runs in the current working directory, on the X display that
# DISPLAY names (the caller's private Xvfb), with the Wine prefix that
# build.sh made beside the program's build folder (BUILD_DIR/wineprefix;
# WINDOWS_RUN_PREFIX overrides it) and with Wine's own messages off.  The
# process started is the program itself: Wine's loader for its machine type
# (windows/wine.sh; where the kernel runs no 32-bit program, the 64-bit
# loader alone).  A prefix made with another Wine installation than the
# one installed now is refused (exit status 2), as is a file that is no
# Windows program or one whose loader is not installed or cannot run.  Its
# standard output and exit status are the program's; its standard error comes
# after the program has ended (see below).
#
# Bounds, in seconds, each overridable from the environment:
#   WINDOWS_RUN_WINDOW_TIMEOUT (20)   for the program's window to appear
#   WINDOWS_RUN_TIMEOUT (120)         for the whole run, key wait included
# A program that is still running without a window when the first bound runs
# out has hung in its start-up (under Wine it now and then does, inside the
# library's set-up); one that ends with a failure before its window appears
# may have hit the same (unless it said why: a failed set_gfx_mode or check
# of a bitmap).  Either is ended and started again, at most twice,
# and every retry is reported first on standard error, in one line starting
# "run.sh: retry:" that also holds what the start before it wrote (the
# verdict tool shows these lines as retries).  Exit status 124 means the run
# was ended by a bound; 130, 143 or 129 that it was ended by SIGINT, SIGTERM
# or SIGHUP, the program with it (and, unless the caller keeps the server,
# every Wine process of the prefix).
#
# WINDOWS_RUN_WINEDEBUG=CHANNELS sets Wine's messages instead of none (-all),
# e.g. "-all,err+all" for Wine's own error messages only; they come out with
# the program's standard error (and so in a retry's line).
#
# WINDOWS_RUN_DDRAW_TRACE=FILE turns on Wine's trace of DirectDraw
# (WINEDEBUG=trace+ddraw): every DirectDraw call the program makes, of every
# start, goes into FILE, and the rest of its standard error comes out as
# usual.  It tells which graphics driver drew (windows/ddraw_evidence.sh).
# WINDOWS_RUN_DDRAW_TRACE_DIR=DIR does the same into DIR/NAME.trace, NAME
# being the program's name without .exe (one setting for several programs).
#
# WINDOWS_RUN_STRICT=stop|record|forward runs the program on the strict
# DirectDraw (doc/strict_ddraw.md): a copy of the program in a folder of
# its own, removed at the end, with the proxy ddraw.dll beside it
# (WINDOWS_RUN_STRICT_DLL, default the build's, BUILD_DIR/strict_ddraw/
# ARCH/ddraw.dll through the link beside its programs folder) and Wine's
# override ddraw=native,builtin; the mode is STRICT_DDRAW_MODE's.  Its log,
# JSON Lines, goes to WINDOWS_RUN_STRICT_LOG, or DIR/NAME.strict.jsonl
# with WINDOWS_RUN_STRICT_LOG_DIR=DIR (one setting for several programs),
# else NAME.strict.jsonl in the working directory; it is made anew at each
# start (a retry's start included).  WINDOWS_RUN_STRICT_LOSE=lock:N|unlock:N|blt:N|bltfast:N loses
# the surface at the Nth such call (STRICT_DDRAW_LOSE).  In stop mode the
# program ends at its first breach with exit status 93.
#
# Wine starts helper processes (wineserver, services.exe, explorer.exe, ...)
# that inherit the standard error of the first program of a session and
# outlive it by about two seconds.  So that none of them holds the caller's
# pipes, the program's standard error goes to a file that is copied to ours
# once the program has ended, and the run ends only when the last Wine
# process of the prefix has gone; the next run starts clean.
#
# WINDOWS_RUN_SERVER_KEPT=1 says that the caller keeps a wineserver of its
# own running for the prefix (wineserver -p) and ends it itself, with the
# helpers: the run then ends with the program, without waiting for them,
# and the next start finds them up (about 2 s less for each of the two, and
# the helpers' 1-2 s start once instead of every time).  A start that hangs
# is still ended with every process of the prefix, that server included;
# the starts after it have a server of their own again.
set -uo pipefail

if (($# < 1)); then
  echo "usage: run.sh EXE [ARG...]" >&2
  exit 2
fi
exe=$(realpath -e "$1") || exit 2
shift
if [[ -z ${DISPLAY:-} ]]; then
  echo "run.sh: DISPLAY is not set" >&2
  exit 2
fi

export WINEPREFIX=${WINDOWS_RUN_PREFIX:-$(dirname "$(dirname "$exe")")/wineprefix}
export WINEDEBUG=${WINDOWS_RUN_WINEDEBUG:--all}
trace=${WINDOWS_RUN_DDRAW_TRACE:-}
[[ -z $trace && -n ${WINDOWS_RUN_DDRAW_TRACE_DIR:-} ]] &&
  trace=$WINDOWS_RUN_DDRAW_TRACE_DIR/$(basename "$exe" .exe).trace
if [[ -n $trace ]]; then
  export WINEDEBUG=$WINEDEBUG,trace+ddraw
  : > "$trace" || exit 2
fi
# Mono and Gecko are neither installed nor wanted: no prompt for them.
export WINEDLLOVERRIDES='mscoree,mshtml='
# Once the last Windows thread of a program has ended, the wineserver gives
# its Unix process well under a second to exit and then kills it (SIGKILL:
# status 137 instead of the program's own).  Under load a program that got
# its key and shut down now and then ended so; with the OpenGL driver's
# shader cache off (its writer thread is ended at that exit) it did not
# (doc/notes/wine-end-after-key.md).  The shaders are few and quickly made
# again: no cache.
export MESA_SHADER_CACHE_DISABLE=true
. "$(dirname "${BASH_SOURCE[0]}")/wine.sh"
wine_arrange || exit 2
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "run.sh: no Wine prefix at $WINEPREFIX (run windows/build.sh)" >&2
  exit 2
fi
if ! wine_prefix_current "$WINEPREFIX"; then
  echo "run.sh: the Wine prefix at $WINEPREFIX was made with another Wine installation than this one (run windows/build.sh to make it again)" >&2
  exit 2
fi
# The loader of the program's own machine type, so that the process started
# is the program and its window is that process's (windows/wine.sh).
loader=$(wine_loader "$exe") || exit 2

# The strict DirectDraw: the program run from a folder of its own with the
# proxy beside it, where Wine's override finds it.
strict_dir=
if [[ -n ${WINDOWS_RUN_STRICT:-} ]]; then
  case $WINDOWS_RUN_STRICT in
    stop|record|forward) ;;
    *) echo "run.sh: WINDOWS_RUN_STRICT: stop, record or forward, not $WINDOWS_RUN_STRICT" >&2; exit 2 ;;
  esac
  arch=x86_64
  [[ $loader == *64 ]] || arch=i686
  dll=${WINDOWS_RUN_STRICT_DLL:-$(dirname "$(dirname "$exe")")/strict_ddraw/$arch/ddraw.dll}
  [[ -f $dll ]] || { echo "run.sh: no strict DirectDraw at $dll (run windows/build.sh)" >&2; exit 2; }
  strict_log=${WINDOWS_RUN_STRICT_LOG:-${WINDOWS_RUN_STRICT_LOG_DIR:-$PWD}/$(basename "$exe" .exe).strict.jsonl}
  strict_log=$(realpath -m "$strict_log")
  strict_dir=$(mktemp -d "${TMPDIR:-/tmp}/strict-run.XXXXXX") &&
    { ln "$exe" "$strict_dir/" 2>/dev/null || cp "$exe" "$strict_dir/"; } &&
    cp "$dll" "$strict_dir/ddraw.dll" ||
    { rm -rf "$strict_dir"; echo "run.sh: cannot make the strict run's folder" >&2; exit 2; }
  exe=$strict_dir/$(basename "$exe")
  # Wine's drive Z: is the Unix root.
  export STRICT_DDRAW_MODE=$WINDOWS_RUN_STRICT STRICT_DDRAW_LOG="Z:${strict_log//\//\\}"
  if [[ -n ${WINDOWS_RUN_STRICT_LOSE:-} ]]; then
    export STRICT_DDRAW_LOSE=$WINDOWS_RUN_STRICT_LOSE
  else
    unset STRICT_DDRAW_LOSE
  fi
  WINEDLLOVERRIDES="$WINEDLLOVERRIDES;ddraw=native,builtin"
fi

window_timeout=${WINDOWS_RUN_WINDOW_TIMEOUT:-20}
run_timeout=${WINDOWS_RUN_TIMEOUT:-120}
title=$(basename "$exe" .exe)   # the library names its window after the program

errors=$(mktemp)   # the standard error of the current start
max_retries=2
retried=()         # the lines that report the retries, one per retry
pid= timer=
# take_trace: moves the DirectDraw trace lines of the current start's
# standard error into the trace file.
take_trace() {
  [[ -n $trace ]] || return 0
  grep -a ':trace:ddraw:' "$errors" >> "$trace"
  grep -av ':trace:ddraw:' "$errors" > "$errors.rest"
  mv "$errors.rest" "$errors"
}
interrupted=
# server_done: waits, bounded, for the prefix's last Wine process to go,
# unless the caller keeps the server; after a signal, ends them instead.
server_done() {
  [[ ${WINDOWS_RUN_SERVER_KEPT:-} == 1 ]] && return 0
  if [[ -n $interrupted ]]; then
    timeout 5 wineserver --kill 2>/dev/null
  else
    timeout 10 wineserver --wait 2>/dev/null
  fi
}
# finish [MESSAGE]: ends what is left of the run and writes its standard error.
finish() {
  [[ -z $timer ]] || kill "$timer" 2>/dev/null
  if [[ -n $pid ]]; then
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  server_done
  ((${#retried[@]})) && printf '%s\n' "${retried[@]}" >&2
  take_trace
  cat "$errors" >&2
  rm -f "$errors" "$errors.rest" "$errors.over"
  [[ -z $strict_dir ]] || rm -rf "$strict_dir"
  [[ -n ${1:-} ]] && echo "$1" >&2
}
# The mark of what this run starts (tools/child_groups.sh), and its hold
# points for the tests; its own end on a signal, below, takes the place of
# the one there.
. "$(dirname "${BASH_SOURCE[0]}")/../tools/child_groups.sh"
# ended_by_signal NUMBER NAME: the program and its Wine processes go, and
# whatever else the run's starts started (Wine's services, each in a session
# of its own), and the run ends with 128 + the signal.  With the caller's
# server kept, the services are the caller's to end with it (they serve its
# next start), and the caller's clean-up sweeps away whatever its runs
# started: the run ends with its program.
ended_by_signal() {
  trap '' INT TERM HUP
  interrupted=$2
  finish "run.sh: $title ended by SIG$2"
  [[ ${WINDOWS_RUN_SERVER_KEPT:-} == 1 ]] || end_marked
  exit $((128 + $1))
}
trap 'ended_by_signal 2 INT' INT
trap 'ended_by_signal 15 TERM' TERM
trap 'ended_by_signal 1 HUP' HUP

# The clock of the waits below ($EPOCHREALTIME, in microseconds), read
# without starting a process: they run through every start of every
# program.
now() { now=${EPOCHREALTIME//[!0-9]/}; }
# seconds_since T: whole seconds since T (a $now), in $seconds.
seconds_since() { seconds=$(( (${EPOCHREALTIME//[!0-9]/} - $1) / 1000000 )); }

# has_window PID: whether a viewable window of that process has the title.
has_window() {
  local w
  for w in $(xdotool search --all --onlyvisible --pid "$1" --name "^$title\$" 2>/dev/null); do
    return 0
  done
  return 1
}

# start: the program in the background, its standard error in $errors.
# Returns 0 once its window is up, 1 if it hangs without a window (it is then
# ended), 2 if it ends without one; $status is then its exit status.
status=
start() {
  local t0
  now; t0=$now
  "$loader" "$exe" "$@" 2>"$errors" </dev/null &
  pid=$!
  hold_point start
  while kill -0 "$pid" 2>/dev/null; do
    has_window "$pid" && return 0
    seconds_since "$t0"
    if ((seconds >= window_timeout)); then
      kill -KILL "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
      pid=
      timeout 10 wineserver --kill 2>/dev/null
      return 1
    fi
    sleep 0.05
  done
  wait "$pid"
  status=$?
  pid=
  return 2
}

# A start that hangs, or fails, before the window appears is tried again, at
# most $max_retries times; each retry, and what the start before it wrote,
# go into one line.
now; started=$now
start "$@"
outcome=$?
# A failed set_gfx_mode is the library's own answer (the driver cannot run
# here), and a failed check of a bitmap the program's (the driver could not
# make it), not Wine's start failing: neither is tried again.
# So is the strict DirectDraw's end of a program at its first breach (stop
# mode, status 93).
gave_up_mode() {
  [[ -n $strict_dir && $status == 93 ]] && return 0
  grep -aq 'set_gfx_mode(.*) failed: \|: check ".*" failed' "$errors"
}
while ((outcome == 1 || (outcome == 2 && status != 0))) && ! { ((outcome == 2)) && gave_up_mode; } &&
      ((${#retried[@]} < max_retries)); do
  if ((outcome == 1)); then
    why="no window after ${window_timeout}s"
  else
    why="ended with status $status before its window appeared"
  fi
  take_trace
  said=$(tr -d '\r' < "$errors" | tr '\n' ' ' | sed 's/ *$//')
  retried+=("run.sh: retry: $title $why${said:+ ($said)}; started it again (retry $((${#retried[@]} + 1)) of at most $max_retries)")
  server_done
  now; started=$now
  start "$@"
  outcome=$?
done
if ((outcome == 1)); then
  finish "run.sh: no window of $title after ${window_timeout}s${retried:+, on the last retry either}"
  exit 124
fi
if ((outcome == 2)); then
  finish
  exit "$status"
fi

# The window is up (or the program has already ended): its end is waited
# for as it comes (bash's wait returns at once when the program ends, or
# has ended; a signal of the traps above interrupts it), and the bound is a
# timer of its own, which at the bound says so in a file and kills the
# program.
# run_timer SECONDS: the bound's timer; ended (SIGTERM), it ends its sleep.
run_timer() {
  local s
  trap '[[ -z ${s:-} ]] || kill "$s" 2>/dev/null; exit 0' TERM
  sleep "$1" &
  s=$!
  wait "$s" && : > "$errors.over" && kill -KILL "$pid" 2>/dev/null
}
seconds_since "$started"
if ((seconds < run_timeout)); then
  run_timer $((run_timeout - seconds)) &
  timer=$!
  wait "$pid"
  status=$?
  kill "$timer" 2>/dev/null
  wait "$timer" 2>/dev/null
  timer=
elif kill -0 "$pid" 2>/dev/null; then
  : > "$errors.over"
else
  wait "$pid"
  status=$?
fi
if [[ -e $errors.over ]]; then
  finish "run.sh: $title still running after ${run_timeout}s; ended"
  exit 124
fi
pid=
finish
exit "$status"
