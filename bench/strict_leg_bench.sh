#!/bin/bash
# What the strict DirectDraw costs: the Windows leg (windows/verdict.sh,
# DXWN at 32 bits, both programs) on Wine's DirectDraw and on the strict one
# (--strict record), warm, in turns (plain, strict, plain, ...) so that a
# drift of the machine's speed falls on both; RUNS pairs (default 5) after
# one warm-up of each.  Prints each pair's wall-clock seconds and their
# ratio, then the medians and the median of the ratios.  The figure goes
# into doc/strict_ddraw.md.
#
#   bench/strict_leg_bench.sh [RUNS] [PROGRAMS]
#
# PROGRAMS: a programs folder of windows/build.sh (default the build's,
# build/windows/programs).
set -u
project=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
programs=$(realpath -e "${2:-$project/build/windows/programs}") || exit 2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export PROJECT_BUILD_CURRENT=1

# leg OUT [--strict record]: the leg's wall clock in seconds.
leg() {
  local out=$1 t0 t1; shift
  rm -rf "$out"
  t0=$(date +%s%N)
  bash "$project/windows/verdict.sh" --programs "$programs" "$@" "$out" > "$out.log" 2>&1 ||
    echo "(status $? for $*; see $out.log)" >&2
  t1=$(date +%s%N)
  echo "$(( (t1 - t0) / 1000000 ))"
}
leg "$scratch/warm" > /dev/null
leg "$scratch/warm" --strict record > /dev/null
: > "$scratch/pairs"
for ((i = 1; i <= runs; i++)); do
  plain=$(leg "$scratch/plain")
  strict=$(leg "$scratch/strict" --strict record)
  echo "$plain $strict" >> "$scratch/pairs"
  awk -v i="$i" '{ printf "pair %d: plain %.2f s, strict %.2f s, ratio %.2f\n", i, $1 / 1000, $2 / 1000, $2 / $1 }' <<< "$plain $strict"
done
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf 'median: plain %.2f s, strict %.2f s; median ratio %.2f (%d pairs)\n' \
  "$(awk '{ print $1 / 1000 }' "$scratch/pairs" | median)" "$(awk '{ print $2 / 1000 }' "$scratch/pairs" | median)" \
  "$(awk '{ print $2 / $1 }' "$scratch/pairs" | median)" "$runs"
