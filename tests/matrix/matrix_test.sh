#!/bin/bash
# The driver matrix, end to end: tools/matrix.sh runs every leg, and each
# leg's outcome is checked against what the library as built must give.
#
#   matrix_test.sh good OUT VERDICT [LEG...]
#   matrix_test.sh fault OUT VERDICT GOOD_OUT [LEG...]
#
# VERDICT is the verdict tool as built; it gives the sheet's frames.  With
# LEGs only those legs run (the suite has one test for each leg and
# library, so that they run side by side with the rest).
#
# good:  the library as the matrix builds it by default (the Windows one with
#        the fixes of tools/fixes/windows/series); every leg must come out
#        right, be a known fault or an optional driver that is not available
#        (the matrix's exit status 0); a leg whose library had the fix of its
#        known fault (legs.tsv's fixed_by) must be "fixed by" it.
# fault: the library with windows/patches/fault-sprite-offset.patch, whose
#        DirectDraw draw_sprite drops the sprite's offset in its parent.
#        That path is taken only when a video sub-bitmap is drawn onto a
#        system bitmap by a DirectDraw driver.  What it must do on a leg is
#        the leg's fault column in tools/matrix/legs.tsv: caught, exactly
#        sysbuf_test's draw_sprite cells of the frames whose corner is not
#        the sheet's own (ufo[0] sits at 0, 0, where the offset is nothing)
#        differ (unless the driver is not available here); unchanged, the leg
#        comes out as in the good run, GOOD_OUT (its matrix.tsv), the same
#        state and the same differing cells.
set -u
mode=$1 out=$2 verdict=$3 good=
shift 3
[ "$mode" = fault ] && { good=${1:-}; shift; }
project=$(cd "$(dirname "$0")/../.." && pwd)
patch=$project/windows/patches/fault-sprite-offset.patch

args=()
for leg in "$@"; do args+=(--leg "$leg"); done
args+=("$out")
[ "$mode" = fault ] && args=(--fault "$patch" "${args[@]}")
mkdir -p "$(dirname "$out")"
bash "$project/tools/matrix.sh" "${args[@]}" > "$out.log" 2>&1
status=$?
cat "$out.log"
[ -s "$out/matrix.tsv" ] || { echo "FAIL: no $out/matrix.tsv" >&2; exit 1; }
[ -s "$out/index.html" ] || { echo "FAIL: no $out/index.html" >&2; exit 1; }

fail=0
field() { awk -F'\t' -v leg="$2" -v n="$3" '$1 == leg { print $n }' "$1"; }
legs=$(awk -F'\t' '!/^#/ { print $1 }' "$out/matrix.tsv")
case $mode in
  good)
    [ "$status" -eq 0 ] || { echo "FAIL: the matrix's exit status is $status, not 0" >&2; fail=1; }
    for leg in $legs; do
      state=$(field "$out/matrix.tsv" "$leg" 4)
      fixed_by=$(field "$project/tools/matrix/legs.tsv" "$leg" 11)
      if [[ $fixed_by != - && -n $fixed_by && $(field "$out/matrix.tsv" "$leg" 7) == *"$fixed_by (fix)"* ]]; then
        [[ $state == "fixed by $fixed_by" || $state == "not available" ]] ||
          { echo "FAIL: $leg: $state, though its library had the fix $fixed_by" >&2; fail=1; }
        continue
      fi
      case $state in
        right|"known fault"|"not available") ;;
        *) echo "FAIL: $leg: $state" >&2; fail=1 ;;
      esac
    done ;;
  fault)
    [ -s "$good/matrix.tsv" ] || { echo "FAIL: no good run in $good" >&2; exit 1; }
    caught=$("$verdict" --frames | awk '$2 != 0 || $3 != 0 { printf "%ssysbuf_test draw_sprite %s", sep, $1; sep = ";" }')
    [ -n "$caught" ] || { echo "FAIL: $verdict --frames listed no frame off the sheet's corner" >&2; exit 1; }
    # The matrix's exit status: 1 when a leg must catch the fault, else as
    # released (every other leg as in the good run).
    expected=0
    for leg in $legs; do
      fault=$(field "$project/tools/matrix/legs.tsv" "$leg" 10)
      [[ $fault == caught || $fault == unchanged ]] || { echo "FAIL: $leg: no fault column in legs.tsv" >&2; fail=1; continue; }
      state=$(field "$out/matrix.tsv" "$leg" 4) differing=$(field "$out/matrix.tsv" "$leg" 6)
      good_state=$(field "$good/matrix.tsv" "$leg" 4) good_differing=$(field "$good/matrix.tsv" "$leg" 6)
      if [[ $fault == caught && $good_state != "not available" ]]; then
        expected=1
        [[ $state == differs && $differing == "$caught" ]] ||
          { echo "FAIL: $leg: $state, differing: ${differing:-none}; expected exactly: $caught" >&2; fail=1; }
      else
        [[ $state == "$good_state" && $differing == "$good_differing" ]] ||
          { echo "FAIL: $leg: $state (${differing:-nothing differs}), but as released: $good_state (${good_differing:-nothing differs})" >&2; fail=1; }
      fi
    done
    [ "$status" -eq "$expected" ] || { echo "FAIL: the matrix's exit status is $status, not $expected" >&2; fail=1; } ;;
  *) echo "usage: $0 good OUT VERDICT [LEG...] | fault OUT VERDICT GOOD_OUT [LEG...]" >&2; exit 2 ;;
esac
if grep -q 'run.sh: retry:' "$out"/*/verdict.log 2>/dev/null; then
  echo "note: a start under Wine was retried (see the legs' verdict.log)"
fi
[ $fail -eq 0 ] && echo "matrix ($mode): as expected"
exit $fail
