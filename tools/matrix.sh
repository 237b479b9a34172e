#!/bin/bash
# The driver matrix: every graphics driver the library can run here, judged
# side by side on one page.
#
#   tools/matrix.sh [--fault PATCH] [--fix PATCH]... [--as-released]
#                   [--library-source DIR] [--leg LEG]... [--runs N] [--at-once N]
#                   [--timeout S] [--exit-timeout S] [--junit FILE]
#                   [--against OLD] [--strict] [OUT]
#
# Runs every leg of tools/matrix/legs.tsv (with --leg, only the legs named:
# a system, a driver, an X server depth, Wine's renderer) through the
# verdict tool, each on its own private Xvfb and, for Windows legs, with its
# own copy of the programs and of the Wine prefix (windows/verdict.sh), as
# many at once as the machine's cores and memory allow for what a leg of
# each system uses (tools/matrix/leg_cost.tsv), the longest first; --at-once
# N runs N legs at once at most.  --timeout S is each leg's verdict's bound
# on a page and on the end after its key (default: the verdict tool's, 10 s,
# on X11 and windows/verdict.sh's, 90 s, under Wine); --exit-timeout S the
# bound on the end after the key alone.  The options go before OUT.  OUT
# (default matrix-report/) receives index.html, the table of every region of
# both pages by leg, with the driver that drew, the X server, the time to
# the page and the retries; matrix.txt, the same one line per leg;
# matrix.tsv, the same for programs; matrix.json, the whole run with every
# leg's state and its results inside; and OUT/LEG/ with each leg's
# report.html, its results (results.json), the driver each program set
# (driver.txt), the patches its library had (patches.tsv, none for the
# installed library), when it started and ended (times) and its verdict's
# output, verdict.log.  Every file says when the run started (UTC), on which
# host, from which commit of the project (and whether dirty), which library
# (for Debian's installed one its package and version) and how long the run
# and each leg took.  One run at a time uses an OUT: another is refused (a
# lock in OUT).
#
# --runs N runs each leg N times, each run in OUT/LEG/run-K/; the page, the
# text and the files give per leg how many of the N runs ended in each
# state, and the leg's state is the worst run's unless all agree.  A leg
# with an intermittent fault (legs.tsv's as_released says how often it
# showed as released) is "fixed by" its fix only from as many runs without
# a failure as would have shown the fault (29 for 20 of 200); fewer say
# "right with the fix (N runs; as released, lost rows in K of M runs
# measured under load)": the table's figure, measured once, not this run's.
# --junit FILE writes the legs as JUnit XML for a CI system: a leg is a
# testcase, its differing regions in the failure's message, a leg not
# judged an error, a driver not available skipped.  --against OLD compares
# the run, once done, with OLD (a matrix's OUT or a verdict's, as
# tools/compare.sh does) into OUT/compare/; OLD is read before any leg runs.
#
# --strict runs, in place of each leg named (every leg without --leg), its
# strict twin (legs.tsv's strict column: the same leg on the strict
# DirectDraw, doc/strict_ddraw.md), where it has one; a strict leg runs
# windows/verdict.sh --strict, and a breach of DirectDraw's lock contract is
# its own state, never right.
#
# --fault PATCH builds the library with that patch (any patch against the
# library's source) for both systems, and each --fix PATCH with that fix;
# --library-source DIR builds it from that tree instead of Debian's
# (tools/build_library.sh for Linux, windows/build.sh for Windows).  Without
# any of them, the X11 legs run on the installed library.  The Windows
# library always has the harness patch it needs under Wine and, unless
# --as-released is given, the fixes of tools/fixes/windows/series
# (doc/library.md).
#
# A leg's state, from its results (the rules: verdict/matrix/leg_state.h):
#   right           every cell of both pages is right, drawn by the driver
#                   asked for
#   fixed by PATCH  right, on a leg whose known fault the fix PATCH (the
#                   table's fixed_by) removes, with that fix in its library
#   known fault     cells differ on a leg the table declares a known fault
#                   (or an intermittent one), without its fix
#   not available   an optional driver: set_gfx_mode failed, with the
#                   library's message
#   differs         cells differ (on a leg with its fix too)
#   XPASS           a known fault came out right without its fix: the table
#                   is out of date
#   not judged      the library did not build for the leg's system (the
#                   other system's legs still run; OUT/LEG/build.txt says
#                   why), the verdict could not judge a page, its results are
#                   missing or cannot be read, or another driver drew than
#                   the one asked for, or which one drew was not recorded;
#                   with Wine's reason when a program's output holds one
#                   (a leg the table declares unjudgeable, not judged for
#                   Wine's reason, passes)
# Exit status: 0 every leg right, fixed, a known fault, not available or
# not judged as declared; 1 a cell differs or XPASS, or with --against a
# regression; 2 a leg could not be judged, the report could not be written,
# a bad command line (an unknown leg, a bad --runs, a --library-source that
# is no library tree, a --junit FILE in no folder, an OUT holding files but
# no .matrix.lock (tools/report_folder.sh): refused before anything is
# built, with no OUT left; a run that ends before its legs start removes
# the OUT or the lock it made),
# OUT in use, OLD cannot be read, or the set-up failed.
#
# SIGINT, SIGTERM and SIGHUP end every leg (each leg's verdict ends its X
# server, programs and Wine processes), and the matrix exits with 128 + the
# signal, writing no report.
set -u
me=matrix.sh
tools=$(cd "$(dirname "$0")" && pwd)
. "$tools/child_groups.sh"
legs_file=$tools/matrix/legs.tsv
usage() { sed -n '2,/^set -u/p' "$0" | sed '$d; s/^# \{0,1\}//'; }

