#!/bin/bash
# What a user of tools/matrix.sh meets besides the legs, on the X11 leg
# x11-24 (no Windows build needed):
#
#   an option after OUT        exit 2 with the reason; no leg is run
#   a bad --runs or --at-once, an --against that is no run, or OUT itself
#                              exit 2 with the reason; no leg is run, no
#                              OUT made
#   each command's bad input   tools/matrix.sh, tools/history.sh and
#                              tools/bisect_step.sh, each given an unknown
#                              leg, a bad --runs, a --library-source that is
#                              no folder or no library tree, and the
#                              history a first argument that looks like a
#                              revision and is none: exit 2, the reason and
#                              where --help is, nothing left behind (no OUT,
#                              no lock, no folder of a mistyped revision);
#                              so too a --junit FILE in no folder and the
#                              history's --as-released without a Windows leg
#   a folder of someone else's tools/matrix.sh, tools/history.sh and
#                              tools/show_pages.sh given a folder holding
#                              files they did not write, or a file: exit 2,
#                              the reason, every file as it was; a folder
#                              show_pages.sh wrote is taken again
#   interrupted while it builds  SIGTERM while the Windows build begins:
#                              exit 143, no OUT left, not its lock either
#   OUT in use                 another run holds OUT's lock: exit 2 with the
#                              reason and the holder's pid; once it is
#                              released the same command runs and is right
#   OUT on a full filesystem   a 64 KB tmpfs (as root; elsewhere this part is
#                              left out, saying so): exit 2, the leg never
#                              "right", the reason given
#
#   matrix_errors_test.sh WORK
set -u
work=$1
project=$(cd "$(dirname "$0")/../.." && pwd)
matrix=$project/tools/matrix.sh
rm -rf "$work" && mkdir -p "$work" && work=$(realpath "$work")
fail=0
check() {  # check WHAT CONDITION...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what" >&2; fail=1; fi
}
says() { grep -q -- "$2" "$1"; }

# An option after OUT.
bash "$matrix" "$work/after" --leg x11-24 > "$work/after.log" 2>&1
status=$?
cat "$work/after.log"
check "an option after OUT: exit 2 (got $status)" [ $status -eq 2 ]
check "an option after OUT: says why" says "$work/after.log" "--leg comes after the argument .*; options come first"
check "an option after OUT: no leg run" [ ! -e "$work/after" ]

