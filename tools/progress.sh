# Sourced by the commands: the one way a command says what it is doing in a
# step that can take long, so that the terminal never goes silent.
#
#   progress_run WHAT LOG CMD [ARG...]
#
# says "COMMAND: WHAT (log: LOG)" on stderr, runs CMD (a program or a shell
# function) in a process group of its own (tools/child_groups.sh, so that a
# signal to the command ends it) with its output into LOG, says "COMMAND:
# still WHAT (N s)" about every 10 s while it runs, and when it fails shows
# the last 20 lines of LOG.  Returns CMD's exit status.  With
# progress_steps=PREFIX set, each line CMD writes into LOG starting with
# PREFIX (a step it begins, e.g. "build.sh: making the Wine prefix") is
# shown too, within a second, as "COMMAND: making the Wine prefix".
#
#   progress_wait WHAT PID [LOG]
#
# the same for a process already started in the background, whose output
# is its own: "still WHAT (N s)" about every 10 s until PID ends; returns
# its exit status.  With progress_lines=PREFIX set and a LOG, every line
# written into LOG is shown as it comes (within a second, the rest at the
# end), as "PREFIXLINE", and "still WHAT" only after 10 s without one.

[[ $(type -t start_group) == function ]] || . "$(dirname "${BASH_SOURCE[0]}")/child_groups.sh"
progress_me=$(basename "$0")
progress_every=10
progress_steps= progress_lines=

# progress_wait WHAT PID [LOG]
progress_wait() {
  local what=$1 pid=$2 log=${3:-} ticker ended status start=$SECONDS said=$SECONDS shown=0 lines n line
  while :; do
    start_group sleep 1
    ticker=$group_pid
    ended=
    wait -n -p ended "$pid" "$ticker"
    status=$?
    if [[ $ended == "$pid" ]]; then
      kill "$ticker" 2>/dev/null
      wait "$ticker" 2>/dev/null
      forget_group "$ticker"
    else
      forget_group "$ticker"
      # A pid that is no child any more (waited for elsewhere) has ended.
      kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null; status=$?; ended=$pid; }
    fi
    if [[ -n $progress_lines && -n $log ]]; then
      # Whole lines only while it runs; at its end, the rest.
      n=$(wc -l < "$log" 2>/dev/null) || n=$shown
      [[ $ended == "$pid" ]] && n='$'
      if [[ $n == '$' ]] || ((n > shown)); then
        while IFS= read -r line || [[ -n $line ]]; do printf '%s%s\n' "$progress_lines" "$line" >&2; done \
          < <(sed -n "$((shown + 1)),${n}p" "$log" 2>/dev/null)
        [[ $n == '$' ]] || { shown=$n said=$SECONDS; }
      fi
    elif [[ -n $progress_steps && -n $log ]]; then
      lines=$(grep -a "^$progress_steps" "$log" 2>/dev/null | tail -n +$((shown + 1)))
      if [[ -n $lines ]]; then
        while IFS= read -r line; do echo "$progress_me: ${line#"$progress_steps"}" >&2; ((shown++)); done <<< "$lines"
      fi
    fi
    [[ $ended == "$pid" ]] && return "$status"
    if ((SECONDS - said >= progress_every)); then
      echo "$progress_me: still $what ($((SECONDS - start)) s)" >&2
      said=$SECONDS
    fi
  done
}

progress_run() {
  local what=$1 log=$2 pid status
  shift 2
  echo "$progress_me: $what (log: ${log#"$PWD/"})" >&2
  start_group "$@" > "$log" 2>&1
  pid=$group_pid
  progress_wait "$what" "$pid" "$log"
  status=$?
  forget_group "$pid"
  if ((status != 0)); then
    echo "$progress_me: $what failed (exit status $status); the last lines of ${log#"$PWD/"}:" >&2
    tail -n 20 "$log" | sed 's/^/  /' >&2
  fi
  return "$status"
}
