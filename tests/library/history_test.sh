#!/bin/bash
# The library's own history (../shared/allegro4/allegro4-history.bundle),
# judged through the user's commands:
#
#   history_test.sh CASE WORK
#
#   bisect_fix  git bisect run tools/bisect_step.sh --find-fix over a short
#               range of the 4.2 branch around the library's mend of
#               draw_sprite from a sub-bitmap of a video bitmap (commit
#               b3440eff, released in 4.2.1): it must name that commit,
#               the commit before it broken with only sysbuf_test's
#               draw_sprite cells differing
#   history     tools/history.sh on the X11 leg with the X11 fault of
#               tools/faults/ over 4.4.3.1, which differs in exactly the
#               fault's 18 cells, and the history's first commit, no tree
#               of the library, not judged saying why; history.tsv and
#               the page say so, the reason whole, a judged state linked to
#               the leg's report, the differing cell naming its cells as
#               the verdict's headline does; the page says what ran (the
#               library as released with the fault, the run, the project's
#               commit, the library's source, each system's patches) and
#               every link of it leads somewhere; --junit writes the judged
#               revision's legs as JUnit XML
#   bisect_leg  tools/history.sh --bisect x11-16 on a non-default leg, with a
#               fault compiled in only from the version 4.4.3 on
#               (tests/library/x11-draw-sprite-fault-from-4.4.3.patch), over
#               the two commits around the bump to 4.4.3 given newer first:
#               in release order the leg is right up to the older and
#               differs from the newer, the history prints that and the
#               command that bisects it, and its bisect names the bump,
#               a5eda054, with its subject and files, on the page too; each
#               matrix's lines reach the terminal after their revision
#   refused     a first argument that looks like a revision of the history
#               and is none (a mistyped tag, a release that is not there):
#               exit 2, saying so, no folder made of it
#   signal      SIGINT to tools/history.sh while a revision's matrix runs a
#               leg: it exits 130, its "ended by SIGINT" on its terminal,
#               no page, and no file of its own left in build/history/
#
# WORK is the case's own folder, kept between runs: its checkout's builds
# are cached by their commit (tools/build_library.sh), so that a run after
# the first builds nothing.  Without the bundle the case is skipped (exit
# status 77), saying so; and so is bisect_fix where no 32-bit program runs
# (the 4.2 library's Windows port is 32-bit: windows/wine.sh).
set -u
case_name=$1 work=$2
project=$(cd "$(dirname "$0")/../.." && pwd)
bundle=$(realpath -m "$project/../shared/allegro4/allegro4-history.bundle")
[ -f "$bundle" ] || { echo "SKIP: no history of the library at $bundle"; exit 77; }
if [ "$case_name" = bisect_fix ]; then
  . "$project/windows/wine.sh"
  why=$(wine_i386_refused) &&
    { echo "SKIP: the 4.2 library's Windows programs are 32-bit, and 32-bit Windows programs are not available here: $why"; exit 77; }
fi
mkdir -p "$work" && work=$(realpath "$work")
fail=0
check() {  # check WHAT CONDITION...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what" >&2; fail=1; fi
}
# The history's own files in the project's build/history (said.PID, its
# matrix's log while it runs) that this case's run left: those not there
# before it.  A history killed outright (as CTest kills a test at its
# timeout) cannot remove its own, and that is no fault of a run after it.
said_files() { ls "$project/build/history" 2>/dev/null | grep '^said\.' | sort; }
said_before=$(said_files)
no_said_left() { [ -z "$(comm -13 <(echo "$said_before") <(said_files))" ]; }
# The history, cloned once into WORK (git reads the bundle; it is never
# written).
repo=$work/allegro4
if [ ! -d "$repo/.git" ]; then
  rm -rf "$repo" && git clone -q --no-checkout "$bundle" "$repo" || { echo "FAIL: cannot clone $bundle" >&2; exit 1; }
fi
git_() { git -C "$repo" -c user.name=test -c user.email=test@localhost "$@"; }
mend=$(git_ rev-parse b3440eff^{commit}) || { echo "FAIL: no commit b3440eff in $bundle" >&2; exit 1; }