. "$tools/library_options.sh"
only=() runs=1 junit=() against= timeout=() exit_timeout=() strict_twins= at_once=
option() {
  case $1 in
    --leg) only+=("$2") ;;
    --at-once) [[ $2 =~ ^[0-9]+$ ]] && (($2 > 0)) || { options_error "--at-once takes a number of legs above 0, not $2"; return 1; }
               at_once=$((10#$2)) ;;
    --strict) strict_twins=1 ;;
    --runs) options_count --runs "$2" 1000 runs || return 1
            runs=$((10#$2)) ;;
    --junit) junit=(--junit "$(realpath -m "$2")") ;;
    --against) against=$(realpath -m "$2") ;;
    --timeout) [[ $2 =~ ^[0-9]+$ ]] && (($2 > 0)) || { options_error "--timeout takes a number of seconds, not $2"; return 1; }
               timeout=(--timeout "$2") ;;
    --exit-timeout) [[ $2 =~ ^[0-9]+$ ]] && (($2 > 0)) || { options_error "--exit-timeout takes a number of seconds, not $2"; return 1; }
                    exit_timeout=(--exit-timeout "$2") ;;
    --fault) [ ${#library_faults[@]} -eq 0 ] || { options_error "one --fault PATCH at most"; return 1; }
             library_option "$@" ;;
    -h|--help) usage; exit 0 ;;
    *) library_option "$@" ;;
  esac
}
options_parse "$library_option_spec --leg= --runs= --junit= --against= --timeout= --exit-timeout= --strict --at-once= -h --help" 1 "$@" || exit 2
. "$tools/library_source.sh"
if [[ -n $library_source ]]; then
  problem=$(library_tree_problem "$library_source") && { options_refuse "--library-source $problem"; exit 2; }
