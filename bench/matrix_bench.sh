#!/bin/bash
# The driver matrix's speed, warm: the whole matrix (tools/matrix.sh) and a
# single Windows leg (windows/verdict.sh, DXWN at 32 bits), each run RUNS
# times (default 3) after one run that warms the builds and caches.  Prints
# the wall-clock seconds of each run and the best; the figures go into
# doc/matrix.md.
#
#   bench/matrix_bench.sh [RUNS]
set -u
project=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

seconds() { local t0 t1; t0=$(date +%s%N); "$@" > "$scratch/last.log" 2>&1; t1=$(date +%s%N)
            echo "$(( (t1 - t0) / 1000000 ))" | awk '{ printf "%.1f", $1 / 1000 }'; }

bench() {
  local name=$1 best= s; shift
  "$@" > "$scratch/warm.log" 2>&1   # warm: builds, page cache
  printf '%-22s' "$name"
  for ((i = 0; i < runs; i++)); do
    s=$(seconds "$@")
    printf ' %6s s' "$s"
    best=$(echo "$s ${best:-$s}" | awk '{ print ($1 < $2) ? $1 : $2 }')
  done
  printf '   best %s s\n' "$best"
}

echo "machine: $(nproc) cores; $runs runs each, warm"
bench "whole matrix" bash "$project/tools/matrix.sh" "$scratch/matrix"
bench "one Windows leg" bash "$project/windows/verdict.sh" --driver DXWN "$scratch/leg"
