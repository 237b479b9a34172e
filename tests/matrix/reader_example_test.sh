#!/bin/bash
# The reader of a run that doc/verdict.md shows in Python, run as a
# newcomer would copy it: on a matrix's OUT (GOOD, matrix_good_x11-24's) and
# on one of its legs' results.json.  It must print, per leg and run, the
# state matrix.json gives and the regions that differ in the leg's results.
#
#   reader_example_test.sh OUT GOOD
set -u
out=$1 good=$2
project=$(cd "$(dirname "$0")/../.." && pwd)
fail=0
mkdir -p "$out"
[ -s "$good/matrix.json" ] || { echo "FAIL: no run in $good (run matrix_good_x11-24 first)" >&2; exit 1; }
# The first ```python block of the page, as it stands.
awk '/^```python$/ { inside = 1; next } /^```$/ && inside { exit } inside' "$project/doc/verdict.md" > "$out/read_run.py"
[ -s "$out/read_run.py" ] || { echo "FAIL: doc/verdict.md shows no Python reader" >&2; exit 1; }
lines=$(grep -c . "$out/read_run.py")
((lines <= 25)) || { echo "FAIL: the reader is $lines lines, more than a newcomer's 20 or so" >&2; fail=1; }

python3 "$out/read_run.py" "$good" > "$out/matrix.txt" 2> "$out/matrix.err" ||
  { cat "$out/matrix.err"; echo "FAIL: the reader fails on a matrix's OUT" >&2; exit 1; }
want=$(jq -r '.legs[] | .leg as $l | .runs | to_entries[] |
              "\($l) \(.key + 1) \(.value.state) \([.value.results.programs[] | .name as $p | .regions[] |
                select(.state == "differs") | "\($p) \(.region)"] | if length == 0 then "-" else join(", ") end)"' \
            "$good/matrix.json")
[[ $(cat "$out/matrix.txt") == "$want" ]] ||
  { printf 'FAIL: on the matrix it printed\n%s\nnot\n%s\n' "$(cat "$out/matrix.txt")" "$want" >&2; fail=1; }

leg=$(jq -r '.legs[0].leg' "$good/matrix.json")
python3 "$out/read_run.py" "$good/$leg/results.json" > "$out/verdict.txt" 2> "$out/verdict.err" ||
  { cat "$out/verdict.err"; echo "FAIL: the reader fails on a verdict's results" >&2; exit 1; }
want=$(jq -r '.programs[] | .name as $p | "verdict 1 \(.state) \([.regions[] | select(.state == "differs") |
              "\($p) \(.region)"] | if length == 0 then "-" else join(", ") end)"' "$good/$leg/results.json")
[[ $(cat "$out/verdict.txt") == "$want" ]] ||
  { printf 'FAIL: on the results it printed\n%s\nnot\n%s\n' "$(cat "$out/verdict.txt")" "$want" >&2; fail=1; }
[ $fail -eq 0 ] && echo "the reader of doc/verdict.md reads a matrix and a verdict as their files say"
exit $fail
