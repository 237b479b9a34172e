#!/bin/bash
# tools/compare.sh on the matrix's own runs: a leg's default run (GOOD, a
# matrix OUT) against its run with the DirectDraw fault (FAULT, made with
# windows/patches/fault-sprite-offset.patch).
#
#   compare_runs_test.sh OUT VERDICT GOOD FAULT LEG
#
# On a leg whose fault column in tools/matrix/legs.tsv is caught (and whose
# driver was available in GOOD), the regressions must be exactly
# sysbuf_test's draw_sprite cells of the frames off the sheet's corner (as
# VERDICT --frames gives them), and nothing else may change; the reverse
# gives exactly those fixes.  On any other leg nothing changes either way.
# GOOD against itself changes nothing.  A side that is not a run is exit
# status 2.  The comparison's files say which runs they compared.
set -u
out=$1 verdict=$2 good=$3 fault=$4 leg=$5
project=$(cd "$(dirname "$0")/../.." && pwd)
fail=0
for side in "$good" "$fault"; do
  [ -s "$side/matrix.json" ] || { echo "FAIL: no run in $side (run matrix_good_$leg and matrix_fault_$leg first)" >&2; exit 1; }
done
rm -rf "$out"
mkdir -p "$out"
caught=$("$verdict" --frames | awk '$2 != 0 || $3 != 0 { print "sysbuf_test draw_sprite " $1 }' | sort)
[ -n "$caught" ] || { echo "FAIL: $verdict --frames listed no frame off the sheet's corner" >&2; exit 1; }
expected=
# The leg's fault column through the legs' reader, its state in GOOD from
# its matrix.json.
fault_column=$("$(dirname "$verdict")/matrix/matrix_report" --legs "$project/tools/matrix/legs.tsv" --describe "$leg" |
               jq -r '.[0].fault')
[[ $fault_column == caught &&
   $(jq -r --arg l "$leg" '.legs[] | select(.leg == $l) | .state' "$good/matrix.json") != "not available" ]] &&
  expected=$caught

# compare NAME OLD NEW STATUS KIND: the comparison of OLD and NEW into
# OUT/NAME ends with STATUS, and the lines of kind KIND are exactly
# $expected, every other line unchanged.
compare() {
  local name=$1 old=$2 new=$3 want=$4 kind=$5 status got others
  PROJECT_BUILD_CURRENT=1 bash "$project/tools/compare.sh" "$old" "$new" "$out/$name" > "$out/$name.log" 2>&1
  status=$?
  [ "$status" -eq "$want" ] || { echo "FAIL: $name: exit status $status, not $want; see $out/$name.log" >&2; fail=1; }
  [[ $(head -1 "$out/$name/compare.tsv") == $'#leg\tprogram\tregion\told\tnew\tkind' ]] ||
    { echo "FAIL: $name: compare.tsv does not start by naming its columns" >&2; fail=1; }
  got=$(jq -r --arg k "$kind" '.lines[] | select(.kind == $k) | .program + " " + .region' "$out/$name/compare.json" | sort)
  [[ $got == "$expected" ]] ||
    { printf 'FAIL: %s: the %s lines are\n%s\nnot\n%s\n' "$name" "$kind" "${got:-none}" "${expected:-none}" >&2; fail=1; }
  others=$(jq -r --arg k "$kind" '.lines[] | select(.kind != $k and .kind != "unchanged") | [.leg, .program, .region, .kind] | join(" ")' \
             "$out/$name/compare.json")
  [ -z "$others" ] || { printf 'FAIL: %s: besides, changed:\n%s\n' "$name" "$others" >&2; fail=1; }
  [[ $(jq '.lines | length' "$out/$name/compare.json") == 50 ]] ||
    { echo "FAIL: $name: compare.json does not hold the 50 regions of the leg" >&2; fail=1; }
  grep -q '<summary>[0-9]* regions unchanged</summary>' "$out/$name/compare.html" ||
    { echo "FAIL: $name: the page does not fold the unchanged regions into one line" >&2; fail=1; }
}
compare fault "$good" "$fault" "$([ -n "$expected" ] && echo 1 || echo 0)" regression
compare reverse "$fault" "$good" 0 fix
expected= compare itself "$good" "$good" 0 regression
# Each regression's entry links both runs' reports and shows both cells.
if [ -n "$expected" ]; then
  grep -q "href=\"[^\"]*good-$leg/$leg/report.html#sysbuf_test-draw_sprite-fuel-1\">old report</a>" "$out/fault/compare.html" &&
    grep -q "src=\"[^\"]*fault-$leg/$leg/sysbuf_test-page.png\"" "$out/fault/compare.html" ||
    { echo "FAIL: the page's regression does not link the reports and show the new cell" >&2; fail=1; }
fi
# The comparison says which runs it compared, as their own files say them.
for side in old new; do
  dir=$good
  [ $side = new ] && dir=$fault
  run=$(sed -n '1s/^run: //p' "$dir/matrix.txt")
  grep -qF "$side: $dir (matrix, format 2; run: $run" "$out/fault/compare.txt" ||
    { echo "FAIL: compare.txt does not say the $side run: $run" >&2; fail=1; }
  [[ $(jq -c ".$side.run" "$out/fault/compare.json") == $(jq -c .run "$dir/matrix.json") ]] ||
    { echo "FAIL: compare.json does not say the $side run" >&2; fail=1; }
done
PROJECT_BUILD_CURRENT=1 bash "$project/tools/compare.sh" "$out/no-such-run" "$good" "$out/unreadable" > "$out/unreadable.log" 2>&1
status=$?
[ "$status" -eq 2 ] && grep -q "the old run cannot be read" "$out/unreadable.log" ||
  { echo "FAIL: a side that is not a run: exit status $status, not 2; see $out/unreadable.log" >&2; fail=1; }
# Every comparison's page links only to what is there.
links=$(/usr/bin/python3 "$project/tests/support/link_check.py" "$out") ||
  { echo "FAIL: links on the comparisons' pages lead nowhere:" >&2; echo "$links" >&2; fail=1; }
[ $fail -eq 0 ] && echo "compare ($leg): as expected"
exit $fail
