#!/bin/bash
# The driver matrix run again and again: how often each leg comes out right,
# fixed, a known fault, wrong, or not judged, and how often Wine's start hung
# or a window stayed black on the way.
#
#   bench/matrix_stress.sh [-n RUNS] [-j AT_ONCE] [-o FOLDER] [MATRIX OPTION...]
#
# Runs tools/matrix.sh RUNS times (default 200), AT_ONCE of them at a time
# (default 6), each with the MATRIX OPTIONs given (--leg LEG, --as-released,
# --fix PATCH, --fault PATCH, --library-source DIR, as tools/matrix.sh takes
# them) into FOLDER/run-NNNN (default FOLDER: a fresh one under /tmp),
# beside its report its exit status (matrix.status) and its output
# (matrix.log).  The first run goes alone, so that the builds it makes are
# made once; the others then find them.  Then build/bench/matrix_stress_tally
# (bench/matrix_stress_tally.cpp) counts the runs per leg; the tally is
# printed and kept as FOLDER/tally.md.  A run given with --leg runs that leg
# only: AT_ONCE runs are then AT_ONCE legs at once.
#
# Exit status: 0 the runs were made and tallied (whatever their outcome);
# 2 a bad command line, the build failed or the tally could not be made.
# SIGINT, SIGTERM and SIGHUP end the runs still going (each matrix ends its
# legs) and exit with 128 + the signal, without a tally.
set -u
me=matrix_stress.sh
project=$(cd "$(dirname "$0")/.." && pwd)
usage() { sed -n '2,/^set -u/p' "$0" | sed '$d; s/^# \{0,1\}//'; }
. "$project/tools/child_groups.sh"

runs=200 at_once=6 folder= matrix_options=()
while (($#)); do
  case $1 in
    -n|-j|-o) (($# >= 2)) || { echo "$me: $1 needs a value" >&2; exit 2; }
              case $1 in -n) runs=$2 ;; -j) at_once=$2 ;; -o) folder=$2 ;; esac
              shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) matrix_options+=("$1"); shift ;;
  esac
done
[[ $runs =~ ^[1-9][0-9]*$ && $at_once =~ ^[1-9][0-9]*$ ]] ||
  { echo "$me: -n and -j take a number above 0" >&2; exit 2; }
ensure_targets="verdict matrix_report gfx_driver_probe sysbuf_test membuf_test matrix_stress_tally" \
  ensure_failure_status=2
. "$project/tools/ensure_build.sh" windows
folder=${folder:-$(mktemp -d /tmp/matrix_stress.XXXXXX)}
mkdir -p "$folder" && folder=$(realpath "$folder") || exit 2
trap 'begin_clean_up; end_clean_up' EXIT

# one_run K: the matrix into FOLDER/run-K, its exit status and output beside.
one_run() {
  local dir=$folder/run-$1
  rm -rf "$dir" && mkdir -p "$dir" || return 2
  bash "$project/tools/matrix.sh" "${matrix_options[@]}" "$dir" > "$dir/matrix.log" 2>&1
  echo $? > "$dir/matrix.status"
}

echo "$me: $runs runs of tools/matrix.sh ${matrix_options[*]}, $at_once at once, into $folder" >&2
started=$(date +%s)
declare -A running=()   # pid -> run
made=()                 # this command's runs (FOLDER may hold older ones)
for ((i = 1; i <= runs; i++)); do
  k=$(printf '%04d' "$i")
  start_group one_run "$k"
  made+=("$folder/run-$k")
  running[$group_pid]=$k
  # The first run alone: it makes the builds that the others then find.
  limit=$at_once
  ((i == 1)) && limit=1
  while ((${#running[@]} >= limit)) || { ((i == runs)) && ((${#running[@]})); }; do
    wait -n 2>/dev/null
    for pid in "${!running[@]}"; do
      kill -0 "$pid" 2>/dev/null && continue
      forget_group "$pid"
      echo "$me: run-${running[$pid]}: exit $(cat "$folder/run-${running[$pid]}/matrix.status" 2>/dev/null || echo none)" \
           "($(( $(date +%s) - started )) s since the start)" >&2
      unset "running[$pid]"
    done
  done
done

"$project/build/bench/matrix_stress_tally" --legs "$project/tools/matrix/legs.tsv" --out "$folder/tally.md" \
  "${made[@]}" || exit 2
echo "$me: tally in $folder/tally.md; $runs runs in $(( $(date +%s) - started )) s" >&2
