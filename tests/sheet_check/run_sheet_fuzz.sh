#!/bin/bash
# Builds and runs the sheet fuzzer for a bounded time.
#
#   run_sheet_fuzz.sh WORK PROJECT_DIR WRITE_SHEET_SEEDS SECONDS [JOBS]
#
# WORK holds everything: Debian's allegro4.4 source (fetched once, by
# tools/fetch_allegro_source.sh), the clang build, the seed corpus, the corpus the
# fuzzer grows (kept from run to run) and any crashing input (WORK/artifacts).
# Exits 77 when clang, its libFuzzer runtime or the source cannot be had.

set -u
work=$(realpath -m "$1")
project=$2
write_seeds=$3
seconds=$4 jobs=${5:-1}
here=$(dirname "$(realpath "$0")")

skip() {
  echo "SKIPPED: $*"
  exit 77
}

mkdir -p "$work"
command -v clang >/dev/null && command -v clang++ >/dev/null ||
  skip "clang is not installed (Debian packages clang and libclang-rt-14-dev)"
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }' \
  > "$work/probe.cpp"
clang++ -fsanitize=address,fuzzer "$work/probe.cpp" -o "$work/probe" 2>"$work/probe.log" ||
  skip "clang cannot link a libFuzzer target (Debian package libclang-rt-14-dev): $(head -n 1 "$work/probe.log")"
source_tree=$(bash "$project/tools/fetch_allegro_source.sh" "$work/allegro-src" 2>"$work/fetch.log") ||
  skip "Debian's allegro4.4 source could not be had with apt-get source: $(tail -n 1 "$work/fetch.log")"
bmp_c=$source_tree/src/bmp.c
echo "loader source: $bmp_c"

set -e
cmake -S "$here/fuzz" -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DALLEGRO_BMP_C="$bmp_c" -DSHEET_CHECK_DIR="$project/src" >"$work/configure.log"
cmake --build "$work/build" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
fuzzer=$work/build/sheet_fuzz

rm -rf "$work/seeds"
mkdir -p "$work/seeds" "$work/corpus" "$work/artifacts"
"$write_seeds" "$project/data/sheet.bmp" "$work/seeds"

# The harness must see the faults it is there to find: unchecked, the
# loader's overrun on a run past the end of the last row is reported.
if SHEET_FUZZ_UNCHECKED=1 "$fuzzer" "$work/seeds/bad_rle8_run_past_row.bmp" >"$work/unchecked.log" 2>&1 ||
   ! grep -q "ERROR: AddressSanitizer: heap-buffer-overflow" "$work/unchecked.log"; then
  cat "$work/unchecked.log"
  echo "FAILED: the sanitized loader did not report its overrun on an unchecked RLE8 file"
  exit 1
fi
echo "the sanitized loader reports the overrun of an unchecked RLE8 file, as it must"

# Every seed, good or bad, once; then the bounded run: SECONDS of fuzzing
# in all (default 1 job), by JOBS processes side by side for SECONDS / JOBS
# each, as libFuzzer's own parallel mode runs them: each with a seed of its
# own (libFuzzer's, from the time and its pid), on the one corpus, which
# each reads again as the others add to it.  Any one finding a fault fails
# the run, and its whole output is shown.
"$fuzzer" -runs=0 "$work/seeds" 2>&1 | tail -n 3
set +e
pids=()
for ((job = 1; job <= jobs; job++)); do
  "$fuzzer" -max_total_time=$((seconds / jobs)) -timeout=10 -rss_limit_mb=4096 \
    -max_len=65536 -artifact_prefix="$work/artifacts/" -print_final_stats=1 "$work/corpus" "$work/seeds" \
    > "$work/job-$job.log" 2>&1 &
  pids+=($!)
done
failed=0
for ((job = 1; job <= jobs; job++)); do
  wait "${pids[job - 1]}"
  status=$?
  echo "job $job of $jobs: exit status $status"
  if ((status)); then
    failed=1
    cat "$work/job-$job.log"
  else
    grep -v '^#[0-9]' "$work/job-$job.log" | tail -n 12
  fi
done
exit "$failed"
