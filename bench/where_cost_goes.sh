#!/bin/bash
# Where the programs' cost beyond the floor goes, in instructions: the
# unprofiled builds of floor_page, sysbuf_test and membuf_test each run once
# under callgrind on a private Xvfb, on a sheet of W x H (default: the
# committed 224 x 56 sheet), and every call that main makes is listed with
# what it cost, inclusive, in each program.
#
#   bench/where_cost_goes.sh [W H]
#
# A key is pressed every half second until the program ends, so readkey's
# share is the waiting and says nothing.
set -u
. "$(dirname "$0")/../tools/options.sh"
option() { case $1 in -h|--help) options_usage; exit 0 ;; esac; }
options_parse "-h --help" 2 "$@" || exit 2
set -- "${arguments[@]}"
if [ $# -eq 1 ] || { [ $# -eq 2 ] && ! [[ $1 =~ ^[1-9][0-9]*$ && $2 =~ ^[1-9][0-9]*$ ]]; }; then
  options_error "give the sheet's width and height, both numbers of pixels, or neither"
  echo "$0 --help says what each option takes" >&2
  exit 2
fi
ensure_targets="floor_page_unprofiled sysbuf_test_unprofiled membuf_test_unprofiled draw_sheet"
. "$(dirname "$0")/../tools/ensure_build.sh" tests xdotool

w=${1:-224}
h=${2:-56}
work=$(mktemp -d)
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT

if [ "$w x $h" = "224 x 56" ]; then
  cp "$project_dir/data/sheet.bmp" "$work/sheet.bmp"
else
  "$build_dir/data/draw_sheet" "$work/sheet.bmp" "$w" "$h" || exit 1
fi

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(cat "$work/display")

for program in bench/floor_page_unprofiled sysbuf_test_unprofiled membuf_test_unprofiled; do
  name=$(basename "$program" _unprofiled)
  (cd "$work" && exec valgrind -q --tool=callgrind --toggle-collect=main \
     --callgrind-out-file="$work/$name.callgrind" "$build_dir/$program") &
  run=$!
  for _ in $(seq 240); do
    kill -0 $run 2>/dev/null || break
    xdotool key space 2>/dev/null
    sleep 0.5
  done
  if kill -0 $run 2>/dev/null; then
    kill $run
    echo "$name did not end within 2 minutes" >&2
    exit 1
  fi
  wait $run || { echo "$name failed" >&2; exit 1; }
  # The calls main makes, as "call<TAB>instructions", its own and those of
  # the library's inline functions compiled into it (clear_to_color and
  # draw_sprite, which callgrind files under main in the library's header).
  callgrind_annotate --inclusive=yes --tree=calling --threshold=100 "$work/$name.callgrind" |
    awk '/^ *[0-9,]+ .*\*  / { inside = ($0 ~ /\*  [^ ]*:main( \[|$)/); next }
         inside && />   / { n = $1; gsub(",", "", n); f = $0; sub(/.*>   /, "", f)
                           sub(/ \(.*/, "", f); sub(/^.*:/, "", f); cost[f] += n }
         END { for (f in cost) print f "\t" cost[f] }' >"$work/$name.calls"
done

echo "Instructions spent in each call main makes, sheet $w x $h:"
printf "%-34s %15s %15s %15s\n" "call" "floor_page" "sysbuf_test" "membuf_test"
awk -F'\t' '
  FNR == 1 { file++ }
  { cost[$1, file] = $2; seen[$1] = 1; if ($1 != "readkey") total[file] += $2 }
  END {
    for (c in seen) {
      top = 0
      for (i = 1; i <= 3; i++) if (cost[c, i] > top) top = cost[c, i]
      printf "%s\t%s\t%s\t%s\t%d\n", c, cost[c, 1], cost[c, 2], cost[c, 3], top
    }
    printf "main, in all but readkey\t%d\t%d\t%d\t-1\n", total[1], total[2], total[3]
  }' "$work/floor_page.calls" "$work/sysbuf_test.calls" "$work/membuf_test.calls" |
  sort -t$'\t' -k5,5nr |
  awk -F'\t' '{ printf "%-34s %15s %15s %15s\n", $1, $2, $3, $4 }'