case $case_name in
  bisect_fix)
    # Two commits before the mend (broken), the one after it (fixed): the
    # bisect judges the mend's parent and the mend.
    broken=$(git_ rev-parse "$mend~2") fixed=$(git_ rev-list --ancestry-path "$mend..origin/4.2" | tail -n 1)
    git_ checkout -q --detach --force "$broken" && git_ clean -q -f -d -x || exit 1
    log=$work/bisect.log
    (cd "$repo" && git_ bisect reset >/dev/null 2>&1
     git_ bisect start --term-old=broken --term-new=fixed "$fixed" "$broken" >/dev/null &&
       git_ bisect run bash "$project/tools/bisect_step.sh" --find-fix --exit-timeout 12 --out "$work/steps") > "$log" 2>&1
    status=$?
    cat "$log"
    named=$(sed -n 's/^\([0-9a-f]\{40\}\) is the first fixed commit$/\1/p' "$log")
    git_ bisect reset >/dev/null 2>&1
    parent=$(git_ rev-parse --short=12 "$mend^")
    check "git bisect run ends with status 0" [ "$status" -eq 0 ]
    check "git bisect names the library's mend $mend (it named ${named:-none})" [ "$named" = "$mend" ]
    check "the mend's parent $parent was judged broken" grep -q "^bisect_step.sh: $parent: broken$" "$log"
    check "the mend was judged fixed" grep -q "^bisect_step.sh: ${mend:0:12}: fixed$" "$log"
    # The cells the parent's step judged wrong: only sysbuf_test's
    # draw_sprite ones, whether or not a program of the 4.2 library then
    # did not end after its key (doc/library-faults.md).
    differing=$(awk -v step="^bisect_step.sh: $parent: windows: " '$0 ~ step { on = 1; next }
                  on && /^bisect_step.sh: / { on = 0 } on && /^  differs: / { print }' "$log")
    check "on the parent only sysbuf_test's draw_sprite cells differ (${differing:-none said})" \
      grep -qxE '  differs: sysbuf_test draw_sprite [a-z]+\[[0-9]\](, sysbuf_test draw_sprite [a-z]+\[[0-9]\])*' <<< "$differing"
    check "no step was skipped" [ "$(grep -c 'cannot judge' "$log")" -eq 0 ]
    ;;

  history)
    # The X11 leg, so that no Wine start is in it, with the X11 fault of
    # tools/faults/: 4.4.3.1 differs in exactly the fault's cells, as
    # Debian's 4.4.3.1 does (tests/library/library_test.sh); the history's first commit,
    # older than any tree the build knows, is not judged, saying why.
    out=$work/report
    log=$work/history.log
    rm -rf "$out"
    fault=$project/tools/faults/x11-draw-sprite-x-offset.patch
    root=$(git_ rev-list --max-parents=0 HEAD | head -n 1)
    rm -rf "$work/junit"
    bash "$project/tools/history.sh" --library-source "$repo" --leg x11-24 --fault "$fault" --junit "$work/junit" \
      "$out" 4.4.3.1 "$root" > "$log" 2>&1
    status=$?
    cat "$log"
    tsv=$out/history.tsv
    row() { printf '%s\t%s\tx11-24\t%s' "$1" "$(git_ rev-parse "$1^{commit}")" "$2"; }
    check "history.sh ends with status 0" [ "$status" -eq 0 ]
    check "history.tsv: a line per revision, in release order (given newer first)" \
      [ "$(tail -n +2 "$tsv")" = "$(row "$root" "not judged"; echo; row 4.4.3.1 differs)" ]
    check "--junit: 4.4.3.1's matrix wrote its legs into FOLDER/4.4.3.1.xml, x11-24 a failure" \
      [ "$(python3 "$project/tests/support/junit_read.py" "$work/junit/4.4.3.1.xml" 2>&1 | grep -v '^property' | cut -f2,3)" = \
        "$(printf 'x11-24\tfailure')" ]
    check "--junit: nothing of the first commit, whose matrix did not run" [ "$(ls "$work/junit")" = 4.4.3.1.xml ]
    check "the page links each judged state to the leg's report" \
      grep -q '<a href="4.4.3.1/x11-24/report.html">differs</a>' "$out/index.html"
    # The page as a person reads it: its text, entities made characters.
    page_text=$(/usr/bin/python3 -c 'import html, sys; print(html.unescape(open(sys.argv[1]).read()))' "$out/index.html")
    check "the page says why the first commit is not judged, whole" \
      grep -qF "not judged<br><small>$(cat "$out/$root/failure.txt")</small>" <<< "$page_text"
    # What ran: the title (no Windows leg, so no fixes: as released, and
    # the fault), the run, the library's source, each system's patches.
    check "the title says the library as released with the fault" \
      grep -qF "<h1>Release history of allegro4: the library as released, with the fault x11-draw-sprite-x-offset.patch</h1>" <<< "$page_text"
    run_line=$(grep -o '<p id="run">[^<]*' <<< "$page_text")
    check "the page says when it ran, from which commit, whether dirty, how long ($run_line)" \
      grep -qE '^<p id="run">Run: [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z on [^ ]+, project [0-9a-f]{12} \((clean|dirty)\), took [0-9]+\.[0-9] s ?$' <<< "$run_line"
    commit=$(jq -r .run.project.commit "$out/history.json")
    check "the run's commit is the project's (${commit:0:12}), on the page too" \
      eval 'git -C "$project" cat-file -e "$commit^{commit}" && grep -qF "project ${commit:0:12} " <<< "$run_line"'
    check "the history took at least as long as its one matrix" \
      jq -e '.run.seconds >= (.revisions[] | select(.revision == "4.4.3.1") | .run.seconds)' "$out/history.json"
    check "the page names the library's source and each system's patches with their kinds" \
      grep -qF "Library source: $repo. Linux library's patches: x11-draw-sprite-x-offset.patch (fault); Windows library's patches: none built (no leg of it in this history).</p>" <<< "$page_text"
    check "history.json: the patches as fields" \
      [ "$(jq -cS .patches "$out/history.json")" = '{"windows":null,"x11":[{"kind":"fault","name":"x11-draw-sprite-x-offset.patch"}]}' ]
    # The differing cell names its cells as the verdict's headline does.
    check "the differing cell names the fault's cells, 9 of draw_sprite on each page" \
      grep -qF '>differs</a><br><small>18 regions differ: sysbuf_test draw_sprite 9 cells; membuf_test draw_sprite 9 cells</small>' <<< "$page_text"
    check "... as the leg's verdict headline says them" \
      grep -qF "<small>$(jq -r .headline "$out/4.4.3.1/x11-24/results.json")</small>" <<< "$page_text"
    links=$(/usr/bin/python3 "$project/tests/support/link_check.py" "$out")
    check "every link of the history's pages leads somewhere${links:+: $links}" [ -z "$links" ]
    # The fault reads each row of a sprite from its parent's left edge: the
    # draw_sprite cells of the frames not at x 0 of the sheet, on both pages.
    expected=$(for p in membuf_test sysbuf_test; do
                 for k in 1 2 3; do echo "$p draw_sprite fuel[$k]"; done
                 for k in 1 2 3 4 5 6; do echo "$p draw_sprite ufo[$k]"; done
               done | sort)
    check "4.4.3.1's report: exactly the fault's cells differ, on both pages" \
      [ "$(jq -r '.programs[] | .name as $p | .regions[] | select(.state == "differs") | "\($p) \(.region)"' \
            "$out/4.4.3.1/x11-24/results.json" | sort)" = "$expected" ]
    ;;

  bisect_leg)
    # Two commits of the 4.4 line, the older before the bump to 4.4.3
    # (ALLEGRO_WIP_VERSION 2), the newer after it: the fault shows from the
    # bump on, which sits two commits into the range.
    bump=$(git_ rev-parse a5eda054^{commit}) || { echo "FAIL: no commit a5eda054 in $bundle" >&2; exit 1; }
    older=$(git_ rev-parse --short=12 "$bump~4")
    newer=$(git_ rev-parse --short=12 "$(git_ rev-list --ancestry-path "$bump..origin/4.4" | tail -n 1)")
    fault=$project/tests/library/x11-draw-sprite-fault-from-4.4.3.patch
    out=$work/report log=$work/history.log
    rm -rf "$out"
    bash "$project/tools/history.sh" --library-source "$repo" --leg x11-16 --fault "$fault" --bisect x11-16 "$out" \
      "$newer" "$older" > "$log" 2>&1
    status=$?
    cat "$log"
    found=$out/bisect/x11-16/$older..$newer/found.json
    check "history.sh ends with status 0" [ "$status" -eq 0 ]
    check "history.tsv: the revisions in release order, the older right, the newer differing" \
      [ "$(tail -n +2 "$out/history.tsv" | cut -f1,3,4)" = "$(printf '%s\tx11-16\tright\n%s\tx11-16\tdiffers' "$older" "$newer")" ]
    check "each matrix's lines reach the terminal after its revision" \
      grep -q "^$older: matrix.sh: x11-16: right" "$log"
    check "the change is printed" grep -qxF "x11-16: right up to $older, differs from $newer" "$log"
    check "the command that bisects it is printed" grep -qxF "  bisect: cd $repo && git bisect start $newer $older && git bisect run $project/tools/bisect_step.sh --fault $fault --leg x11-16" "$log"
    check "every step of the bisect judged x11-16" \
      [ "$(grep -c "^bisect x11-16: bisect_step.sh: [0-9a-f]*: x11-16: \(right\|a cell differs\);" "$log")" -ge 2 ]
    check "no step was skipped" [ "$(grep -c 'cannot judge' "$log")" -eq 0 ]
    check "the bisect named the bump $bump ($(jq -r .commit "$found" 2>/dev/null))" \
      [ "$(jq -r 'select(.found) | .commit' "$found" 2>/dev/null)" = "$bump" ]
    check "its subject is the bump's" [ "$(jq -r .subject "$found" 2>/dev/null)" = "$(git_ show -s --format=%s "$bump")" ]
    check "its files are the bump's" \
      [ "$(jq -r '.files[]' "$found" 2>/dev/null)" = "$(git_ diff-tree --root -r --no-commit-id --name-only "$bump")" ]
    check "the page names the commit found, with the command" \
      grep -q "data-commit=\"$bump\">brought by $bump (" "$out/index.html"
    check "the terminal says what was found" grep -q "^  brought by $bump (" "$log"
    check "no file of the history's own is left in build/history" no_said_left
    ;;

  refused)
    # From a folder of its own, where a revision taken for OUT would be made.
    mkdir -p "$work/cwd" && rm -rf "$work/cwd"/*
    for given in v4-2-9 4.4.3.2; do
      (cd "$work/cwd" && bash "$project/tools/history.sh" --library-source "$repo" "$given" 4.4.3.1) > "$work/refused.log" 2>&1
      status=$?
      cat "$work/refused.log"
      check "$given first: exit 2 (got $status)" [ "$status" -eq 2 ]
      check "$given first: says it looks like a revision and is none" \
        grep -q "^history.sh: $given is neither a folder nor a revision of $repo, though it looks like one" "$work/refused.log"
      check "$given first: nothing made" [ -z "$(ls -A "$work/cwd")" ]
    done
    ;;

  signal)
    # The X11 leg on 4.4.3.1 with the X11 fault, as the history case has
    # it: once built, a revision's matrix starts its leg at once.
    out=$work/report log=$work/signal.log
    rm -rf "$out"
    fault=$project/tools/faults/x11-draw-sprite-x-offset.patch
    # In a subshell, so that it does not start with SIGINT ignored, as a
    # command started in the background by a script does.
    ( exec setsid bash "$project/tools/history.sh" --library-source "$repo" --leg x11-24 --fault "$fault" "$out" 4.4.3.1 \
        > "$log" 2>&1 < /dev/null ) &
    pid=$!
    for ((n = 0; n < 6000; n++)); do
      grep -q '^4.4.3.1: matrix.sh: x11-24: started' "$log" && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    check "the leg started" grep -q '^4.4.3.1: matrix.sh: x11-24: started' "$log"
    kill -INT "$pid"
    for ((n = 0; n < 300; n++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    ((n < 300)) || kill -KILL -- "-$pid"
    wait "$pid"
    status=$?
    cat "$log"
    check "exit status 130 (got $status)" [ "$status" -eq 130 ]
    check "its 'ended by SIGINT' is on its terminal" grep -q '^history.sh: ended by SIGINT' "$log"
    check "no page written" [ ! -e "$out/index.html" ]
    check "no file of the history's own is left in build/history" no_said_left
    ;;

  *) echo "history_test.sh: no case $case_name" >&2; exit 2 ;;
esac
exit $fail
