# Sourced by the commands that start long runs (a build, the verdict tool,
# the matrix's legs): each such child runs in a process group of its own,
# and SIGINT, SIGTERM or SIGHUP to the command ends every group still
# running, with everything in it, before the command's own clean-up (its
# EXIT trap) runs and it exits with 128 + the signal (130, 143, 129).
#
#   start_group CMD [ARG...]   starts CMD (a program or a shell function) in
#                              the background in a group of its own; its pid,
#                              the group's id, in $group_pid
#   run_group CMD [ARG...]     the same, and waits for it: CMD's exit status
#   forget_group PID           the group has ended (start_group's caller
#                              says so once it has waited for it)
#   end_groups                 ends every group started (SIGTERM, then
#                              SIGKILL after 4 s), and waits for their ends
#   begin_clean_up, end_clean_up   the first and last words of the command's
#                              EXIT trap (below)
#
# A group gets SIGTERM whatever the signal the command got: a program the
# shell starts in the background has SIGINT ignored.  A child that takes
# SIGTERM as its own interruption (the verdict tool, windows/verdict.sh)
# ends what it started in turn.  The bash of the command waits in `wait`,
# which a trapped signal interrupts at once (a command in the foreground
# would hold the trap back until it ends).

child_groups=()

start_group() {
  set -m
  "$@" &
  group_pid=$!
  set +m
  child_groups+=("$group_pid")
}

run_group() {
  local status
  start_group "$@"
  wait "$group_pid"
  status=$?
  forget_group "$group_pid"
  return $status
}

# forget_group PID: the group has ended; its number may be another's later.
forget_group() {
  local g kept=()
  for g in "${child_groups[@]}"; do [[ $g == "$1" ]] || kept+=("$g"); done
  child_groups=("${kept[@]}")
}

# groups_running PGID...: whether a process of one of these groups is still
# running (a zombie has ended).
groups_running() {
  ps -eo pgid=,stat= | awk -v groups=" $* " 'index(groups, " " $1 " ") && $2 !~ /^Z/ { found = 1 }
                                             END { exit !found }'
}

end_groups() {
  local g n
  ((${#child_groups[@]})) || return 0
  for g in "${child_groups[@]}"; do kill -TERM -- "-$g" 2>/dev/null; done
  for ((n = 0; n < 40; n++)); do
    groups_running "${child_groups[@]}" || return 0
    sleep 0.1
  done
  for g in "${child_groups[@]}"; do kill -KILL -- "-$g" 2>/dev/null; done
}

# A command's EXIT trap starts with begin_clean_up and ends with
# end_clean_up: a signal that comes during it does not cut it short, and
# the command then exits with the signal's status.
begin_clean_up() { cleaning_up=1; }
end_clean_up() { [[ -z ${held_status:-} ]] || exit "$held_status"; }

# ended_by_signal NUMBER NAME
ended_by_signal() {
  if [[ -n ${cleaning_up:-} ]]; then
    held_status=$((128 + $1))
    return
  fi
  trap '' INT TERM HUP
  echo "$(basename "$0"): ended by SIG$2; ending what it started" >&2
  end_groups
  exit $((128 + $1))
}
trap 'ended_by_signal 2 INT' INT
trap 'ended_by_signal 15 TERM' TERM
trap 'ended_by_signal 1 HUP' HUP
