#!/bin/bash
# What a user of tools/matrix.sh meets besides the legs, on the X11 leg
# x11-24 (no Windows build needed):
#
#   an option after OUT        exit 2 with the reason; no leg is run
#   a bad --runs, an --against that is no run, or OUT itself
#                              exit 2 with the reason; no leg is run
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
done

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
