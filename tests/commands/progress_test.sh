#!/bin/bash
# What the commands say during a long step (tools/progress.sh), on a step
# made up for it:
#
#   progress_test.sh WORK
#
# it says the step and its log when it starts; about every 10 s that it is
# still going; each line of a step begun, as the step writes it; and, when
# the step fails, its exit status and the last lines of its log, which keeps
# all of its output.  A step that ends well says nothing more.  A step
# waited for with progress_lines set has every line it writes shown as it
# comes after the prefix, the last one too without its line's end, and is
# still said to go on once it is silent.
set -u
work=$(realpath -m "$1")
project=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$work" && mkdir -p "$work" || exit 1
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

cat > "$work/command.sh" <<EOF2
#!/bin/bash
. "$project/tools/progress.sh"
step() {
  echo "step: making the first part"
  for i in \$(seq 30); do echo "line \$i"; done
  # Past the first "still" line, whenever the machine lets it come (bounded
  # at 60 s), so that the test does not race the 10 s tick.
  for i in \$(seq 600); do grep -q 'still making the thing' "$work/stderr.txt" && break; sleep 0.1; done
  echo "step: making the second part"
  echo "the last words"
  return 3
}
progress_steps="step: " progress_run "making the thing" "$work/thing.log" step
echo "status \$?" >&2
progress_run "making it quickly" "$work/quick.log" true
echo "status \$?" >&2
progress_every=2
talk() {
  echo "first"
  # Each line once the one before it was shown; then silent until it is
  # said to go on (bounded at 60 s).
  for i in \$(seq 600); do grep -q '^REV: first' "$work/stderr.txt" && break; sleep 0.1; done
  echo "  second, indented"
  for i in \$(seq 600); do grep -q 'still talking' "$work/stderr.txt" && break; sleep 0.1; done
  printf 'the end, no line end'
}
start_group talk > "$work/talk.log" 2>&1
progress_lines="REV: " progress_wait "talking" "\$group_pid" "$work/talk.log"
echo "status \$?" >&2
EOF2
# From /, so that the logs are named by their whole paths.
(cd / && bash "$work/command.sh" 2> "$work/stderr.txt")
said=$(cat "$work/stderr.txt")
expect() { grep -qxF -- "$1" "$work/stderr.txt" || fail "not said: $1"; }
expect "command.sh: making the thing (log: $work/thing.log)"
expect "command.sh: making the first part"
# The first tick about 10 s in: the seconds it says are the step's own, a
# second or so more on a loaded machine.
grep -qxE -- "command.sh: still making the thing \((1[0-9]) s\)" "$work/stderr.txt" ||
  fail "not said: command.sh: still making the thing (10 s, or a little more)"
expect "command.sh: making the second part"
expect "command.sh: making the thing failed (exit status 3); the last lines of $work/thing.log:"
expect "  the last words"
expect "status 3"
expect "command.sh: making it quickly (log: $work/quick.log)"
expect "status 0"
# The first part's lines are said before the wait, the second's after it.
[[ $said == *"first part"*"still making the thing"*"second part"* ]] || fail "out of order:"$'\n'"$said"
# The log holds everything; the terminal only the end of it.
[ "$(grep -c '^line ' "$work/thing.log")" = 30 ] || fail "the log does not hold every line"
grep -qx "  line 1" "$work/stderr.txt" && fail "the whole log was shown"
[ "$(grep -c "making it quickly" "$work/stderr.txt")" = 1 ] || fail "a step that ended well said more than its start"
# Every line of the talk, after its prefix, in order, the still between.
talked=$(grep -e '^REV: ' -e 'still talking' "$work/stderr.txt")
[[ $talked =~ ^REV:\ first$'\n'REV:\ \ \ second,\ indented$'\n'command.sh:\ still\ talking\ \([0-9]+\ s\)$'\n'REV:\ the\ end,\ no\ line\ end$ ]] ||
  fail "the talk was not shown line by line:"$'\n'"$talked"
((failed)) && { echo "$said" >&2; exit 1; }
echo "ok"
