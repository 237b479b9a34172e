#!/bin/bash
# The programs' cost against the library's floor: builds what it needs,
# then runs build/bench/page_bench on a private virtual X server.
#
#   bench/page_bench.sh [FOLDER] [--runs N]
#
# Prints the table; FOLDER (default bench-results/) receives page_bench.md,
# page_bench_runs.tsv and page_bench.png.  The figures in doc/bench were made
# with "bench/page_bench.sh doc/bench".  A missed target is reported, not
# failed: the exit status is 0 when everything was measured.
set -u
. "$(dirname "$0")/../tools/ensure_build.sh" tests
folder=${1:-bench-results}
[ $# -gt 0 ] && shift
exec "$build_dir/bench/page_bench" --out "$folder" "$@"