# What is refused before any leg runs.
for bad in "--runs 0|--runs: a number of runs from 1 to 1000, not 0" "--runs 3x|--runs: a number of runs from 1 to 1000, not 3x" \
           "--at-once 0|--at-once takes a number of legs above 0, not 0" "--at-once all|--at-once takes a number of legs above 0, not all" \
           "--against $work/no-such-run|--against $work/no-such-run: nothing to compare with" \
           "--against $work/refused|--against $work/refused: that is OUT itself"; do
  option=${bad%%|*} why=${bad#*|}
  rm -rf "$work/refused"
  # shellcheck disable=SC2086
  bash "$matrix" $option --leg x11-24 "$work/refused" > "$work/refused.log" 2>&1
  status=$?
  cat "$work/refused.log"
  check "$option: exit 2 (got $status)" [ $status -eq 2 ]
  check "$option: says why" says "$work/refused.log" "$why"
  check "$option: no leg run" [ ! -e "$work/refused/x11-24" ]
  check "$option: no OUT made" [ ! -e "$work/refused" ]
done

# Each command's bad input, refused before anything is built or run.  A
# made-up library tree (a git checkout with the files that make one) gets
# the history and the step past the tree's own check; "refused" is the OUT
# each is given, and the history runs in a folder of its own, where a
# mistyped revision would become a folder.
tree=$work/allegro
mkdir -p "$tree/include/allegro" "$tree/src" && echo 'set(ALLEGRO_VERSION 4.4.3)' > "$tree/CMakeLists.txt" &&
  echo '#define ALLEGRO_VERSION_STR "4.4.3"' > "$tree/include/allegro/base.h" && echo '/* */' > "$tree/src/a.c" &&
  git -C "$tree" init -q && git -C "$tree" add -A &&
  git -C "$tree" -c user.name=test -c user.email=test@localhost commit -qm "a release" && git -C "$tree" tag 4.4.3.1 ||
  { echo "FAIL: cannot make the made-up library tree" >&2; exit 1; }
notree=$work/not-a-tree
mkdir -p "$notree" && git -C "$notree" init -q && echo text > "$notree/README" && git -C "$notree" add -A &&
  git -C "$notree" -c user.name=test -c user.email=test@localhost commit -qm "no library" ||
  { echo "FAIL: cannot make the folder that is no library tree" >&2; exit 1; }
mkdir -p "$work/cwd"
history=$project/tools/history.sh step=$project/tools/bisect_step.sh
nothing_left() { [ ! -e "$work/refused" ] && [ ! -e "$work/refused.log" ] && [ -z "$(ls -A "$work/cwd")" ]; }
# the command | the bad input | what it must say (a grep pattern) | the command line
while IFS='|' read -r command input pattern line; do
  name="$command, $input"
  rm -rf "$work/refused" "$work/refused.log"
  (cd "$work/cwd" && eval "$line") > "$work/bad.log" 2>&1
  status=$?
  cat "$work/bad.log"
  check "$name: exit 2 (got $status)" [ $status -eq 2 ]
  check "$name: says /$pattern/" says "$work/bad.log" "$pattern"
  check "$name: says where --help is" says "$work/bad.log" "--help says what each option takes"
  check "$name: nothing left behind" nothing_left
done <<ROWS
matrix|an unknown leg|unknown leg mac (the legs of tools/matrix/legs.tsv: x11-24 |bash "$matrix" --leg mac "$work/refused"
matrix|--runs 0|--runs: a number of runs from 1 to 1000, not 0|bash "$matrix" --runs 0 --leg x11-24 "$work/refused"
matrix|--runs two|--runs: a number of runs from 1 to 1000, not two|bash "$matrix" --runs two --leg x11-24 "$work/refused"
matrix|no such library source|--library-source $work/nothing: no such folder|bash "$matrix" --library-source "$work/nothing" --leg x11-24 "$work/refused"
matrix|no library tree|--library-source $notree: not a source tree of the Allegro 4 library|bash "$matrix" --library-source "$notree" --leg x11-24 "$work/refused"
matrix|--junit in no folder|--junit $work/nothing/j.xml: no folder $work/nothing to write it in|bash "$matrix" --junit "$work/nothing/j.xml" --leg x11-24 "$work/refused"
history|an unknown leg|unknown leg mac (the legs|bash "$history" --library-source "$tree" --leg mac "$work/refused" 4.4.3.1
history|an unknown leg to bisect|--bisect mac: no such leg|bash "$history" --library-source "$tree" --bisect mac "$work/refused" 4.4.3.1
history|a leg to bisect not in the history|--bisect x11-16: not a leg of this history|bash "$history" --library-source "$tree" --leg x11-24 --bisect x11-16 "$work/refused" 4.4.3.1
history|--runs 0|--runs: a number of runs from 1 to 1000, not 0|bash "$history" --library-source "$tree" --runs 0 "$work/refused" 4.4.3.1
history|--runs two|--runs: a number of runs from 1 to 1000, not two|bash "$history" --library-source "$tree" --runs two "$work/refused" 4.4.3.1
history|no such library source|--library-source $work/nothing: no such folder|bash "$history" --library-source "$work/nothing" "$work/refused" 4.4.3.1
history|no git checkout|--library-source $work/cwd is not a git checkout|bash "$history" --library-source "$work/cwd" "$work/refused" 4.4.3.1
history|no library tree|none of the revisions is a library tree: HEAD of .*: not a source tree of the Allegro 4 library|bash "$history" --library-source "$notree" "$work/refused" HEAD
history|a mistyped tag first|v4-2-9 is neither a folder nor a revision of .*, though it looks like one|bash "$history" --library-source "$tree" v4-2-9 4.4.3.1
history|a mistyped release first|4.4.3.2 is neither a folder nor a revision|bash "$history" --library-source "$tree" 4.4.3.2 4.4.3.1
history|a revision of no commit|4.4.9 names no commit of|bash "$history" --library-source "$tree" "$work/refused" 4.4.3.1 4.4.9
history|--as-released and no Windows leg|--as-released is for the Windows library, and no Windows leg is run|bash "$history" --library-source "$tree" --as-released --leg x11-24 "$work/refused" 4.4.3.1
history|an --against that is no run|--against $work/nothing: nothing to compare with|bash "$history" --library-source "$tree" --against "$work/nothing" "$work/refused" 4.4.3.1
bisect step|an unknown leg|unknown leg mac (x11, windows, or a leg of tools/matrix/legs.tsv: x11-24 |bash "$step" --library-source "$tree" --leg mac --out "$work/refused"
bisect step|an unknown leg in a list|unknown leg mac|bash "$step" --library-source "$tree" --legs x11,mac --out "$work/refused"
bisect step|no such library source|--library-source $work/nothing: no such folder|bash "$step" --library-source "$work/nothing" --out "$work/refused"
bisect step|no library tree|--library-source $notree: not a source tree of the Allegro 4 library|bash "$step" --library-source "$notree" --out "$work/refused"
bisect step|a bad --exit-timeout|--exit-timeout takes a number of seconds, not soon|bash "$step" --library-source "$tree" --exit-timeout soon --out "$work/refused"
ROWS

# A folder of someone else's, given for a report: refused before anything
# is built, each of its files as it was; and a file given for one.  A
# folder the command wrote before is taken again.
pages=$project/tools/show_pages.sh
others=$work/others
mkdir -p "$others/x11-24" "$others/4.4.3.1" && echo notes > "$others/notes.txt" && echo theirs > "$others/report.html" &&
  echo keep > "$others/x11-24/keep" && echo keep > "$others/4.4.3.1/keep" && echo a file > "$work/a-file" ||
  { echo "FAIL: cannot make the folder of someone else's" >&2; exit 1; }
contents() { (cd "$1" && find . -printf '%p %s\n' | sort && cat notes.txt report.html x11-24/keep 4.4.3.1/keep); }
before=$(contents "$others")
# the command | what is given | what it must say (a grep pattern) | the command line
while IFS='|' read -r command given pattern line; do
  name="$command, $given"
  (cd "$work/cwd" && eval "$line") > "$work/others.log" 2>&1
  status=$?
  cat "$work/others.log"
  check "$name: exit 2 (got $status)" [ $status -eq 2 ]
  check "$name: says /$pattern/" says "$work/others.log" "$pattern"
  check "$name: every file of the folder as it was" [ "$(contents "$others")" = "$before" ]
  check "$name: the file as it was" [ "$(cat "$work/a-file")" = "a file" ]
  check "$name: nothing made in the working folder" [ -z "$(ls -A "$work/cwd")" ]
done <<ROWS
matrix|a folder of someone else's|OUT: $others holds files this command did not write (no .matrix.lock in it)|bash "$matrix" --leg x11-24 "$others"
history|a folder of someone else's|OUT: $others holds files this command did not write (no .history in it)|bash "$history" --library-source "$tree" --leg x11-24 "$others" 4.4.3.1
show pages|a folder of someone else's|FOLDER: $others holds files this command did not write (no .show_pages in it)|env -u DISPLAY bash "$pages" "$others"
matrix|a file|OUT: $work/a-file is not a folder|bash "$matrix" --leg x11-24 "$work/a-file"
show pages|a file|FOLDER: $work/a-file is not a folder|env -u DISPLAY bash "$pages" "$work/a-file"
ROWS
for run in 1 2; do
  env -u DISPLAY bash "$pages" "$work/pages" > "$work/pages.log" 2>&1
  status=$?
  check "show pages into its own folder, run $run: exit 0 (got $status)" [ $status -eq 0 ]
  check "show pages into its own folder, run $run: a report" [ -s "$work/pages/report.html" ]
done

# Interrupted before its legs start, while its Windows build begins (held
# there by the build's hold point, windows/build.sh): exit 143 and no OUT
# left, not even its lock.  The made-up tree is a 64-bit port (its
# src/win/wwnd.c has SetWindowLongPtr), so that it is built, not refused.
if command -v x86_64-w64-mingw32-gcc >/dev/null; then
  mkdir -p "$tree/src/win" && echo '/* SetWindowLongPtr */' > "$tree/src/win/wwnd.c"
  rm -rf "$work/interrupted" && : > "$work/hold"
  ( TEST_HOLD_POINT=build TEST_HOLD_FILE="$work/hold" exec setsid bash "$matrix" --library-source "$tree" \
      --leg dxwn-32-gl "$work/interrupted" > "$work/interrupted.log" 2>&1 < /dev/null ) &
  pid=$!
  for ((n = 0; n < 1200; n++)); do [ -s "$work/hold" ] && break; kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  check "interrupted: the Windows build reached its start" [ -s "$work/hold" ]
  kill -TERM "$pid"
  for ((n = 0; n < 300; n++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  ((n < 300)) || kill -KILL -- "-$pid"
  wait "$pid"
  status=$?
  rm -f "$work/hold"
  cat "$work/interrupted.log"
  check "interrupted: exit 143 (got $status)" [ $status -eq 143 ]
  check "interrupted: no OUT left ($(ls -A "$work/interrupted" 2>/dev/null | paste -sd' '))" [ ! -e "$work/interrupted" ]
else
  echo "note: the matrix interrupted in its Windows build is not tried: no x86_64-w64-mingw32-gcc"
fi

# OUT in use: its lock held, as a running matrix holds it.
out=$work/in-use
mkdir -p "$out"
exec 8>>"$out/.matrix.lock"
flock 8
echo 4242 > "$out/.matrix.lock"
bash "$matrix" --leg x11-24 "$out" > "$work/in-use.log" 2>&1
status=$?
cat "$work/in-use.log"
check "OUT in use: exit 2 (got $status)" [ $status -eq 2 ]
check "OUT in use: says by whom" says "$work/in-use.log" "$out is in use by a running tools/matrix.sh (pid 4242)"
check "OUT in use: no leg run" [ ! -e "$out/x11-24" ]
exec 8>&-
bash "$matrix" --leg x11-24 "$out" > "$work/released.log" 2>&1
status=$?
cat "$work/released.log"
check "OUT released: the same command runs, exit 0 (got $status)" [ $status -eq 0 ]
check "OUT released: x11-24 is right" [ "$(jq -r '.legs[] | select(.leg == "x11-24") | .state' "$out/matrix.json")" = right ]
# The OUT reused for fewer legs: what the earlier run left of its other leg
# is gone, and no link of the new pages leads nowhere.
bash "$matrix" --leg x11-16 "$out" > "$work/reused.log" 2>&1
status=$?
check "OUT reused: exit 0 (got $status)" [ $status -eq 0 ]
check "OUT reused: the earlier run's leg is gone" [ ! -e "$out/x11-24" ]
check "OUT reused: every link leads somewhere" /usr/bin/python3 "$project/tests/support/link_check.py" "$out"

# OUT on a full filesystem.
full=$work/full
mkdir -p "$full"
if [ "$(id -u)" -ne 0 ] || ! mount -t tmpfs -o size=64k tmpfs "$full" 2>"$work/mount.err"; then
  echo "note: the full filesystem is not tried: it needs root and mount ($(cat "$work/mount.err" 2>/dev/null))"
else
  trap 'umount "$full"' EXIT
  bash "$matrix" --leg x11-24 "$full/out" > "$work/full.log" 2>&1
  status=$?
  cat "$work/full.log"
  check "a full OUT: exit 2 (got $status)" [ $status -eq 2 ]
  check "a full OUT: x11-24 is never right" bash -c "! grep -q 'x11-24: right\|x11-24 .* right ' '$work/full.log'"
  check "a full OUT: the leg is not judged, or the report not written, with the reason" \
    grep -q "x11-24: not judged: .*\|cannot write\|No space left" "$work/full.log"
fi
[ $fail -eq 0 ] && echo "matrix errors: as expected"
exit $fail
