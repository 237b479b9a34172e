#!/bin/bash
# The speed of the driver matrix and of the suite, warm: a single Windows
# leg (windows/verdict.sh, DXWN at 32 bits), a single fullscreen leg
# (DXAC at 32 bits, through the programs' fullscreen variant), the whole matrix
# (tools/matrix.sh), the whole suite (tests/run_all.sh, CTest with as many
# jobs as cores, the matrix's legs among its tests) and the whole suite on
# two of the machine's cores (taskset -c 0,1, so that nproc, CTest's jobs
# and the matrix's legs at once are two).  Each is run RUNS times (default
# 3) after one run that warms the builds and caches; prints the wall-clock
# seconds of each run, the best, and for the suite the failed tests of each
# run (a run that fails is a figure of a failing suite, not of a passing
# one).  The figures go into doc/matrix.md.
#
#   bench/matrix_bench.sh [RUNS] [leg|fullscreen-leg|matrix|suite|suite-2]...
set -u
project=$(cd "$(dirname "$0")/.." && pwd)
runs=3
[[ ${1:-} =~ ^[0-9]+$ ]] && { runs=$1; shift; }
what=("$@")
((${#what[@]})) || what=(leg matrix suite suite-2)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# seconds COMMAND...: runs it; prints its wall clock, and its exit status
# when not 0.
seconds() { local t0 t1 status; t0=$(date +%s%N); "$@" > "$scratch/last.log" 2>&1; status=$?; t1=$(date +%s%N)
            echo "$(( (t1 - t0) / 1000000 ))" | awk '{ printf "%.1f", $1 / 1000 }'
            ((status == 0)) || printf ' (status %d%s)' "$status" "$(failed_tests)"; }
# failed_tests: the tests CTest names as failed in the last run, if any.
failed_tests() {
  local t
  t=$(sed -n 's/^ *[0-9]* - \([^ ]*\) (.*/\1/p' "$scratch/last.log" | paste -sd, -)
  [[ -n $t ]] && echo ": $t"
}

bench() {
  local name=$1 best= s; shift
  "$@" > "$scratch/warm.log" 2>&1   # warm: builds, page cache
  printf '%-22s' "$name"
  for ((i = 0; i < runs; i++)); do
    s=$(seconds "$@")
    printf ' %6s s' "$s"
    best=$(echo "${s%% *} ${best:-${s%% *}}" | awk '{ print ($1 < $2) ? $1 : $2 }')
  done
  printf '   best %s s\n' "$best"
}

echo "machine: $(nproc) cores; $runs runs each, warm"
for w in "${what[@]}"; do
  case $w in
    leg) bench "one Windows leg" bash "$project/windows/verdict.sh" --driver DXWN "$scratch/leg" ;;
    fullscreen-leg) bench "one fullscreen leg" bash "$project/windows/verdict.sh" --driver DXAC "$scratch/leg" ;;
    matrix) bench "whole matrix" bash "$project/tools/matrix.sh" "$scratch/matrix" ;;
    suite) bench "whole suite" bash "$project/tests/run_all.sh" --timeout 300 ;;
    suite-2) bench "whole suite, 2 cores" taskset -c 0,1 bash "$project/tests/run_all.sh" --timeout 300 ;;
    *) echo "matrix_bench.sh: leg, fullscreen-leg, matrix, suite or suite-2, not $w" >&2; exit 2 ;;
  esac
done