fi
matrix_started=$(date +%s.%N)
set -- "${arguments[@]}"
fault_patch=${library_faults[1]:-}
out=${1:-matrix-report}
set --
# OUT is a matrix's report (its lock is the mark), or new: each leg's folder
# in it is made afresh, and no folder of anyone else's may be taken for one.
. "$tools/report_folder.sh"
why=$(report_folder_refusal "$out" .matrix.lock) && { options_refuse "OUT: $why"; exit 2; }
# The JUnit file's folder is there, or is OUT, which the run makes.
[[ ${#junit[@]} -eq 0 || -d $(dirname "${junit[1]}") || $(dirname "${junit[1]}") == "$(realpath -m "$out")" ]] ||
  { options_refuse "--junit ${junit[1]}: no folder $(dirname "${junit[1]}") to write it in"; exit 2; }
ensure_targets="verdict matrix_report matrix_leg matrix_budget compare_report gfx_driver_probe sysbuf_test membuf_test" ensure_failure_status=2
. "$tools/ensure_build.sh" windows
report=$build_dir/verdict/matrix/matrix_report
leg_tool=$build_dir/verdict/matrix/matrix_leg
compare=$build_dir/verdict/matrix/compare_report
budget_tool=$build_dir/verdict/matrix/matrix_budget

# --- the legs, checked before OUT is made or anything built -----------------
legs=()
declare -A system driver depth renderer strict
leg_list=$("$report" --legs "$legs_file" --list) || exit 2
while IFS=$'\t' read -r l s d dp r st; do
  system[$l]=$s driver[$l]=$d depth[$l]=$dp renderer[$l]=$r strict[$l]=$st
done <<< "$leg_list"
[[ ${#only[@]} -gt 0 ]] || read -ra only <<< "$(cut -f1 <<< "$leg_list" | tr '\n' ' ')"
for l in "${only[@]}"; do
  [[ -n ${system[$l]:-} ]] ||
    { options_refuse "unknown leg $l (the legs of tools/matrix/legs.tsv: $(cut -f1 <<< "$leg_list" | paste -sd' '))"; exit 2; }
  legs+=("$l")
done
# --strict: each leg's strict twin in its place, where it has one.
[[ -z $strict_twins ]] || mapfile -t legs < <("$report" --legs "$legs_file" --twins "${legs[@]}")
# wanted SYSTEM: whether a leg to run is of that system.
wanted() { local l; for l in "${legs[@]}"; do [[ ${system[$l]} == "$1" ]] && return 0; done; return 1; }
if [[ -n $library_as_released ]] && ! wanted windows; then
  echo "$me: --as-released is for the Windows library, and no Windows leg is run" >&2
  exit 2
fi
# --- how many at once ----------------------------------------------------
# A leg starts beside the legs running while their cores and memory, with
# its own, stay within what the machine has free: matrix_budget's figures,
# from what a leg of each system uses (tools/matrix/leg_cost.tsv, measured
# with bench/legs_at_once.sh; doc/notes/matrix-speed.md) and the cores
# other work keeps busy as the legs start.  The longest legs start
# first; --at-once N holds the legs at once to N at most besides.
cores=$(nproc)
declare -A demand=() demand_limit=() memory=() wall_ms=()
budget=$("$budget_tool" --costs "$tools/matrix/leg_cost.tsv" --cores "$cores") || exit 2
while IFS=$'\t' read -r s d l m w; do
  if [[ $s == memory ]]; then memory_available=$d
  elif [[ $s == busy ]]; then busy=$d
  else demand[$s]=$d demand_limit[$s]=$l memory[$s]=$m wall_ms[$s]=$w; fi
done <<< "$budget"
for l in "${legs[@]}"; do
  [[ -n ${demand[${system[$l]}]:-} ]] ||
    { echo "$me: tools/matrix/leg_cost.tsv has no row for ${system[$l]}, the system of $l" >&2; exit 2; }
done
mapfile -t run_order < <(for l in "${legs[@]}"; do printf '%s\t%s\n' "${wall_ms[${system[$l]}]}" "$l"; done |
                    sort -t$'\t' -k1,1nr -s | cut -f2)
[[ $against != "$(realpath -m "$out")" ]] || { echo "$me: --against $against: that is OUT itself, which this run replaces" >&2; exit 2; }
if [[ -n $against ]]; then
  "$compare" --legs "$legs_file" --check "$against" || { echo "$me: --against $against: nothing to compare with" >&2; exit 2; }
fi

# What this run makes before its legs start (OUT, or its lock in an OUT
# that has none) it removes again when it ends before them: a run refused
# or interrupted by then leaves nothing.
[ -e "$out" ] || out_made=yes
[ -e "$out/.matrix.lock" ] || lock_made=yes
legs_begun=
leave_nothing() {
  [[ -z $legs_begun ]] || return 0
  if [[ -n ${out_made:-} ]]; then rm -rf "${out:?}"; elif [[ -n ${lock_made:-} ]]; then rm -f "$out/.matrix.lock"; fi
}
trap 'begin_clean_up; leave_nothing; end_clean_up' EXIT
mkdir -p "$out" && out=$(realpath "$out") || exit 2
# One run at a time in OUT: a lock held until this run and every leg it
# started have ended (by this shell and the legs' own, not by what a leg
# starts: a server left behind must not hold OUT).
lock=$out/.matrix.lock
exec 9>>"$lock" || { echo "$me: cannot make the lock $lock" >&2; exit 2; }
if ! flock -n 9; then
  lock_made=  # the running matrix's
  echo "$me: $out is in use by a running tools/matrix.sh (pid $(cat "$lock" 2>/dev/null || echo unknown)); wait for it to end or give another OUT" >&2
  exit 2
fi
echo $$ > "$lock" || { echo "$me: cannot write into $out" >&2; exit 2; }
work=$build_dir/matrix
mkdir -p "$work" || exit 2

# --- the builds, once for every leg -----------------------------------------
# A build that fails leaves its system's legs not judged, saying why (the
# leg's build.txt), and the other system's legs still run.
# build_failure LOG: the build's own words for why it failed.
build_failure() {
  grep -v -e ': building the library from ' -e ': building the library and the programs from ' \
    -e ': building the library and the programs for Windows (log: ' -e ': the whole log: ' -e '^  ' "$1" | grep -m1 . ||
    echo "no reason given"
}
x11_programs=$build_dir x11_library=() library_description= x11_unbuilt= windows_unbuilt= windows_programs=
if library_wanted && wanted x11; then
  echo "$me: building the library for Linux" >&2
  if library_programs 2> "$work/linux-build.$$.log"; then
    x11_programs=$library_programs_dir
    library_description="$(cat "$x11_programs/library.txt")"
    x11_library=(--library-description "$library_description"
                 --library-file "$(cat "$x11_programs/library.path")")
  else
    cat "$work/linux-build.$$.log" >&2
    echo "$me: the Linux build of the library failed" >&2
    x11_unbuilt="the Linux build of the library failed: $(build_failure "$work/linux-build.$$.log")"
  fi
  rm -f "$work/linux-build.$$.log"
fi
if wanted windows; then
  if windows_programs "$build_dir/windows" 2> "$work/windows-build.$$.log"; then
    windows_programs=$library_programs_dir
    # The library given, as its Windows build names it, when no Linux one does.
    if library_wanted && [[ -z $library_description && -s $windows_programs/library.txt ]]; then
      library_description="$(cat "$windows_programs/library.txt")"
    fi
  else
    cat "$work/windows-build.$$.log" >&2
    echo "$me: the Windows build failed" >&2
    windows_unbuilt="the Windows build of the library failed: $(build_failure "$work/windows-build.$$.log")"
  fi
  rm -f "$work/windows-build.$$.log"
fi

# --- running the legs -------------------------------------------------------
# run_leg LEG K NAME: the leg's verdict into OUT/LEG, or OUT/LEG/run-K of
# several runs, through matrix_leg, which writes the leg's record and says
# its state.  The leg neither builds nor checks the packages again: the
# matrix did (ENSURE_BUILD_DONE; the packages' check by its stamp,
# tools/packages.sh).
run_leg() {
  local l=$1 dir=$out/$1 unbuilt patches= command=()
  ((runs > 1)) && dir+=/run-$2
  unbuilt=$x11_unbuilt
  [[ ${system[$l]} == windows ]] && unbuilt=$windows_unbuilt
  # Which patches the leg's library had; none recorded for the installed one.
  if [[ ${system[$l]} == windows ]]; then
    [[ -z $windows_programs ]] || patches=$windows_programs/patches.tsv
    command=(bash "$project_dir/windows/verdict.sh" --programs "$windows_programs" --driver "${driver[$l]}"
             --renderer "${renderer[$l]}" --depth "${depth[$l]}" "${timeout[@]}" "${exit_timeout[@]}")
    [[ ${strict[$l]} == - ]] || command+=(--strict "${strict[$l]}")
    command+=("$dir")
  else
    [[ $x11_programs != "$build_dir" ]] && patches=$x11_programs/patches.tsv
    command=("$build_dir/verdict/verdict" --programs "$x11_programs" --driver "${driver[$l]}" --depth "${depth[$l]}"
             --out "$dir" --results "$dir/results.json" "${timeout[@]}" "${exit_timeout[@]}" "${x11_library[@]}")
  fi
  "$leg_tool" --legs "$legs_file" --leg "$l" --out "$dir" --say "$me: $3" ${patches:+--patches "$patches"} \
    ${unbuilt:+--unbuilt "$unbuilt"} -- "${command[@]}" 9>&-
}

echo "$me: ${#legs[@]} legs on $cores cores ($((busy / 1000)).$(printf '%03d' $((busy % 1000)) | cut -c1) busy with other work), as many at once as their cores and memory allow${at_once:+ (at most $at_once)}; report in $out" >&2
declare -A leg_pid=()   # the running legs' runs: leg/K -> pid
# reap: waits for one leg to end and forgets the ones that have.
reap() {
  local l
  wait -n 2>/dev/null
  for l in "${!leg_pid[@]}"; do
    kill -0 "${leg_pid[$l]}" 2>/dev/null || { forget_group "${leg_pid[$l]}"; unset 'leg_pid[$l]'; }
  done
}
# fits LEG: whether it may start beside the legs running now (alone it
# always may).
fits() {
  local s=${system[$1]} l
  local d=${demand[$s]} m=${memory[$s]} limit=${demand_limit[$s]}
  ((${#leg_pid[@]} == 0)) && return 0
  [[ -z $at_once ]] || ((${#leg_pid[@]} < at_once)) || return 1
  for l in "${!leg_pid[@]}"; do
    s=${system[${l%/*}]}
    ((d += demand[$s], m += memory[$s], demand_limit[$s] < limit && (limit = demand_limit[$s])))
  done
  ((d <= limit && m <= memory_available))
}
# A reused OUT is a new report: no folder of an earlier run's leg or
# comparison stays, whose page would link to what this page lacks.
legs_begun=yes
while IFS=$'\t' read -r l _; do rm -rf "${out:?}/$l"; done < <("$report" --legs "$legs_file" --list)
rm -rf "${out:?}/compare"
for ((k = 1; k <= runs; k++)); do
  for l in "${run_order[@]}"; do
    until fits "$l"; do reap; done
    name=$l
    ((runs > 1)) && name+=" (run $k of $runs)"
    echo "$me: $name: started (${system[$l]} ${driver[$l]}, depth ${depth[$l]}$([[ ${renderer[$l]} != - ]] && echo ", renderer ${renderer[$l]}"))" >&2
    # Each leg's run in a process group of its own, which a signal ends (child_groups.sh).
    set -m
    run_leg "$l" "$k" "$name" &
    set +m
    leg_pid[$l/$k]=$! child_groups+=("$!")
  done
done
wait
child_groups=()

# --- the report -------------------------------------------------------------
library=${library_description:-"as installed on Linux; Debian's tarball for Windows"}
[[ -n $library_as_released ]] && library+="; as released (the Windows library without the fixes of its series)"
for ((i = 1; i < ${#library_fixes[@]}; i += 2)); do library+="; with the fix $(basename "${library_fixes[i]}")"; done
[[ -n $fault_patch ]] && library+="; with the fault $(basename "$fault_patch")"
"$report" --legs "$legs_file" --out "$out" --library "$library" ${library_as_released:+--as-released} \
  --runs "$runs" --started "$matrix_started" "${junit[@]}" "${legs[@]}"
status=$?
[[ -n $against ]] || exit $status
echo "$me: compared with $against:" >&2
"$compare" --legs "$legs_file" "$against" "$out" "$out/compare"
compared=$?
exit $(( compared > status ? compared : status ))
