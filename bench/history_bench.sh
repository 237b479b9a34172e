#!/bin/bash
# How long the library's history takes to judge (not part of the suite's
# pass or fail): a step of `git bisect run tools/bisect_step.sh --find-fix`
# and a whole release history (tools/history.sh).
#
#   bench/history_bench.sh --library-source DIR [--runs N] [--commit REV] [WORK] [REV...]
#
# DIR is a git clone of the library's history.  Measured:
#
#   step, cold     bisect_step.sh --find-fix on REV (default b3440eff, the
#                  4.2 branch's mend) checked out at a path used for the
#                  first time: the library and the programs built from
#                  nothing, then the DirectDraw window leg
#   step, warm     the same checkout again: the build found by its commit,
#                  the leg alone
#   history        tools/history.sh over the REVs given (none: not
#                  measured), every leg, once, as it comes (warm when the
#                  revisions were run before)
#
# Prints a table of medians of N runs of each step (default 3).  WORK
# (default build/history-bench) holds the checkouts and the reports.
set -u
repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/tools/library_options.sh"
runs=3 commit=b3440eff
option() {
  case $1 in
    --runs) [[ $2 =~ ^[1-9][0-9]*$ ]] || { options_error "--runs takes a number of runs, not $2"; return 1; }
            runs=$2 ;;
    --commit) commit=$2 ;;
    *) library_option "$@" ;;
  esac
}
options_parse "$library_option_spec --runs= --commit=" 1000 "$@" || exit 2
[ -n "$library_source" ] || { echo "history_bench.sh: give --library-source DIR, a clone of the library's history" >&2; exit 2; }
set -- "${arguments[@]}"
work=$repo/build/history-bench
if [ $# -ge 1 ] && ! git -C "$library_source" rev-parse -q --verify "$1^{commit}" >/dev/null; then
  work=$1
  shift
fi
mkdir -p "$work" && work=$(realpath "$work") || exit 2
commit=$(git -C "$library_source" rev-parse --verify "$commit^{commit}") || exit 2

now() { echo "${EPOCHREALTIME/./}"; }  # microseconds
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# step TREE: one step on TREE, its milliseconds; a step that could not
# judge (125: on 4.2 a program now and then does not end after its key, and
# the verdict waits for it) is said, and its time kept apart.
hung=0
step() {
  local t0 status
  t0=$(now)
  (cd "$1" && bash "$repo/tools/bisect_step.sh" --find-fix --out "$work/steps") > "$work/step.log" 2>&1
  status=$?
  case $status in
    0|1) echo $(( ($(now) - t0) / 1000 )) ;;
    125) echo "history_bench.sh: a step could not judge ($(( ($(now) - t0) / 1000 )) ms); not counted" >&2
         echo skip ;;
    *) echo "history_bench.sh: the step ended with $status; see $work/step.log" >&2; exit 1 ;;
  esac
}
cold=() warm=()
for ((i = 0; i < runs; i++)); do
  tree=$work/trees/step-$$-$i
  rm -rf "$tree" && mkdir -p "$work/trees" && git clone -q --shared --no-checkout "$library_source" "$tree" &&
    git -C "$tree" checkout -q --detach "$commit" || exit 1
  cold+=("$(step "$tree")") || exit 1
  warm+=("$(step "$tree")") || exit 1
  rm -rf "$tree"
done
printf '%-14s %8s\n' "measure" "ms"
printf '%-14s %8s   (of %d runs judged)\n' "step, cold" "$(printf '%s\n' "${cold[@]}" | grep -v skip | median)" \
  "$(printf '%s\n' "${cold[@]}" | grep -vc skip)"
printf '%-14s %8s   (of %d runs judged)\n' "step, warm" "$(printf '%s\n' "${warm[@]}" | grep -v skip | median)" \
  "$(printf '%s\n' "${warm[@]}" | grep -vc skip)"
if [ $# -gt 0 ]; then
  t0=$(now)
  bash "$repo/tools/history.sh" --library-source "$library_source" "$work/history" "$@" > "$work/history.log" 2>&1 ||
    { echo "history_bench.sh: tools/history.sh failed; see $work/history.log" >&2; exit 1; }
  printf '%-14s %8s   (%d revisions, every leg)\n' "history" $(( ($(now) - t0) / 1000 )) $#
fi
