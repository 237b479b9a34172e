#!/bin/bash
# One step of `git bisect run` in a checkout of the Allegro 4 library: builds
# the library as it is checked out, runs the test's legs against it and says
# whether every cell is right.
#
#   cd LIBRARY-CHECKOUT && git bisect run /path/to/tools/bisect_step.sh [OPTIONS]
#
# To find the commit that brought a fault, the commits where every cell is
# right are good (exit 0) and those where a cell differs bad (1).  To find
# the commit that mended one, with --find-fix, it is the other way round:
#
#   git bisect start --term-old=broken --term-new=fixed FIXED BROKEN
#   git bisect run /path/to/tools/bisect_step.sh --find-fix
#
#   --find-fix             exit 0 (broken, the old state) while a cell
#                          differs, 1 (fixed) when every cell is right; the
#                          legs default to windows, the DirectDraw window
#                          leg, where the fault the test is for shows
#   --exit-timeout S       how long each leg's verdict waits for a program to
#                          end after its key (default: the verdict's own)
#   --legs LIST            the legs, separated by commas: x11 (both programs
#                          on a private Xvfb, built by tools/build_library.sh)
#                          and windows (both programs cross-built and run
#                          under Wine by windows/verdict.sh); default x11
#                          (windows with --find-fix)
#   --library-source DIR   the checkout (default: the top of the one the
#                          current folder is in)
#   --fix PATCH, --fault PATCH, --as-released
#                          the library's patches, as tools/build_library.sh
#                          takes them: a fix or a fault applied to a copy
#                          of the tree first; the Windows leg without the
#                          fixes of tools/fixes/windows/series
#   --out DIR              where each leg's report goes, as DIR/LEG
#                          (default: build/bisect in this project)
#
# Exit status, as git bisect run reads it: 0 every cell of every leg is
# right (also when a program did not end after its key, once both pages
# were shown and every cell judged right: the step says so); 1 a cell
# differs in some leg (also when the verdict could not judge everything but
# a cell it judged differs; with --find-fix the two are
# swapped); 125 the step cannot judge this commit (the library does not
# build, a program shows no page); 2 a bad command line; 130, 143 or 129
# when the step (or a leg) was interrupted by SIGINT, SIGTERM or SIGHUP,
# which stops git bisect run.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
me=bisect_step.sh
. "$here/child_groups.sh"
. "$here/library_options.sh"
legs= out=$repo/build/bisect find_fix= exit_timeout=()
option() {
  case $1 in
    --legs) legs=$2 ;;
    --exit-timeout) [[ $2 =~ ^[0-9]+$ ]] && (($2 > 0)) ||
                      { options_error "--exit-timeout takes a number of seconds, not $2"; return 1; }
                    exit_timeout=(--exit-timeout "$2") ;;
    --find-fix) find_fix=yes ;;
    --out) out=$2 ;;
    -h|--help) sed -n '2,/^set -u/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) library_option "$@" ;;
  esac
}
options_parse "$library_option_spec --legs= --find-fix --exit-timeout= --out= -h --help" 0 "$@" || exit 2
[ -n "$legs" ] || legs=${find_fix:+windows}
legs=${legs:-x11}
leg_list=()
IFS=, read -ra given <<< "$legs"
for leg in "${given[@]}"; do
  case $leg in
    x11|windows) leg_list+=("$leg") ;;
    '') ;;
    *) echo "$me: unknown leg $leg (x11, windows)" >&2; exit 2 ;;
  esac
