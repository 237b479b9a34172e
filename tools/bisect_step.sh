#!/bin/bash
# One step of `git bisect run` in a checkout of the Allegro 4 library: runs
# the driver matrix (tools/matrix.sh) on the legs given against the library
# as it is checked out, and says whether each leg has a fault.
#
#   cd LIBRARY-CHECKOUT && git bisect run /path/to/tools/bisect_step.sh [OPTIONS]
#
# Each leg is judged as the matrix judges it, with its driver, depth,
# renderer and variant (tools/matrix/legs.tsv): right, fixed by and right
# with the fix are good (exit 0), and so is did not end (every cell judged
# right, then a program did not end after its key: the step says so);
# differs, XPASS and a known fault are bad (1); not judged, unjudgeable and
# not available skip the commit (125), with the reason.  A leg that is bad
# decides; one that cannot be judged skips the commit only when no other
# leg is bad.  To find the commit that mended a fault, with --find-fix, good
# and bad are the other way round:
#
#   git bisect start --term-old=broken --term-new=fixed FIXED BROKEN
#   git bisect run /path/to/tools/bisect_step.sh --find-fix
#
#   --leg LEG              a leg of tools/matrix/legs.tsv (repeatable);
#                          default x11 (dxwn-32-gl with --find-fix)
#   --legs LIST            legs separated by commas; x11 and windows stand
#                          for x11-24 (the X11 driver at depth 24) and
#                          dxwn-32-gl (the DirectDraw window under Wine),
#                          where the fault the test is for shows
#   --find-fix             exit 0 (broken, the old state) while a leg has a
#                          fault, 1 (fixed) when none has
#   --strict               each leg's strict twin in its place, where it has
#                          one (tools/matrix.sh --strict): a breach of
#                          DirectDraw's lock contract is a fault
#   --exit-timeout S       how long each leg's verdict waits for a program to
#                          end after its key (default: the verdict's own)
#   --timeout S            each leg's bound on a page and on that end
#                          (tools/matrix.sh --timeout)
#   --library-source DIR   the checkout (default: the top of the one the
#                          current folder is in)
#   --fix PATCH, --fault PATCH, --as-released
#                          the library's patches, as tools/matrix.sh takes
#                          them: a fix or a fault applied to a copy of the
#                          tree first; the Windows legs without the fixes of
#                          tools/fixes/windows/series
#   --out DIR              the matrix's report (default: build/bisect/matrix
#                          in this project): each leg's in DIR/LEG, the
#                          matrix's output in DIR.log, also shown as it comes
#
# Exit status, as git bisect run reads it: 0 good, 1 bad (swapped with
# --find-fix); 125 the step cannot judge this commit (a leg not judged: the
# library does not build, a program shows no page, no driver; the matrix
# gave no report; a commit of the checkout being bisected that is no
# library tree); 2 a bad command line (an unknown leg, a --library-source
# that is no library tree outside a bisect: refused before anything is
# built); 130, 143 or 129 when the step (or the matrix) was interrupted by
# SIGINT, SIGTERM or SIGHUP, which stops git bisect run.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
me=bisect_step.sh
. "$here/child_groups.sh"
. "$here/library_options.sh"
. "$here/library_source.sh"
names=() labels=() legs_given= out=$repo/build/bisect/matrix find_fix= exit_timeout=() timeout=()
# leg NAME: a leg asked for; x11 and windows are the old names of two legs,
# kept in the step's lines.
leg() {
  case $1 in
    x11) names+=(x11-24) ;;
    windows) names+=(dxwn-32-gl) ;;
    *) names+=("$1") ;;
  esac
  labels+=("$1")
}
option() {
  case $1 in
    --leg) leg "$2" ;;
    --legs) legs_given=$2
            IFS=, read -ra given <<< "$2"
            for l in "${given[@]}"; do [ -z "$l" ] || leg "$l"; done ;;
    --exit-timeout|--timeout)
      [[ $2 =~ ^[0-9]+$ ]] && (($2 > 0)) || { options_error "$1 takes a number of seconds, not $2"; return 1; }
      if [ "$1" = --timeout ]; then timeout=(--timeout "$2"); else exit_timeout=(--exit-timeout "$2"); fi ;;
    --find-fix) find_fix=yes ;;
    --strict) strict=yes ;;
    --out) out=$2 ;;
    -h|--help) sed -n '2,/^set -u/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) library_option "$@" ;;
  esac
}
options_parse "$library_option_spec --leg= --legs= --find-fix --strict --exit-timeout= --timeout= --out= -h --help" 0 "$@" || exit 2
if [ ${#names[@]} -eq 0 ]; then
  [ -z "$legs_given" ] || { options_refuse "--legs $legs_given names no leg"; exit 2; }
  leg "$([ -n "$find_fix" ] && echo windows || echo x11)"
fi
# The checkout: one given must be a library tree; the one bisected may be
# at a commit that is none, which the step cannot judge.
in_bisect=
if [ -z "$library_source" ]; then
  library_source=$(git rev-parse --show-toplevel 2>/dev/null) ||
    { options_refuse "not in a git checkout; give --library-source DIR"; exit 2; }
fi
[ -e "$(git -C "$library_source" rev-parse --git-path BISECT_START 2>/dev/null)" ] && in_bisect=yes
commit="(not a checkout)"
library_is_checkout "$library_source" && commit=$(git -C "$library_source" rev-parse --short=12 HEAD)
if problem=$(library_tree_problem "$library_source"); then
  [ -n "$in_bisect" ] && [ -d "$library_source" ] &&
    { echo "$me: $commit: cannot judge: $problem" >&2; exit 125; }
  options_refuse "--library-source $problem"; exit 2
fi

# The project's tools, built once; a step does not rebuild this project,
# and the matrix it runs builds nothing of it either.
targets="verdict matrix_report matrix_leg compare_report history_report gfx_driver_probe sysbuf_test membuf_test"
tools_built=yes
for t in verdict/verdict verdict/matrix/matrix_report verdict/matrix/matrix_leg verdict/matrix/compare_report \
         verdict/matrix/history_report lib/run/child_group lib/libgfx_driver_probe.so sysbuf_test membuf_test; do
  [ -e "$repo/build/$t" ] || tools_built=
done
if [ -n "$tools_built" ]; then
  export ENSURE_BUILD_DONE="$repo/build|$targets"
else
  (ensure_targets=$targets; . "$repo/tools/ensure_build.sh") >&2 || { echo "$me: cannot build the project's tools" >&2; exit 125; }
  export ENSURE_BUILD_DONE="$repo/build|$targets"
fi
legs_file=$here/matrix/legs.tsv
history_report=$repo/build/verdict/matrix/history_report

# Each leg must be one of the table's, and --as-released needs a Windows leg.
declare -A system=()
table=()
while IFS=$'\t' read -r l s _; do system[$l]=$s table+=("$l"); done < <("$repo/build/verdict/matrix/matrix_report" --legs "$legs_file" --list)
[ ${#table[@]} -gt 0 ] || { echo "$me: cannot read the legs of $legs_file" >&2; exit 2; }
if [ -n "${strict:-}" ]; then
  for i in "${!names[@]}"; do
    [ -n "${system[${names[i]}]:-}" ] || continue
    twin=$("$repo/build/verdict/matrix/matrix_report" --legs "$legs_file" --twins "${names[i]}") || exit 2
    [ "$twin" = "${names[i]}" ] || names[i]=$twin labels[i]=$twin
  done
fi
windows_leg=
for i in "${!names[@]}"; do
  [ -n "${system[${names[i]}]:-}" ] ||
    { options_refuse "unknown leg ${labels[i]} (x11, windows, or a leg of tools/matrix/legs.tsv: ${table[*]})"; exit 2; }
  [ "${system[${names[i]}]}" != windows ] || windows_leg=yes
done
[[ -z $library_as_released || -n $windows_leg ]] ||
  { options_refuse "--as-released is for the Windows library, and no Windows leg is run (--leg ${labels[*]})"; exit 2; }

# The matrix, into OUT, its output into OUT.log and onto the terminal as it
# comes.  A report is taken only when this run wrote it.
mkdir -p "$(dirname "$out")" && out=$(realpath -m "$out") || exit 2
log=$out.log stamp=$(mktemp "$out.started.XXXXXX") || exit 2
trap 'begin_clean_up; rm -f "$stamp"; end_clean_up' EXIT
library_build_options
matrix=(bash "$here/matrix.sh" --library-source "$library_source" "${library_build_args[@]}" "${timeout[@]}"
        "${exit_timeout[@]}")
for l in "${names[@]}"; do matrix+=(--leg "$l"); done
echo "$me: $commit: the matrix on ${labels[*]} into $out (its output: $log)" >&2
start_group "${matrix[@]}" "$out" > "$log" 2>&1
pid=$group_pid
progress_lines="  " progress_wait "running the matrix" "$pid" "$log"
status=$?
forget_group "$pid"
case $status in
  129|130|143) echo "$me: $commit: interrupted (status $status)" >&2; exit $status ;;
esac
if [ ! "$out/matrix.json" -nt "$stamp" ] || ! judged=$("$history_report" --legs "$legs_file" --step "$out" \
     ${find_fix:+--find-fix} "${names[@]}" 2>&1); then
  echo "$me: $commit: cannot judge: the matrix gave no report (exit status $status)${judged:+: $judged}" >&2
  exit 125
fi

# Each leg's state, as the matrix says it, with what it is to the bisect.
for i in "${!names[@]}"; do
  l=${names[i]} label=${labels[i]}
  jq -r --argjson i "$i" --arg step "$me: $commit: $label: " --arg dir "$out/$l" '.legs[$i] |
    (if .side == "good" and (.did_not_end | length) > 0
     then $step + "every cell judged is right, though not every program ended: " + .headline else empty end),
    $step + (if .side == "good" then "right" + (if .state != "right" then " (" + .state_text + ")" else "" end)
             elif .side == "bad" then "a cell differs" + (if .state != "differs" then " (" + .state_text + ")" else "" end)
             else "cannot judge (" + .state_text + (if .note != "" then ": " + .note else "" end) + ")" end)
      + "; report in " + $dir + ", its text in " + $dir + "/verdict.log",
    (if .library != "" then "  library: " + .library else empty end),
    (if .headline != "" then "  verdict: " + .headline else empty end),
    (if (.differing | length) > 0 then "  differs: " + (.differing | join(", ")) else empty end)' <<< "$judged" >&2
  if [ "$(jq -r --argjson i "$i" '.legs[$i].side' <<< "$judged")" = skip ] && [ -f "$out/$l/verdict.log" ]; then
    tail -n 15 "$out/$l/verdict.log" | sed 's/^/  /' >&2
  fi
done
[ -z "$find_fix" ] || [ "$(jq -r .verdict <<< "$judged")" = skip ] || echo "$me: $commit: $(jq -r .verdict <<< "$judged")" >&2
exit "$(jq -r .exit <<< "$judged")"
