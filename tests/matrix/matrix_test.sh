#!/bin/bash
# The driver matrix, end to end: tools/matrix.sh runs every leg, and each
# leg's outcome is checked against what the library as built must give.
#
#   matrix_test.sh good OUT VERDICT [LEG...]
#   matrix_test.sh fault OUT VERDICT GOOD_OUT [LEG...]
#   matrix_test.sh fixed OUT VERDICT PATCH [LEG...]
#   matrix_test.sh released OUT VERDICT [LEG...]
#   matrix_test.sh runs OUT VERDICT GOOD_OUT [LEG...]
#   matrix_test.sh one OUT VERDICT GOOD_DIR [LEG...]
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
#        known fault (legs.tsv's fixed_by) must be "fixed by" it, or, for an
#        intermittent fault, "right with the fix (1 run; as released,
#        WHAT in K of M runs measured HOW)": one run proves no such fix.
# fault: the library with windows/patches/fault-sprite-offset.patch, whose
#        DirectDraw draw_sprite drops the sprite's offset in its parent.
#        That path is taken only when a video sub-bitmap is drawn onto a
#        system bitmap by a DirectDraw driver.  What it must do on a leg is
#        the leg's fault column in tools/matrix/legs.tsv: caught, exactly
#        sysbuf_test's draw_sprite cells of the frames whose corner is not
#        the sheet's own (ufo[0] sits at 0, 0, where the offset is nothing)
#        differ (unless the driver is not available here); unchanged, the leg
#        comes out as in the good run, GOOD_OUT (its matrix.json), the same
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
#        each leg gave is printed, not asserted.  Each leg's page is waited
#        on for 10 s at most (the verdict's own bound on X11).
# runs:  each leg run 3 times (--runs 3) and compared with GOOD_OUT
#        (--against): per leg the tally of its runs' states in every file,
#        each run's files in OUT/LEG/run-K, and the comparison in
#        OUT/compare.
# one:   the legs one at a time (--at-once 1): none starts before the one
#        before it has ended (their records' start and end), and each is
#        judged as in its good run, GOOD_DIR/good-LEG (the same state and
#        the same differing cells), as good requires.
# In every mode the legs' JUnit file (--junit) must say what matrix.json
# says, as a CI system reads it (tests/support/junit_read.py), and every
# file of the matrix must say when, where, from which commit and how long
# it ran.
set -u
mode=$1 out=$2 verdict=$3 good=
shift 3
[[ $mode == fault || $mode == runs || $mode == one ]] && { good=${1:-}; shift; }
[ "$mode" = fixed ] && { fix=${1:-}; shift; }
project=$(cd "$(dirname "$0")/../.." && pwd)
patch=$project/windows/patches/fault-sprite-offset.patch

args=()
for leg in "$@"; do args+=(--leg "$leg"); done
args+=(--junit "$out/junit.xml" "$out")
[ "$mode" = fault ] && args=(--fault "$patch" "${args[@]}")
[ "$mode" = runs ] && args=(--runs 3 --against "$good" "${args[@]}")
[ "$mode" = fixed ] && args=(--fix "$fix" "${args[@]}")
[ "$mode" = one ] && args=(--at-once 1 "${args[@]}")
# As released, a Windows leg's window may stay black, which no page wait
# ends before its bound: the bound is short (a page comes in seconds).
[ "$mode" = released ] && args=(--as-released --timeout 10 "${args[@]}")
mkdir -p "$(dirname "$out")"
bash "$project/tools/matrix.sh" "${args[@]}" > "$out.log" 2>&1
status=$?
cat "$out.log"
[ -s "$out/matrix.json" ] || { echo "FAIL: no $out/matrix.json" >&2; exit 1; }
[ -s "$out/index.html" ] || { echo "FAIL: no $out/index.html" >&2; exit 1; }

fail=0
# The legs' table through its reader, and a run's legs through matrix.json:
#   table LEG FILTER   jq's FILTER of the leg's line in tools/matrix/legs.tsv
#   leg OUT LEG FILTER jq's FILTER of the leg in OUT/matrix.json
described=$("$(dirname "$verdict")/matrix/matrix_report" --legs "$project/tools/matrix/legs.tsv" --describe) ||
  { echo "FAIL: the legs' table cannot be read" >&2; exit 1; }
