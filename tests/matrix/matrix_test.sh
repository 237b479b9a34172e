#!/bin/bash
# The driver matrix, end to end: tools/matrix.sh runs every leg, and each
# leg's outcome is checked against what the library as built must give.
#
#   matrix_test.sh good OUT VERDICT [LEG...]
#   matrix_test.sh fault OUT VERDICT GOOD_OUT [LEG...]
#   matrix_test.sh fixed OUT VERDICT PATCH [LEG...]
#   matrix_test.sh released OUT VERDICT [LEG...]
#
# VERDICT is the verdict tool as built; it gives the sheet's frames.  With
# LEGs only those legs run (the suite has one test for each leg and
# library, so that they run side by side with the rest).
#
# good:  the library as the matrix builds it by default (the Windows one with
#        the fixes of tools/fixes/windows/series); every leg must come out
#        right, be a known fault or an optional driver that is not available,
#        or, on a leg legs.tsv declares unjudgeable, not judged for Wine's
#        reason (the matrix's exit status 0, which such a leg not judged for
#        another reason breaks); a leg whose library had the fix of its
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
# fixed: the library with the fix PATCH (--fix); every leg whose known fault
#        it removes (legs.tsv's fixed_by) must be "fixed by" it, with the fix
#        named among its library's patches, every other leg as in good.
# released: the library as released (--as-released): a Windows leg's library
#        has its harness patches only, an X11 leg runs on the installed
#        library, and the page says so for each leg and in its title.  An
#        X11 leg must be as in good; a Windows leg right, a known fault, not
#        available or not judged (a start that hung, a window that stayed
#        black: what the fixes mend; on a leg declared unjudgeable, for
#        Wine's reason), never fixed, XPASS or differing.  What
#        each leg gave is printed, not asserted.
set -u
mode=$1 out=$2 verdict=$3 good=
shift 3
[ "$mode" = fault ] && { good=${1:-}; shift; }
[ "$mode" = fixed ] && { fix=${1:-}; shift; }
project=$(cd "$(dirname "$0")/../.." && pwd)
patch=$project/windows/patches/fault-sprite-offset.patch

args=()
for leg in "$@"; do args+=(--leg "$leg"); done
args+=("$out")
[ "$mode" = fault ] && args=(--fault "$patch" "${args[@]}")
[ "$mode" = fixed ] && args=(--fix "$fix" "${args[@]}")
[ "$mode" = released ] && args=(--as-released "${args[@]}")
mkdir -p "$(dirname "$out")"
bash "$project/tools/matrix.sh" "${args[@]}" > "$out.log" 2>&1
status=$?
cat "$out.log"
[ -s "$out/matrix.tsv" ] || { echo "FAIL: no $out/matrix.tsv" >&2; exit 1; }
[ -s "$out/index.html" ] || { echo "FAIL: no $out/index.html" >&2; exit 1; }

