# Sourced by the commands that start long runs (a build, the verdict tool,
# the matrix's legs): each such child runs in a process group of its own,
# and SIGINT, SIGTERM or SIGHUP to the command ends every group still
# running, with everything in it, then everything else the command started
# (below), before the command's own clean-up (its EXIT trap) runs and it
# exits with 128 + the signal (130, 143, 129).
#
#   start_group CMD [ARG...]   starts CMD (a program or a shell function) in
#                              the background in a group of its own; its pid,
#                              the group's id, in $group_pid
#   run_group CMD [ARG...]     the same, and waits for it: CMD's exit status
#   forget_group PID           the group has ended (start_group's caller
#                              says so once it has waited for it)
#   end_groups                 ends every group started (SIGTERM, then
#                              SIGKILL after 4 s), and waits for their ends;
#                              then end_marked
#   end_marked                 kills (SIGKILL) every process that carries
#                              the command's mark, again until none is left
#   remove_wine_prefix PREFIX  ends the prefix's wineserver and its Wine
#                              processes, then end_marked (unless
#                              end_groups has swept: the command is
#                              ending on a signal), then removes the
#                              prefix and the wineserver's folder
#   begin_clean_up, end_clean_up   the first and last words of the command's
#                              EXIT trap (below)
#   hold_point NAME            for the tests: holds the command at that
#                              point (below)
#
# They serve a command that runs with set -e as well.
#
# A group gets SIGTERM whatever the signal the command got: a program the
# shell starts in the background has SIGINT ignored.  A child that takes
# SIGTERM as its own interruption (the verdict tool, windows/verdict.sh)
# ends what it started in turn.  The bash of the command waits in `wait`,
# which a trapped signal interrupts at once (a command in the foreground
# would hold the trap back until it ends).
#
# Not everything a command starts stays in its groups, or in its session:
# `timeout` puts itself in a group of its own, and Wine's wineserver and its
# services (services.exe, winedevice.exe, plugplay.exe, explorer.exe,
# rundll32.exe, ...) each start a session of their own, their parent being
# process 1.  What they all keep is the environment.  So the command puts a
# mark into it, STARTED_BY_PID=START (its pid and its start time, which no
# later process shares), that every process it starts, and every one these
# start, carries; end_marked reads them in /proc/PID/environ.

# The mark.  Its value is the start time of the command's process, field 22
# of /proc/PID/stat (read after the command's name, which may hold spaces).
read -r child_groups_stat < "/proc/$$/stat"
read -ra child_groups_fields <<< "${child_groups_stat##*) }"
child_groups_mark="STARTED_BY_$$=${child_groups_fields[19]}"
export "${child_groups_mark?}"
unset child_groups_stat child_groups_fields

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
  if ((${#child_groups[@]})); then
    for g in "${child_groups[@]}"; do kill -TERM -- "-$g" 2>/dev/null; done
    for ((n = 0; n < 40; n++)); do
      groups_running "${child_groups[@]}" || break
      sleep 0.1
    done
    ((n < 40)) || for g in "${child_groups[@]}"; do kill -KILL -- "-$g" 2>/dev/null; done
  fi
  end_marked
  child_groups_swept=1
}

# marked_pids: the processes that carry the mark, one pid a line.  (grep
# runs without it, and no other program of the command meanwhile; the
# command's own shell and its subshells do not have it in
# /proc/PID/environ, which holds the environment they were started with; a
# process that has ended has no environment there.)
marked_pids() {
  local f
  for f in $(env -u "${child_groups_mark%%=*}" grep -lsxzF -- "$child_groups_mark" /proc/[0-9]*/environ); do
    f=${f#/proc/}
    echo "${f%/environ}"
  done
}

# A process being started may show no environment for a moment (while
# exec loads the program): the processes are taken as gone only once five
# looks in a row, over a quarter of a second, have found none.
end_marked() {
  local pids n quiet=0
  for ((n = 0; n < 100 && quiet < 5; n++)); do
    pids=$(marked_pids)
    if [[ -z $pids ]]; then
      quiet=$((quiet + 1))
    else
      quiet=0
      # shellcheck disable=SC2086
      kill -KILL $pids 2>/dev/null || :
    fi
    sleep 0.05
  done
}

# remove_wine_prefix PREFIX: the prefix's wineserver is found through the
# prefix (its file "wineserver" names the wineserver's folder in the
# temporary folder, wine-*, and in it server-DEV-INODE, the prefix's
# device and inode in hex), so it is ended while the prefix is still
# there: wineserver -k kills every Wine process connected to it.  Then
# whatever else of the command is still running (a Wine process on its way
# to the wineserver, one that started a wineserver of its own) goes, and
# only then the prefix and the wineserver's folder.  On a signal,
# end_groups has already swept away every marked process, the wineserver
# among them, and the command's clean-up that follows starts nothing
# that lives on: the second sweep (a quarter of a second and five looks
# through every process's environment, long on a loaded machine) is left
# out.
remove_wine_prefix() {
  local id
  id=$(stat -c '%D %i' "$1" 2>/dev/null) || id=
  if [[ -n $id ]]; then
    WINEPREFIX=$1 timeout 10 wineserver -k 2>/dev/null || :
    WINEPREFIX=$1 timeout 10 wineserver -w 2>/dev/null || :
  fi
  [[ -n ${child_groups_swept:-} ]] || end_marked
  rm -rf "$1"
  [[ -z $id ]] || rm -rf "${TMPDIR:-/tmp}"/wine-*/"server-${id% *}-$(printf %x "${id#* }")"
}

# hold_point NAME: the tests send their signal at each moment of a run
# (before and while the Wine prefix starts, in a build, while a program
# starts, ...), and none may be left to chance.  When TEST_HOLD_POINT is
# NAME, the command writes NAME into the file TEST_HOLD_FILE and waits
# there as long as that file is there.
hold_point() {
  [[ -n ${TEST_HOLD_FILE:-} && ${TEST_HOLD_POINT:-} == "$1" ]] || return 0
  echo "$1" > "$TEST_HOLD_FILE" || return 0
  while [[ -e $TEST_HOLD_FILE ]]; do sleep 0.1; done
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
