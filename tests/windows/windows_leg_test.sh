#!/bin/bash
# The Windows leg, end to end: windows/verdict.sh builds both programs
# for Windows and judges their pages under Wine.
#
#   windows_leg_test.sh good|fault OUT VERDICT [DEPTH]
#
# VERDICT is the verdict tool as built; it gives the sheet's frames.  DEPTH
# (default 24) is the X server's, and so the Windows desktop's, depth; the
# pages are judged exactly in its pixel values.
#
# good:  the library as released; every cell of both pages must be right.
# fault: the library with its DirectDraw draw_sprite dropping the sprite's
#        offset in its parent.  That path is taken only when a video
#        sub-bitmap is drawn onto a system bitmap, so exactly sysbuf_test's
#        draw_sprite cells must differ, and among them only the frames whose
#        corner is not the sheet's own corner (ufo[0] sits at 0, 0, where the
#        offset is nothing); membuf_test must be right everywhere.
#
# The leg is run once and judged as it comes: a start that Wine hung is
# retried by windows/run.sh alone, and the verdict shows every retry.
set -u
leg=$1 out=$2 verdict=$3 depth=${4:-24}
project=$(cd "$(dirname "$0")/../.." && pwd)
log="$out.log"

case $leg in
  good) args=(--depth "$depth" "$out") ;;
  fault) args=(--fault --depth "$depth" "$out") ;;
  *) echo "usage: $0 good|fault OUT VERDICT [DEPTH]" >&2; exit 2 ;;
esac
bash "$project/windows/verdict.sh" "${args[@]}" >"$log" 2>&1
status=$?
cat "$log"

# "program region" for every region the verdict reports as differing.
differing=$(awk '
  /^(sysbuf_test|membuf_test): / { program = $1; sub(":", "", program); next }
  /^sysbuf_test against membuf_test:/ { program = ""; next }
  program != "" && / differs: / { print program, $1, $2 }' "$log" | sort)

expected=
want_status=0
if [ "$leg" = fault ]; then
  want_status=1
  # sysbuf_test's draw_sprite of every frame whose top left corner is not the
  # sheet's (the tool lists them as: name x y size).
  expected=$("$verdict" --frames | awk '$2 != 0 || $3 != 0 { print "sysbuf_test draw_sprite", $1 }' | sort)
  if [ -z "$expected" ]; then
    echo "FAIL: $verdict --frames listed no frame off the sheet's corner" >&2
    exit 1
  fi
fi

fail=0
if [ "$status" -ne "$want_status" ]; then
  echo "FAIL: the verdict's exit status is $status, not $want_status" >&2
  fail=1
fi
if [ "$differing" != "$expected" ]; then
  echo "FAIL: the cells reported as differing are not the expected ones" >&2
  diff <(echo "$expected") <(echo "$differing") | sed 's/^/  /' >&2
  fail=1
fi
for program in sysbuf_test membuf_test; do
  if ! grep -q "^$program: page after .* ms, status 0$" "$log"; then
    echo "FAIL: $program did not show its page and end with status 0 after the key" >&2
    fail=1
  fi
  [ -s "$out/$program-page.png" ] || { echo "FAIL: no $out/$program-page.png" >&2; fail=1; }
done
# Judged on the visual asked for, exactly.
for program in sysbuf_test membuf_test; do
  if ! awk -v p="$program" -v d="$depth" '
      $0 ~ "^" p ": " { inside = 1; next } /^[^ ]/ { inside = 0 }
      inside && $1 == "visual:" && $2 == "depth" && $3 == d { visual = 1 }
      inside && $1 == "compared:" && / bits, exact / { exact = 1 }
      END { exit !(visual && exact) }' "$log"; then
    echo "FAIL: $program was not judged exactly on a depth $depth visual" >&2
    fail=1
  fi
done
[ $fail -eq 0 ] && echo "windows leg ($leg, depth $depth): as expected"
exit $fail