table() { jq -r --arg l "$1" ".[] | select(.leg == \$l) | $2" <<< "$described"; }
leg() { jq -r --arg l "$2" ".legs[] | select(.leg == \$l) | $3" "$1/matrix.json" 2>/dev/null; }
legs=$(jq -r '.legs[].leg' "$out/matrix.json")
# check_good LEG: right, a known fault or not available (unjudgeable where
# the table says so); fixed by its fix when its library had it (right with
# the fix, for an intermittent fault: one run does not show it gone).
check_good() {
  local leg=$1 state fixed_by
  state=$(leg "$out" "$leg" .state)
  fixed_by=$(table "$leg" '.fixed_by // empty')
  if [[ -n $fixed_by && $(leg "$out" "$leg" .with_fix) == true ]]; then
    local fixed="fixed by"
    [[ $(table "$leg" .expect) == intermittent ]] && fixed="right with the fix"
    [[ $state == "$fixed" || $state == "not available" ]] ||
      { echo "FAIL: $leg: $state, though its library had the fix $fixed_by (expected: $fixed)" >&2; fail=1; }
    [[ $(leg "$out" "$leg" .fixed_by) == "$fixed_by" || $state == "not available" ]] ||
      { echo "FAIL: $leg: fixed by $(leg "$out" "$leg" .fixed_by), not $fixed_by" >&2; fail=1; }
    return
  fi
  case $state in
    right|"known fault"|"not available") ;;
    unjudgeable) [[ $(table "$leg" .expect) == unjudgeable ]] || { echo "FAIL: $leg: $state" >&2; fail=1; } ;;
    *) echo "FAIL: $leg: $state: $(leg "$out" "$leg" .note)" >&2; fail=1 ;;
  esac
}
# check_junit: junit.xml, read as a CI system reads it, has a testcase per
# leg: passed for what adds nothing to the exit status, skipped for a driver
# not available, an error for a leg not judged, a failure naming the
# differing regions for the rest.
check_junit() {
  local read leg state outcome message want
  read=$(/usr/bin/python3 "$project/tests/support/junit_read.py" "$out/junit.xml") ||
    { echo "FAIL: $out/junit.xml is not JUnit a CI system reads" >&2; fail=1; return; }
  for leg in $legs; do
    state=$(leg "$out" "$leg" .state)
    outcome=$(awk -F'\t' -v l="$leg" '$1 == "matrix" && $2 == l { print $3 }' <<< "$read")
    message=$(awk -F'\t' -v l="$leg" '$1 == "matrix" && $2 == l { print $4 }' <<< "$read")
    case $state in
      right|"fixed by"|"right with the fix"|"known fault") want=passed ;;
      # A driver not here, and a leg the table declares unjudgeable, not
      # judged for Wine's reason, as expected.
      "not available"|unjudgeable) want=skipped ;;
      "not judged"|"did not end") want=error ;;
      *) want=failure ;;
    esac
    [[ $outcome == "$want" ]] || { echo "FAIL: $leg: $state, but its testcase is ${outcome:-missing}, not $want" >&2; fail=1; }
    if [[ $want == failure ]]; then
      [[ $message == "$(leg "$out" "$leg" .state_text): $(leg "$out" "$leg" '.differing | join(", ")')"* ]] ||
        { echo "FAIL: $leg: the failure's message does not name its differing regions: $message" >&2; fail=1; }
    fi
  done
}
# check_run_info: every file of the matrix says the run: its start (UTC),
# the host, the project's commit and whether it was dirty, how long it took;
# and how long each leg took.
check_run_info() {
  local commit dirty=clean line leg said project_json
  # A project that is no git checkout (a copy, a release's tarball) says so
  # in place of its commit.
  if commit=$(git -C "$project" rev-parse HEAD 2>/dev/null); then
    [ -z "$(git -C "$project" status --porcelain --untracked-files=no)" ] || dirty=dirty
    said="project ${commit:0:12} \($dirty\)"
    project_json=".run.project.commit == \"$commit\" and .run.project.dirty == $([ $dirty = dirty ] && echo true || echo false)"
  else
    said="project commit unknown: $project is not a git checkout"
    project_json='.run.project.commit == null and (.run.project.unknown | test("is not a git checkout$"))'
  fi
  line=$(head -1 "$out/matrix.txt")
  [[ $line =~ ^run:\ [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z\ on\ $(hostname),\ $said,\ took\ [0-9]+\.[0-9]\ s ]] ||
    { echo "FAIL: matrix.txt does not start with the run (expected: on $(hostname), $said): $line" >&2; fail=1; }
  line=${line%%; [0-9]* runs of each leg}
  grep -qxF "# $line" "$out/matrix.tsv" || { echo "FAIL: matrix.tsv does not say the run: $line" >&2; fail=1; }
  grep -qF "<p id=\"run\">R${line#r}" "$out/index.html" || { echo "FAIL: index.html does not say the run: $line" >&2; fail=1; }
  jq -e --arg h "$(hostname)" \
     "$project_json"' and .run.host == $h and (.run.started | test("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$")) and .run.seconds > 0' \
     "$out/matrix.json" > /dev/null || { echo "FAIL: matrix.json does not say the run: $(jq -c .run "$out/matrix.json")" >&2; fail=1; }
  for leg in $legs; do
    jq -e --arg l "$leg" '.legs[] | select(.leg == $l) | .seconds > 0 and (.runs | all(.results.run.project | .commit != null or .unknown != null))' \
      "$out/matrix.json" > /dev/null || { echo "FAIL: $leg: matrix.json does not time it or hold its results' run" >&2; fail=1; }
  done
}
# check_installed_library: an X11 leg on the installed library names its
# Debian package and version, as dpkg has them for the library the
# programs link.
check_installed_library() {
  local file package version
  file=$(realpath "$(ldd "$project/build/sysbuf_test" | awk '/liballeg/ { print $3 }')")
  package=$(dpkg-query --search "$file" | cut -d: -f1-2)
  version=$(dpkg-query --show --showformat='${Version}' "$package")
  grep -qxF "library: as installed on Linux; Debian's tarball for Windows; X11 legs: Debian package $package $version" "$out/matrix.txt" ||
    { echo "FAIL: matrix.txt does not name the installed library as Debian package $package $version" >&2; fail=1; }
}
check_junit
check_run_info
case $mode in
  one)
    [ "$status" -eq 0 ] || { echo "FAIL: the matrix's exit status is $status, not 0" >&2; fail=1; }
    for leg in $legs; do
      check_good "$leg"
      [ -s "$good/good-$leg/matrix.json" ] || { echo "FAIL: no good run of $leg in $good/good-$leg" >&2; fail=1; continue; }
      state=$(leg "$out" "$leg" '.state + " (" + (.differing | join(";")) + ")"')
      good_state=$(leg "$good/good-$leg" "$leg" '.state + " (" + (.differing | join(";")) + ")"')
      [[ $state == "$good_state" ]] || { echo "FAIL: $leg: $state one at a time, $good_state in its good run" >&2; fail=1; }
    done
    # Each leg's start and end, in the order they started: each starts once
    # the one before has ended.
    overlaps=$(for leg in $legs; do jq -r '"\(.started) \(.ended) \(.leg)"' "$out/$leg/leg.json"; done |
               sort -g | awk 'NR > 1 && $1 < end { print prev " and " $3 } { end = $2; prev = $3 }')
    [[ -z $overlaps ]] || { echo "FAIL: legs ran at once with --at-once 1: $overlaps" >&2; fail=1; }
    [[ $(wc -w <<< "$legs") -gt 1 ]] || { echo "FAIL: one leg alone shows nothing of --at-once 1" >&2; fail=1; } ;;
  good|fixed)
    [ "$status" -eq 0 ] || { echo "FAIL: the matrix's exit status is $status, not 0" >&2; fail=1; }
    for leg in $legs; do check_good "$leg"; done
    [[ $mode == good && $(jq '[.legs[] | select(.system == "x11")] | length' "$out/matrix.json") != 0 ]] &&
      check_installed_library
    if [ "$mode" = fixed ]; then
      name=$(basename "$fix") fixed=0
      for leg in $legs; do
        [[ $(table "$leg" .fixed_by) == "$name" ]] || continue
        ((fixed++))
        [[ $(leg "$out" "$leg" .state) == "fixed by" && $(leg "$out" "$leg" .fixed_by) == "$name" ]] ||
          { echo "FAIL: $leg: $(leg "$out" "$leg" .state_text), not fixed by $name" >&2; fail=1; }
        [[ $(leg "$out" "$leg" .patches) == *"$name (fix)"* ]] ||
          { echo "FAIL: $leg: its patches do not name the fix: $(leg "$out" "$leg" .patches)" >&2; fail=1; }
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
      state=$(leg "$out" "$leg" .state) patches=$(leg "$out" "$leg" .patches)
      echo "note: as released, $leg: $(leg "$out" "$leg" '.state_text + (if .note != "" then ": " + .note else "" end)'); see $out/$leg/verdict.log"
      if [[ $(leg "$out" "$leg" .system) == x11 ]]; then
        want="none: Debian's installed library"
        check_good "$leg"
      else
        # Every patch a harness patch, and at least one.
        want=$(sed 's/[^,]*(harness)//g; s/[ ,]//g' <<< "$patches")
        [[ -n $patches && -z $want ]] || { echo "FAIL: $leg: its library had $patches, not the harness patches only" >&2; fail=1; }
        want=$patches
        case $state in
          right|"known fault"|"not available") ;;
          # Not judged adds 2 to the matrix's exit status, and so does a
          # program that did not end after its key (the hang the fixes
          # mend); on a leg declared unjudgeable, not judged for Wine's
          # reason, as expected.
          "not judged"|"did not end") worst=2 ;;
          unjudgeable) [[ $(table "$leg" .expect) == unjudgeable ]] || { echo "FAIL: $leg: $state as released" >&2; fail=1; } ;;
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
    [ -s "$good/matrix.json" ] || { echo "FAIL: no good run in $good" >&2; exit 1; }
    caught=$("$verdict" --frames | awk '$2 != 0 || $3 != 0 { printf "%ssysbuf_test draw_sprite %s", sep, $1; sep = ";" }')
    [ -n "$caught" ] || { echo "FAIL: $verdict --frames listed no frame off the sheet's corner" >&2; exit 1; }
    # The matrix's exit status: 1 when a leg must catch the fault, else as
    # released (every other leg as in the good run).
    expected=0
    for leg in $legs; do
      fault=$(table "$leg" .fault)
      [[ $fault == caught || $fault == unchanged ]] || { echo "FAIL: $leg: no fault column in legs.tsv" >&2; fail=1; continue; }
      state=$(leg "$out" "$leg" .state) differing=$(leg "$out" "$leg" '.differing | join(";")')
      good_state=$(leg "$good" "$leg" .state) good_differing=$(leg "$good" "$leg" '.differing | join(";")')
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
  runs)
    [ "$status" -eq 0 ] || { echo "FAIL: the matrix's exit status is $status, not 0" >&2; fail=1; }
    for leg in $legs; do
      check_good "$leg"
      state=$(leg "$out" "$leg" .state)
      [[ $(leg "$out" "$leg" '.tally | to_entries | map("\(.value) \(.key)") | join(", ")') == "3 $state" ]] ||
        { echo "FAIL: $leg: the runs are $(leg "$out" "$leg" -c .tally), not 3 of 3 $state" >&2; fail=1; }
      grep -qF "; runs: 3 of 3 " "$out/matrix.txt" || { echo "FAIL: $leg: matrix.txt does not tally its runs" >&2; fail=1; }
      grep -qF "data-leg=\"$leg\">3 of 3 " "$out/index.html" || { echo "FAIL: $leg: the page does not tally its runs" >&2; fail=1; }
      [ ! -e "$out/$leg/results.json" ] || { echo "FAIL: $leg: results of one run in OUT/$leg itself" >&2; fail=1; }
      for k in 1 2 3; do
        [[ -s $out/$leg/run-$k/results.json && $(jq .exit_status "$out/$leg/run-$k/results.json") == $(jq .status "$out/$leg/run-$k/leg.json") ]] ||
          { echo "FAIL: $leg: run $k has no results of its own" >&2; fail=1; }
        [[ $(jq --arg l "$leg" --argjson k "$k" '.legs[] | select(.leg == $l) | .runs[$k - 1].results.exit_status' "$out/matrix.json") == \
           $(jq .status "$out/$leg/run-$k/leg.json") ]] || { echo "FAIL: $leg: matrix.json does not hold run $k's results" >&2; fail=1; }
      done
      # Against GOOD_OUT: its legs unchanged, the others new.
      kinds=$(jq -r --arg l "$leg" '.lines[] | select(.leg == $l) | .kind' "$out/compare/compare.json" | sort -u)
      want=new
      [ -n "$(leg "$good" "$leg" .leg)" ] && want=unchanged
      [[ $kinds == "$want" ]] || { echo "FAIL: $leg: against $good: $kinds, not $want" >&2; fail=1; }
    done
    [[ $(jq .runs "$out/matrix.json") == 3 ]] || { echo "FAIL: matrix.json does not say 3 runs" >&2; fail=1; }
    grep -q "compared with $good" "$out.log" || { echo "FAIL: --against did not say it compared" >&2; fail=1; } ;;
  *) echo "usage: $0 good|released OUT VERDICT [LEG...] | fault|runs OUT VERDICT GOOD_OUT [LEG...] | fixed OUT VERDICT PATCH [LEG...]" >&2
     exit 2 ;;
esac
# Every page the run wrote (the matrix's, each leg's and run's report, the
# comparison) links only to what is there.
links=$(/usr/bin/python3 "$project/tests/support/link_check.py" "$out") ||
  { echo "FAIL: links on the run's pages lead nowhere:" >&2; echo "$links" >&2; fail=1; }
if grep -q 'run.sh: retry:' "$out"/*/verdict.log 2>/dev/null; then
  echo "note: a start under Wine was retried (see the legs' verdict.log)"
fi
[ $fail -eq 0 ] && echo "matrix ($mode): as expected"
exit $fail
