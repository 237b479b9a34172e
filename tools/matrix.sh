#!/bin/bash
# The driver matrix: every graphics driver the library can run here, judged
# side by side on one page.
#
#   tools/matrix.sh [--fault PATCH] [--library-source DIR] [--leg LEG]... [OUT]
#
# Runs every leg of tools/matrix/legs.tsv (with --leg, only the legs named) (a system, a driver, an X server
# depth, Wine's renderer) through the verdict tool, each on its own private
# Xvfb and, for Windows legs, with its own copy of the programs and of the
# Wine prefix (windows/verdict.sh), as many at once as there are cores.  OUT
# (default matrix-report/) receives index.html, the table of every region of
# both pages by leg, with the driver that drew, the X server, the time to
# the page and the retries; matrix.txt, the same one line per leg;
# matrix.tsv, the same for programs; and OUT/LEG/ with each leg's
# report.html and its verdict's output, verdict.log.
#
# --fault PATCH builds the library with that patch (any patch against the
# library's source) for both systems; --library-source DIR builds it from
# that tree instead of Debian's (tools/build_library.sh for Linux,
# windows/build.sh for Windows).  Without either, the X11 legs run on the
# installed library.
#
# A leg's state:
#   right           every cell of both pages is right, drawn by the driver
#                   asked for
#   known fault     cells differ on a leg the table declares a known fault
#   not available   an optional driver: set_gfx_mode failed, with the
#                   library's message
#   differs         cells differ
#   XPASS           a known fault came out right: the table is out of date
#   not judged      the verdict could not judge a page, or another driver
#                   drew than the one asked for
# Exit status: 0 every leg right, a known fault or not available; 1 a cell
# differs or XPASS; 2 a leg could not be judged, or the set-up failed.
set -u
me=matrix.sh
tools=$(cd "$(dirname "$0")" && pwd)
legs_file=$tools/matrix/legs.tsv
usage() { sed -n '2,/^set -u/p' "$0" | sed '$d; s/^# \{0,1\}//'; }

. "$tools/library_options.sh"
only=()
option() {
  case $1 in
    --leg) only+=("$2") ;;
    --fault) [ ${#library_faults[@]} -eq 0 ] || { options_error "one --fault PATCH at most"; return 1; }
             library_option "$@" ;;
    -h|--help) usage; exit 0 ;;
    *) library_option "$@" ;;
  esac
}
options_parse "$library_option_spec --leg= -h --help" 1 "$@" || exit 2
set -- "${arguments[@]}"
fault_patch=${library_faults[1]:-}
out=${1:-matrix-report}
set --
ensure_targets="verdict gfx_driver_probe sysbuf_test membuf_test" ensure_failure_status=2
. "$tools/ensure_build.sh" windows
mkdir -p "$out" && out=$(realpath "$out") || exit 2
work=$build_dir/matrix
mkdir -p "$work"
# The legs' own files, of this run only: runs can go on side by side.
run_work=$(mktemp -d "$work/run.XXXXXX") || exit 2
trap 'rm -rf "$run_work"' EXIT

