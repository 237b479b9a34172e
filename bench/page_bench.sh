#!/bin/bash
# The programs' cost against the library's floor: builds what it needs,
# then runs build/bench/page_bench on a private virtual X server.
#
#   bench/page_bench.sh [--runs N] [FOLDER]
#
# Prints the table; FOLDER (default bench-results/) receives page_bench.md,
# page_bench_runs.tsv and page_bench.png.  The figures in doc/bench were made
# with "bench/page_bench.sh doc/bench".  A missed target is reported, not
# failed: the exit status is 0 when everything was measured.
set -u
. "$(dirname "$0")/../tools/options.sh"
runs=()
option() {
  case $1 in
    --runs) [[ $2 =~ ^[1-9][0-9]*$ ]] || { options_error "--runs takes a number of runs, not $2"; return 1; }
            runs=(--runs "$2") ;;
    -h|--help) options_usage; exit 0 ;;
  esac
}
options_parse "--runs= -h --help" 1 "$@" || exit 2
folder=${arguments[0]:-bench-results}
ensure_targets=page_bench
. "$(dirname "$0")/../tools/ensure_build.sh" tests
exec "$build_dir/bench/page_bench" --out "$folder" "${runs[@]}"
