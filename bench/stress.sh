#!/bin/bash
# The suite run again and again, as a maintainer's CI runs it, to find the
# tests that fail only now and then (not part of the suite's pass or fail).
#
#   bench/stress.sh [--runs N] [--cores N] [--out FOLDER] [-- SELECTION...]
#
# Builds what the suite needs (as tests/run_all.sh does), then runs CTest N
# times (default 10) on the first N cores of the machine (default all):
# under taskset on CPUs 0 to N-1, with ctest -j N.  SELECTION is handed to
# each ctest as it is, to run a part of the suite: -L LABEL, -LE LABEL,
# -R REGEX, -E REGEX.  FOLDER (default build/stress/DATE-TIME; it must be
# new or empty) receives each run's CTest log and JUnit file (run-K/), the
# output of every test that failed (run-K/failed/TEST.log) and the summary
# (summary.txt), which build/bench/stress_report prints: per test that
# failed, in how many runs and the first line of each failure, the tests
# left out of the suite for a known fault of the library, and the counts.
#
# Exit status: 0 no test failed in any run, 1 a test failed, 2 a bad
# command line or a run that left no record.
set -u
repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/tools/options.sh"
runs=10 cores=$(nproc --all) out=
option() {
  case $1 in
    --runs) [[ $2 =~ ^[1-9][0-9]*$ ]] || { options_error "--runs takes a number of runs, not $2"; return 1; }
            runs=$2 ;;
    --cores) [[ $2 =~ ^[1-9][0-9]*$ && $2 -le $(nproc --all) ]] ||
               { options_error "--cores takes a number of cores from 1 to $(nproc --all), not $2"; return 1; }
             cores=$2 ;;
    --out) out=$2 ;;
    -h|--help) options_usage; exit 0 ;;
  esac
}
options_parse "--runs= --cores= --out= -h --help" 1000 "$@" || exit 2
selection=("${arguments[@]}")
for a in "${selection[@]}"; do
  case $a in
    -j*|--parallel*|--output-junit*|--test-dir*|--repeat*|-N|--show-only*)
      options_error "$a is not a selection of tests (the command sets CTest's -j, --output-junit and folder itself)"; exit 2 ;;
  esac
done
out=${out:-$repo/build/stress/$(date +%Y%m%d-%H%M%S)}
if [ -e "$out" ] && [ -n "$(ls -A "$out" 2>/dev/null)" ]; then
  options_error "$out is not empty; give a new folder"; exit 2
fi

. "$repo/tools/ensure_build.sh" tests windows windows32
mkdir -p "$out" && out=$(realpath "$out") || exit 2
cpus=0-$((cores - 1))
echo "stress: $runs run$([ "$runs" -eq 1 ] || echo s) of ctest -j$cores${selection[*]:+ ${selection[*]}} on CPUs $cpus; the record: $out"
for ((run = 1; run <= runs; run++)); do
  dir=$out/run-$run
  mkdir -p "$dir" || exit 2
  start=$SECONDS
  (cd "$build_dir" && taskset -c "$cpus" ctest -j"$cores" --output-junit "$dir/junit.xml" \
     --test-output-size-failed 0 "${selection[@]}") > "$dir/ctest.log" 2>&1
  status=$?
  said=$(grep -m 1 -E '^[0-9]+% tests passed|^No tests were found' "$dir/ctest.log")
  echo "run $run of $runs: ${said:-ctest ended with status $status and no summary} ($((SECONDS - start)) s)"
done
"$build_dir/bench/stress_report" --legs "$repo/tools/matrix/legs.tsv" "$out" | tee "$out/summary.txt"
exit "${PIPESTATUS[0]}"