# --- the legs ---------------------------------------------------------------
legs=()
declare -A system driver depth renderer optional expect reason
while IFS=$'\t' read -r l s d dp r o e why; do
  [[ -z $l || $l == \#* ]] && continue
  [[ ${#only[@]} -eq 0 || " ${only[*]} " == *" $l "* ]] && legs+=("$l")
  system[$l]=$s driver[$l]=$d depth[$l]=$dp renderer[$l]=$r optional[$l]=$o expect[$l]=$e reason[$l]=$why
  if [[ $o == yes && ( $d == XWIN || $d == DXWN ) ]]; then
    echo "$me: $legs_file: $l: $d is the default driver of its system and cannot be optional" >&2
    exit 2
  fi
done < "$legs_file"
for l in "${only[@]}"; do
  [[ -n ${system[$l]:-} ]] || { echo "$me: no leg $l in $legs_file" >&2; exit 2; }
done
# wanted SYSTEM: whether a leg to run is of that system.
wanted() { local l; for l in "${legs[@]}"; do [[ ${system[$l]} == "$1" ]] && return 0; done; return 1; }

# --- the builds, once for every leg -----------------------------------------
x11_programs=$build_dir x11_library=() library_description=
if library_wanted && wanted x11; then
  echo "$me: building the library for Linux" >&2
  library_programs || { echo "$me: the Linux build of the library failed" >&2; exit 2; }
  x11_programs=$library_programs_dir
  x11_library=(--library-description "$(cat "$x11_programs/library.txt")"
               --library-file "$(cat "$x11_programs/library.path")")
  library_description="$(cat "$x11_programs/library.txt")"
fi
windows_args=()
[ -n "$library_source" ] && windows_args+=(--library-source "$library_source")
[ -n "$fault_patch" ] && windows_args+=(--fault "$fault_patch")
if wanted windows; then
  echo "$me: building for Windows" >&2
  build_log=$(mktemp "$work/windows-build.XXXXXX.log") || exit 2
  bash "$project_dir/windows/build.sh" "${windows_args[@]}" "$build_dir/windows" > "$build_log" 2>&1 ||
    { cat "$build_log" >&2; echo "$me: the Windows build failed" >&2; exit 2; }
  windows_programs=$(sed -n 's/^build.sh: done: //p' "$build_log")
  rm -f "$build_log"
  [ -d "$windows_programs" ] || { echo "$me: the Windows build left no programs" >&2; exit 2; }
  library_hold "$windows_programs" || exit 2
fi

# --- running the legs -------------------------------------------------------
probe=$build_dir/lib/libgfx_driver_probe.so

# run_leg LEG: the leg's verdict into OUT/LEG; its exit status in OUT/LEG/status.
run_leg() {
  local l=$1 dir=$out/$1 leg_work=$run_work/$1 p
  rm -rf "$leg_work" "$dir"
  mkdir -p "$dir" "$leg_work"
  if [[ ${system[$l]} == windows ]]; then
    bash "$project_dir/windows/verdict.sh" --programs "$windows_programs" --driver "${driver[$l]}" \
      --renderer "${renderer[$l]}" --depth "${depth[$l]}" "$dir" > "$dir/verdict.log" 2>&1
  else
    # The driver asked for through allegro.cfg; the probe says which one the
    # library set.
    printf '[graphics]\ngfx_cardw = %s\n' "${driver[$l]}" > "$leg_work/allegro.cfg"
    local commands=()
    for p in sysbuf_test membuf_test; do
      commands+=("--${p%_test}-command"
                 "env ALLEGRO='$leg_work' ALLEGRO_GFX_DRIVER_FILE='$leg_work/$p.driver' LD_PRELOAD='$probe' '$x11_programs/$p'")
    done
    "$build_dir/verdict/verdict" --depth "${depth[$l]}" --out "$dir" "${commands[@]}" "${x11_library[@]}" \
      > "$dir/verdict.log" 2>&1
    local status=$?
    for p in sysbuf_test membuf_test; do
      if [ -s "$leg_work/$p.driver" ]; then
        echo "$p: $(head -n 1 "$leg_work/$p.driver")"
      else
        echo "$p: no driver recorded"
      fi
    done > "$dir/driver.txt"
    (exit $status)
  fi
  echo $? > "$dir/status"
}

# judge LEG: sets state, note and code (0, 1, 2) from the leg's files.
judge() {
  local l=$1 dir=$out/$1 status drew wrong= failure
  status=$(cat "$dir/status" 2>/dev/null || echo 2)
  note=
  # The driver each program drew with, when its page was shown.
  for p in sysbuf_test membuf_test; do
    drew=$(sed -n "s/^$p: driver \([A-Z0-9]*\).*/\1/p" "$dir/driver.txt" 2>/dev/null)
    if [[ -n $drew && $drew != "${driver[$l]}" ]] && grep -q "^$p: page after" "$dir/verdict.log"; then
      wrong+="${wrong:+, }$p drew with $drew"
    fi
  done
  failure=$(grep -o 'set_gfx_mode([^)]*) failed: [^;]*' "$dir/verdict.log" | head -n 1 | sed 's/.*failed: //; s/\r//g; s/)$//; s/ *$//')
  if [[ -n $wrong ]]; then
    state="not judged" code=2 note="asked for ${driver[$l]}, but $wrong"
  elif ((status == 0)); then
    if [[ ${expect[$l]} == fault ]]; then
      state=XPASS code=1 note="declared a known fault (${reason[$l]}), but every cell is right"
    else
      state=right code=0
    fi
  elif ((status == 1)); then
    if [[ ${expect[$l]} == fault ]]; then
      state="known fault" code=0 note=${reason[$l]}
    else
      state=differs code=1
    fi
  elif [[ -n $failure && ${optional[$l]} == yes ]]; then
    state="not available" code=0 note="set_gfx_mode failed: $failure"
  else
    state="not judged" code=2
    note=$(sed -n 's/^verdict: //p' "$dir/verdict.log" | tail -n 1)
    [[ -n $failure ]] && note="set_gfx_mode failed: $failure; ${driver[$l]} is not optional"
    [[ -z $note ]] && note="the verdict ended with status $status; see $dir/verdict.log"
  fi
}

# leg_title LEG: what the leg asks for, in words.
leg_title() {
  local t="${system[$1]} ${driver[$1]}, depth ${depth[$1]}"
  [[ ${renderer[$1]} != - ]] && t+=", renderer ${renderer[$1]}"
  echo "$t"
}

cores=$(nproc)
echo "$me: ${#legs[@]} legs, up to $cores at once; report in $out" >&2
# Wine's start is the slow part of a Windows leg and does not take well to
# many at once; those legs get a share of the cores.
windows_slots=$(( cores / 3 > 1 ? cores / 3 : 1 ))
declare -A leg_pid=()   # the running legs: leg -> pid
# reap: waits for one leg to end and forgets the ones that have.
reap() {
  local l
  wait -n 2>/dev/null
  for l in "${!leg_pid[@]}"; do kill -0 "${leg_pid[$l]}" 2>/dev/null || unset "leg_pid[$l]"; done
}
windows_running() {
  local l n=0
  for l in "${!leg_pid[@]}"; do [[ ${system[$l]} == windows ]] && ((n++)); done
  echo $n
}
for l in "${legs[@]}"; do
  while ((${#leg_pid[@]} >= cores)) ||
        { [[ ${system[$l]} == windows ]] && (( $(windows_running) >= windows_slots )); }; do
    reap
  done
  echo "$me: $l: started ($(leg_title "$l"))" >&2
  ( start=$(date +%s%N)
    run_leg "$l"
    judge "$l"
    echo "$me: $l: $state$([ -n "$note" ] && echo ": $note") ($(( ($(date +%s%N) - start) / 1000000 )) ms)" >&2
  ) &
  leg_pid[$l]=$!
done
wait

# --- the summary ------------------------------------------------------------
. "$tools/matrix/summary.sh"
write_summary
exit "$matrix_status"