done
[ ${#leg_list[@]} -gt 0 ] || { echo "$me: --legs $legs names no leg (x11, windows)" >&2; exit 2; }
# --as-released is the Windows library's: without a Windows leg it would do
# nothing.
[[ -z $library_as_released || " ${leg_list[*]} " == *" windows "* ]] ||
  { echo "$me: --as-released is for the Windows library, and no Windows leg is run (--legs $legs)" >&2; exit 2; }
if [ -z "$library_source" ]; then
  library_source=$(git rev-parse --show-toplevel 2>/dev/null) ||
    { echo "$me: not in a git checkout; give --library-source DIR" >&2; exit 2; }
fi
. "$here/library_source.sh"
commit="(not a checkout)"
library_is_checkout "$library_source" && commit=$(git -C "$library_source" rev-parse --short=12 HEAD)
mkdir -p "$out" || exit 2
out=$(realpath "$out")

# The verdict tool (and child_group, tools/child_groups.sh), built once; a
# step does not rebuild this project.
verdict=$repo/build/verdict/verdict
if [ ! -x "$verdict" ] || [ ! -x "$child_group" ]; then
  (ensure_targets=verdict; . "$repo/tools/ensure_build.sh") >&2 || { echo "$me: cannot build the verdict tool" >&2; exit 125; }
fi

# leg_x11 OUT: the verdict's status, or 125 when the library does not build.
leg_x11() {
  local programs
  library_programs 2>"$1.txt" || return 125
  programs=$library_programs_dir
  echo "$me: $commit: x11: judging $programs" >&2
  "$verdict" --out "$1" --results "$1/results.json" --programs "$programs" "${exit_timeout[@]}" \
    --library-description "$(cat "$programs/library.txt")" \
    --library-file "$(cat "$programs/library.path")" >> "$1.txt" 2>&1
}

leg_windows() {
  library_build_options
  bash "$repo/windows/verdict.sh" --library-source "$library_source" "${library_build_args[@]}" "${exit_timeout[@]}" \
    "$1" > "$1.txt" 2>&1
}

# said LEG-OUT: the library judged, the verdict and the cells judged that
# differ ("differs: sysbuf_test draw_sprite fuel[0], ..."), from the leg's
# results.
said() {
  jq -r '(if .library.description != "" then "library: " + .library.description else empty end),
         "verdict: " + .headline + " (exit status " + (.exit_status | tostring) + ")",
         ([.programs[] | .name as $p | .regions[] | select(.state == "differs") | $p + " " + .region]
          | if length > 0 then "differs: " + join(", ") else empty end)' "$1/results.json"
}

worst=0
for leg in "${leg_list[@]}"; do
  rm -f "$out/$leg/results.json"
  run_group "leg_$leg" "$out/$leg"
  status=$?
  # A verdict is taken only with its results, and only when they agree.
  if [[ $status == [01] && $(jq -r .exit_status "$out/$leg/results.json" 2>/dev/null) != "$status" ]]; then
    echo "$me: $commit: $leg: the verdict left no results that say status $status ($out/$leg/results.json)" >&2
    status=2
  fi
  # A cell judged and wrong is a difference, whatever else kept the verdict
  # from judging the rest (a program that did not end after its key).
  # And a program that showed its page, judged cell by cell, and then did
  # not end after its key has been judged: the step says so, and the
  # commit's pages count as they were judged.
  if [[ $status == 2 ]]; then
    states=$(jq -r '[.programs[].state] | join(",")' "$out/$leg/results.json" 2>/dev/null)
    if [[ ,$states, =~ ^(,(right|did\ not\ end)){2},$ ]]; then
      echo "$me: $commit: $leg: every cell judged is right, though not every program ended: $(jq -r .headline "$out/$leg/results.json")" >&2
      status=0
    elif [[ ,$states, == *,differs,* ]]; then
      echo "$me: $commit: $leg: not every page could be judged, but a cell judged differs" >&2
      status=1
    fi
  fi
  case $status in
    0) word=right ;;
    1) word="a cell differs" ;;
    129|130|143) echo "$me: $commit: $leg: interrupted (status $status)" >&2; exit $status ;;
    *) word="cannot judge (status $status)"; status=125 ;;
  esac
  echo "$me: $commit: $leg: $word; report in $out/$leg, its text in $out/$leg.txt" >&2
  if [ $status -eq 125 ]; then
    tail -n 30 "$out/$leg.txt" | sed 's/^/  /' >&2
  else
    said "$out/$leg" | sed 's/^/  /' >&2
  fi
  # A cell that differs decides; a leg that cannot judge skips the commit
  # only when no other leg found a difference.
  if [ $status -eq 1 ] || { [ $status -eq 125 ] && [ $worst -eq 0 ]; }; then worst=$status; fi
done
if [ -n "$find_fix" ] && [ $worst -ne 125 ]; then
  worst=$((1 - worst))
  echo "$me: $commit: $([ $worst -eq 0 ] && echo broken || echo fixed)" >&2
fi
exit $worst
