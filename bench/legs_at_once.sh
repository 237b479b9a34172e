#!/bin/bash
# What a leg of the matrix uses, and whether running many at once slows
# each: the figures the matrix's legs at once are derived from
# (tools/matrix/leg_cost.tsv, doc/notes/matrix-speed.md).
#
#   bench/legs_at_once.sh [--leg LEG] [--rounds R] [N]...
#
# For each N (default 1 2 4 8 12 19), R rounds (default 3) of N copies of
# the matrix's leg LEG (default dxwn-32-gl: tools/matrix/legs.tsv's driver,
# depth, renderer and strict mode) started at once, each run as the matrix
# runs it (a Windows leg: windows/verdict.sh on the programs the matrix
# builds; an X11 leg: the verdict tool on the installed library; the
# project's build done), each under build/bench/leg_cost (bench/leg_cost.c),
# which counts a Windows leg's Wine server and services as well.  Prints one line
# per N: the medians over the legs of every round of the leg's wall clock,
# its CPU seconds (user and system, of every process it started), its peak
# memory (the sum of its processes' resident memory), the cores it kept
# busy on average (CPU / wall), and the median wall clock of the whole
# batch; then the machine's cores, memory available and load average.  A
# leg that ends with a status other than the verdict's 0 is counted and
# said.  Exit status 0 when every leg ended with 0, 1 otherwise, 2 when
# the set-up failed.
set -u
me=legs_at_once.sh
project=$(cd "$(dirname "$0")/.." && pwd)
leg_name=dxwn-32-gl rounds=3 counts=()
while (($#)); do
  case $1 in
    --leg) leg_name=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    -h|--help) sed -n '2,/^set -u/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) [[ $1 =~ ^[1-9][0-9]*$ ]] || { echo "$me: N is a number above 0, not $1" >&2; exit 2; }
       counts+=("$1"); shift ;;
  esac
done
((${#counts[@]})) || counts=(1 2 4 8 12 19)
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "$me: --rounds takes a number above 0" >&2; exit 2; }
. "$project/tools/library_options.sh"
. "$project/tools/child_groups.sh"
ensure_targets="verdict matrix_report leg_cost" ensure_failure_status=2
. "$project/tools/ensure_build.sh" windows
trap 'begin_clean_up; end_clean_up' EXIT
row=$("$build_dir/verdict/matrix/matrix_report" --legs "$project/tools/matrix/legs.tsv" --list | awk -F'\t' -v l="$leg_name" '$1 == l')
IFS=$'\t' read -r _ system driver depth renderer strict <<< "$row"
[[ -n ${system:-} ]] || { echo "$me: no leg $leg_name in tools/matrix/legs.tsv" >&2; exit 2; }
if [[ $system == windows ]]; then
  windows_programs "$build_dir/windows" 2> /dev/null || { echo "$me: the Windows build failed" >&2; exit 2; }
  command=(bash "$project/windows/verdict.sh" --programs "$library_programs_dir" --driver "$driver"
           --renderer "$renderer" --depth "$depth")
  [[ $strict == - ]] || command+=(--strict "$strict")
else
  command=("$build_dir/verdict/verdict" --driver "$driver" --depth "$depth" --out)
fi
work=$(mktemp -d /tmp/legs_at_once.XXXXXX)
failed=0

# median: the median of the numbers on stdin, one a line.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "$me: $leg_name (${command[*]:2}), $rounds rounds of each N" >&2
printf '%-4s %9s %9s %10s %7s %9s\n' N "wall s" "CPU s" "peak MiB" cores "batch s"
for n in "${counts[@]}"; do
  : > "$work/costs.$n" && : > "$work/batch.$n"
  for ((r = 1; r <= rounds; r++)); do
    t0=$(date +%s%N) pids=()
    for ((i = 1; i <= n; i++)); do
      "$build_dir/bench/leg_cost" "$work/cost.$n.$r.$i" "${command[@]}" "$work/leg.$n.$r.$i" \
        > "$work/leg.$n.$r.$i.log" 2>&1 &
      pids+=($!)
    done
    for i in "${!pids[@]}"; do
      wait "${pids[i]}" || { failed=$((failed + 1)); echo "$me: N $n round $r leg $((i + 1)): exit $? (see $work/leg.$n.$r.$((i + 1)).log)" >&2; }
    done
    echo "$(( ($(date +%s%N) - t0) / 1000000 ))" | awk '{ print $1 / 1000 }' >> "$work/batch.$n"
    cat "$work"/cost.$n.$r.* >> "$work/costs.$n"
  done
  printf '%-4s %9.2f %9.2f %10.0f %7.2f %9.2f\n' "$n" \
    "$(cut -f1 "$work/costs.$n" | median)" "$(cut -f2 "$work/costs.$n" | median)" \
    "$(cut -f5 "$work/costs.$n" | median | awk '{ print $1 / 1024 }')" \
    "$(awk -F'\t' '{ print $2 / $1 }' "$work/costs.$n" | median)" "$(median < "$work/batch.$n")"
done
echo "machine: $(nproc) cores, $(awk '/MemAvailable/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo) available, load average $(cut -d' ' -f1-3 /proc/loadavg)"
((failed == 0)) && rm -rf "$work"
((failed == 0))
