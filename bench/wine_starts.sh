#!/bin/bash
# How often a program of the Windows leg fails to start under Wine, under
# load: N starts of EXE through windows/run.sh, P at a time, while L busy
# loops (`yes`) compete for the cores.  Each of the P workers has its own
# copy of the Wine prefix (WINDOWS_RUN_PREFIX) and its own Xvfb; it presses
# the key once the program's window is visible, as the verdict tool does.
# Prints the counts: starts, the retries run.sh made of each kind, the runs
# that failed all the same, and where the standard error of every start with
# a retry was kept.  The programs run in a folder of their own with the
# sheet they load (data/sheet.bmp).
#
#   bench/wine_starts.sh [-n N] [-p P] [-l L] [-d FIRST_DISPLAY] [-o LOGS]
#                        [-r gl|gdi|no3d] [-t] [-w CHANNELS] [-x] [EXE]
#
# -r sets Wine's Direct3D renderer in the prefix copies and -t has run.sh
# trace DirectDraw (WINDOWS_RUN_DDRAW_TRACE), both as windows/verdict.sh does;
# -w gives run.sh Wine's message channels (WINDOWS_RUN_WINEDEBUG), e.g.
# "-all,err+all": they are kept with the standard error of every start that
# was retried or failed.  -x starts a fresh Xvfb for each start, as the
# verdict tool does for each leg, instead of one per worker for all its starts.
# Defaults: N=200, P=10, L=10, displays from :300 (one per worker), EXE
# build/windows/programs/sysbuf_test.exe (windows/build.sh build/windows),
# LOGS a fresh folder under /tmp.  Needs Xvfb, xdotool and Wine.
set -u
project=$(cd "$(dirname "$0")/.." && pwd)
n=200 p=10 load=10 display0=300 logs= renderer= trace=no fresh_x=no
while getopts n:p:l:d:o:r:tw:x opt; do
  case $opt in
    n) n=$OPTARG ;; p) p=$OPTARG ;; l) load=$OPTARG ;; d) display0=$OPTARG ;; o) logs=$OPTARG ;;
    r) renderer=$OPTARG ;; t) trace=yes ;; w) export WINDOWS_RUN_WINEDEBUG=$OPTARG ;; x) fresh_x=yes ;;
    *) sed -n '2,/^set -u/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
exe=$(realpath -e "${1:-$project/build/windows/programs/sysbuf_test.exe}") || exit 2
prefix=$(dirname "$(dirname "$exe")")/wineprefix
. "$project/windows/wine.sh"
wine_prefix_current "$prefix" ||
  { echo "wine_starts.sh: no Wine prefix at $prefix made with the Wine installed (run windows/build.sh)" >&2; exit 2; }
title=$(basename "$exe" .exe)
scratch=$(mktemp -d)
logs=${logs:-$(mktemp -d /tmp/wine_starts.XXXXXX)}
mkdir -p "$logs"

pids=()       # everything this script started in the background
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

# worker K COUNT: COUNT starts on display display0+K with prefix copy K; one
# line per start in $scratch/results.K: "INDEX STATUS RETRIES_NO_WINDOW
# RETRIES_EARLY_EXIT".
worker() {
  local k=$1 count=$2 d=$((display0 + $1)) pfx=$scratch/prefix.$1 i xpid run err status w
  cp -a "$prefix" "$pfx"
  [[ -n $renderer ]] && printf '\n[Software\\\\Wine\\\\Direct3D]\n"renderer"="%s"\n' "$renderer" >> "$pfx/user.reg"
  mkdir -p "$scratch/cwd.$k" && cp "$project/data/sheet.bmp" "$scratch/cwd.$k/"
  start_x() {
    Xvfb ":$d" -screen 0 1024x768x24 -nolisten tcp -noreset 2>>"$scratch/xvfb.$k.log" &
    xpid=$!
    for ((w = 0; w < 100; w++)); do
      DISPLAY=:$d xdpyinfo >/dev/null 2>&1 && break
      sleep 0.1
    done
  }
  stop_x() { kill "$xpid" 2>/dev/null; wait "$xpid" 2>/dev/null; }
  [[ $fresh_x == yes ]] || start_x
  for ((i = 0; i < count; i++)); do
    [[ $fresh_x == yes ]] && start_x
    err=$scratch/err.$k.$i
    (cd "$scratch/cwd.$k" || exit 2; if [[ $trace == yes ]]; then export WINDOWS_RUN_DDRAW_TRACE=$scratch/trace.$k; fi
     DISPLAY=:$d WINDOWS_RUN_PREFIX=$pfx exec bash "$project/windows/run.sh" "$exe") >/dev/null 2>"$err" &
    run=$!
    # The key, once the window is up; a start that is retried shows a new
    # window, so keep watching until run.sh ends.
    while kill -0 "$run" 2>/dev/null; do
      if DISPLAY=:$d timeout 5 xdotool search --onlyvisible --name "^$title\$" >/dev/null 2>&1; then
        DISPLAY=:$d timeout 5 xdotool mousemove 500 380 key space >/dev/null 2>&1
      fi
      sleep 0.2
    done
    wait "$run"
    status=$?
    echo "$k.$i $status $(grep -c '^run.sh: retry: .* no window after' "$err")" \
         "$(grep -c '^run.sh: retry: .* ended with status' "$err")" >> "$scratch/results.$k"
    if grep -q '^run.sh: retry:' "$err" || ((status != 0)); then
      cp "$err" "$logs/start.$k.$i.err"
    fi
    rm -f "$err"
    [[ $fresh_x == yes ]] && stop_x
  done
  [[ $fresh_x == yes ]] || stop_x
  rm -rf "$pfx"
}

for ((j = 0; j < load; j++)); do
  yes > /dev/null &
  pids+=($!)
done
t0=$(date +%s)
for ((k = 0; k < p; k++)); do
  worker "$k" $(( n / p + (k < n % p ? 1 : 0) )) &
  pids+=($!)
done
for ((k = load; k < ${#pids[@]}; k++)); do wait "${pids[k]}"; done
seconds=$(( $(date +%s) - t0 ))

cat "$scratch"/results.* 2>/dev/null | awk -v exe="$exe" -v load="$load" -v p="$p" -v s="$seconds" -v logs="$logs" -v renderer="${renderer:-as built}" -v trace="$trace" -v fresh_x="$fresh_x" '
  { starts++; if ($2 != 0) failed++; nowin += $3; early += $4; if ($3 + $4) retried++ }
  END {
    printf "%s: %d starts, %d at a time, %d busy loops, renderer %s, DirectDraw trace %s, fresh X server per start %s, %d s\n", exe, starts, p, load, renderer, trace, fresh_x, s
    printf "retries: %d (no window in time: %d, ended before its window: %d) in %d starts\n", nowin + early, nowin, early, retried
    printf "runs that failed (exit status not 0): %d\n", failed
    printf "standard error of those starts: %s\n", logs
  }'