fail=0
field() { awk -F'\t' -v leg="$2" -v n="$3" '$1 == leg { print $n }' "$1"; }
legs=$(awk -F'\t' '!/^#/ { print $1 }' "$out/matrix.tsv")
# check_good LEG: right, a known fault or not available; "fixed by" its fix
# when its library had it.
check_good() {
  local leg=$1 state fixed_by
  state=$(field "$out/matrix.tsv" "$leg" 4)
  fixed_by=$(field "$project/tools/matrix/legs.tsv" "$leg" 11)
  if [[ $fixed_by != - && -n $fixed_by && $(field "$out/matrix.tsv" "$leg" 7) == *"$fixed_by (fix)"* ]]; then
    [[ $state == "fixed by $fixed_by" || $state == "not available" ]] ||
      { echo "FAIL: $leg: $state, though its library had the fix $fixed_by" >&2; fail=1; }
    return
  fi
  case $state in
    right|"known fault"|"not available") ;;
    "not judged") [[ $(field "$project/tools/matrix/legs.tsv" "$leg" 7) == unjudgeable ]] ||
                    { echo "FAIL: $leg: $state" >&2; fail=1; } ;;
    *) echo "FAIL: $leg: $state" >&2; fail=1 ;;
  esac
}
case $mode in
  good|fixed)
    [ "$status" -eq 0 ] || { echo "FAIL: the matrix's exit status is $status, not 0" >&2; fail=1; }
    for leg in $legs; do check_good "$leg"; done
    if [ "$mode" = fixed ]; then
      name=$(basename "$fix") fixed=0
      for leg in $legs; do
        [[ $(field "$project/tools/matrix/legs.tsv" "$leg" 11) == "$name" ]] || continue
        ((fixed++))
        [[ $(field "$out/matrix.tsv" "$leg" 4) == "fixed by $name" ]] ||
          { echo "FAIL: $leg: $(field "$out/matrix.tsv" "$leg" 4), not fixed by $name" >&2; fail=1; }
        [[ $(field "$out/matrix.tsv" "$leg" 7) == *"$name (fix)"* ]] ||
          { echo "FAIL: $leg: its patches do not name the fix: $(field "$out/matrix.tsv" "$leg" 7)" >&2; fail=1; }
      done
      [ $fixed -gt 0 ] || { echo "FAIL: no leg run is fixed by $name in legs.tsv" >&2; fail=1; }
    fi ;;
  released)
    grep -q '<h1>Driver matrix: the library as released</h1>' "$out/index.html" ||
      { echo "FAIL: the page's title does not say the library is as released" >&2; fail=1; }
    grep -q 'id="status">[^<]*as released' "$out/index.html" ||
      { echo "FAIL: the page's library line does not say the library is as released" >&2; fail=1; }
    worst=0
    for leg in $legs; do
      state=$(field "$out/matrix.tsv" "$leg" 4) patches=$(field "$out/matrix.tsv" "$leg" 7)
      echo "note: as released, $leg: $state (retries: $(field "$out/matrix.tsv" "$leg" 8)); see $out/$leg/verdict.log"
      if [[ $(field "$out/matrix.tsv" "$leg" 2) == x11 ]]; then
        want="none: Debian's installed library"
        check_good "$leg"
      else
        # Every patch a harness patch, and at least one.
        want=$(sed 's/[^,]*(harness)//g; s/[ ,]//g' <<< "$patches")
        [[ -n $patches && -z $want ]] || { echo "FAIL: $leg: its library had $patches, not the harness patches only" >&2; fail=1; }
        want=$patches
        case $state in
          right|"known fault"|"not available") ;;
          # What the leg adds to the matrix's exit status: 2, or 0 on a leg
          # declared unjudgeable, not judged for Wine's reason.
          "not judged") "$(dirname "$verdict")/matrix/matrix_report" --legs "$project/tools/matrix/legs.tsv" \
                          --out "$out" --state "$leg" > /dev/null
                        (($? > worst)) && worst=2 ;;
          *) echo "FAIL: $leg: $state as released" >&2; fail=1 ;;
        esac
      fi
      [[ $patches == "$want" ]] || { echo "FAIL: $leg: the patches said are \"$patches\", not \"$want\"" >&2; fail=1; }
      html_patches=$(sed "s/'/\&#39;/g" <<< "$want")
      grep -qF "data-leg=\"$leg\">$html_patches</td>" "$out/index.html" ||
        { echo "FAIL: $leg: the page does not say its library's patches: $want" >&2; fail=1; }
    done
    [ "$status" -eq "$worst" ] || { echo "FAIL: the matrix's exit status is $status, not $worst" >&2; fail=1; } ;;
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
  *) echo "usage: $0 good|released OUT VERDICT [LEG...] | fault OUT VERDICT GOOD_OUT [LEG...] | fixed OUT VERDICT PATCH [LEG...]" >&2
     exit 2 ;;
esac
if grep -q 'run.sh: retry:' "$out"/*/verdict.log 2>/dev/null; then
  echo "note: a start under Wine was retried (see the legs' verdict.log)"
fi
[ $fail -eq 0 ] && echo "matrix ($mode): as expected"
exit $fail
