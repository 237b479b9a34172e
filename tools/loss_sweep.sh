#!/bin/bash
# The loss sweep: both programs run on the strict DirectDraw
# (doc/strict_ddraw.md) with a surface lost at the Nth Lock, Unlock, Blt
# and BltFast, for every N the programs make, and for each what the library
# did and what the page shows.
#
#   tools/loss_sweep.sh [--library-source DIR] [--fix PATCH]... [--fault PATCH]...
#                       [--as-released] [--programs DIR] [--leg NAME] [--max N]
#                       [--jobs J] OUT
#
# The programs: DIR (a programs folder of windows/build.sh), or else built
# by windows/build.sh with the library's options.  --leg: a Windows leg of
# tools/matrix/legs.tsv (default dxwn-32-gl), run by windows/verdict.sh with
# its driver, depth and renderer.  OUT/base is one run in record mode
# without a loss; its strict logs' counts give how many calls of each kind
# the programs make, and each N up to that (at most --max) is one run in
# OUT/CALL-N (record mode, WINDOWS_RUN_STRICT_LOSE=CALL:N), --jobs at once
# (default 4).  Then build/verdict/loss_sweep reads every run
# (verdict/loss_sweep_main.cpp: the library's action from the logs'
# after_loss records, the page from the verdict's results) and writes
# OUT/loss_sweep.txt, printed, and OUT/loss_sweep.json.  OUT is new or
# empty, or a folder of an earlier sweep (.loss_sweep).
#
# Exit status: 0 no drawing dropped; 1 a drawing the library dropped without
# a word (a loss it never restored); 2 a bad command line, a build that
# failed, or a run that could not be read.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/library_options.sh"
. "$here/child_groups.sh"
. "$here/report_folder.sh"
programs= leg=dxwn-32-gl most= jobs=4
option() {
  case $1 in
    --programs) programs=$(realpath -e "$2") || { options_error "--programs $2: no such folder"; return 1; } ;;
    --leg) leg=$2 ;;
    --max) [[ $2 =~ ^[1-9][0-9]{0,4}$ ]] || { options_error "--max: a number from 1, not $2"; return 1; }; most=$2 ;;
    --jobs) [[ $2 =~ ^[1-9][0-9]?$ ]] || { options_error "--jobs: a number from 1 to 99, not $2"; return 1; }; jobs=$2 ;;
    -h|--help) sed -n '2,/^set -u/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) library_option "$@" ;;
  esac
}
options_parse "$library_option_spec --programs= --leg= --max= --jobs= -h --help" 1 "$@" || exit 2
[ ${#arguments[@]} -eq 1 ] || { options_error "give OUT"; exit 2; }
out=${arguments[0]}
if [ -n "$programs" ] && { library_wanted || [ -n "$library_as_released" ]; }; then
  options_error "--programs runs programs already built; it takes no --library-source, --fix, --fault or --as-released"
  exit 2
fi
refusal=$(report_folder_refusal "$out" .loss_sweep) && { echo "loss_sweep.sh: $refusal" >&2; exit 2; }
set --
ensure_targets="loss_sweep verdict" ensure_failure_status=2
. "$here/ensure_build.sh" windows
sweep=$build_dir/verdict/loss_sweep
legs=$here/matrix/legs.tsv
mapfile -t leg_args < <("$sweep" leg-args --legs "$legs" --leg "$leg") && [ ${#leg_args[@]} -gt 0 ] || exit 2

trap 'begin_clean_up; end_clean_up' EXIT
if [ -z "$programs" ]; then
  windows_programs "$build_dir/windows" || exit 2
  programs=$library_programs_dir
fi
dll=$build_dir/windows/strict_ddraw/x86_64/ddraw.dll
[ -f "$dll" ] || { echo "loss_sweep.sh: no strict DirectDraw at $dll (run windows/build.sh)" >&2; exit 2; }
report_folder_mark "$out" .loss_sweep || exit 2
out=$(realpath "$out")

# run_one FOLDER LOSE: both programs judged in record mode, the loss LOSE
# (CALL:N, or empty for none).
run_one() {
  rm -rf "$1" && mkdir -p "$1" || return 2
  WINDOWS_RUN_STRICT=record WINDOWS_RUN_STRICT_LOG_DIR=$1 WINDOWS_RUN_STRICT_DLL=$dll WINDOWS_RUN_STRICT_LOSE=$2 \
    bash "$here/../windows/verdict.sh" --programs "$programs" "${leg_args[@]}" "$1/report" > "$1/verdict.txt" 2>&1
}

echo "loss_sweep.sh: $leg: the run without a loss" >&2
run_group run_one "$out/base" ""
mapfile -t losses < <("$sweep" plan ${most:+--max "$most"} "$out/base") && [ ${#losses[@]} -gt 0 ] ||
  { echo "loss_sweep.sh: no losses to run (see $out/base/verdict.txt)" >&2; exit 2; }
echo "loss_sweep.sh: $leg: ${#losses[@]} runs, each with one loss, $jobs at once" >&2
running=0
for lose in "${losses[@]}"; do
  if ((running >= jobs)); then
    wait -n -p ended; forget_group "$ended"; ((running--))
  fi
  start_group run_one "$out/${lose/:/-}" "$lose"
  ((++running))
done
while ((running > 0)); do wait -n -p ended; forget_group "$ended"; ((running--)); done
"$sweep" report --legs "$legs" --leg "$leg" "$out"
