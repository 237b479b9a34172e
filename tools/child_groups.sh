# Sourced by the commands that start long runs (a build, the verdict tool,
# the matrix's legs): each such child runs in a process group of its own,
# and SIGINT, SIGTERM or SIGHUP to the command ends every group still
# running, with everything in it, then everything else the command started
# (below), before the command's own clean-up (its EXIT trap) runs and it
# exits with 128 + the signal (130, 143, 129).  The ending and the sweep are
# the project's program build/lib/run/child_group (lib/run/child_group_main.cpp),
# on the code the verdict tool ends its own children with (lib/run/process.h):
# here the shell keeps the groups and the traps, the program does the rest.
#
#   start_group CMD [ARG...]   starts CMD (a program or a shell function) in
#                              the background in a group of its own; its pid,
#                              the group's id, in $group_pid
#   run_group CMD [ARG...]     the same, and waits for it: CMD's exit status
#   forget_group PID           the group has ended (start_group's caller
#                              says so once it has waited for it)
#   child_groups               the groups started and not forgotten (a
#                              command that makes a group itself, with set
#                              -m, adds its pid)
#   end_groups                 ends every group started (SIGTERM, then
#                              SIGKILL after the grace, end_grace_ms of
#                              lib/run/process.h: 4 s), and waits for their
#                              ends; then end_marked
#   end_marked                 kills (SIGKILL) every process that carries
#                              the command's mark, again until none is left
#   remove_wine_prefix PREFIX [own]
#                              ends the prefix's wineserver and its Wine
#                              processes, then end_marked (unless
#                              end_groups has swept: the command is
#                              ending on a signal), then removes the
#                              prefix and the wineserver's folder; own:
#                              every Wine process of the prefix was
#                              started by the command (and so carries its
#                              mark), and the server is killed outright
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
# start, carries; end_marked finds them in /proc/PID/environ.  The command's
# own shell and its subshells do not have the mark there, which holds the
# environment they were started with.
#
# The program is built with the project, and first of all in a tree that
# does not have it yet (tools/ensure_build.sh).  Until then the command has
# no mark, and a signal ends the command alone, saying so.

child_group=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/lib/run/child_group
child_groups=()
child_groups_mark=

# child_groups_begin: the mark into the command's environment, once the
# program is there to make it (again by ensure_build.sh, once it has built
# the program).
child_groups_begin() {
  [[ -z $child_groups_mark && -x $child_group ]] || return 0
  child_groups_mark=$("$child_group" mark $$) || { child_groups_mark=; return 0; }
  export "${child_groups_mark?}"
}
child_groups_begin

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

# child_groups_end SUBCOMMAND [PGID...]: child_group's end or sweep, with
# the mark.  Without the program (and so without a mark) there is nothing
# marked to sweep, and the groups are left, saying so.
child_groups_end() {
  child_groups_begin
  if [[ -n $child_groups_mark ]]; then
    "$child_group" "$1" "$child_groups_mark" "${@:2}"
  elif (($# > 1)); then
    echo "$(basename "$0"): $child_group is not built: the process groups ${*:2} are not ended" >&2
  fi
}

end_groups() {
  child_groups_end end "${child_groups[@]}"
  child_groups_swept=1
}

end_marked() { child_groups_end sweep; }

# remove_wine_prefix PREFIX [own]: the prefix's wineserver is found through
# the prefix (its file "wineserver" names the wineserver's folder in the
# temporary folder, wine-*, and in it server-DEV-INODE, the prefix's
# device and inode in hex), so it is ended while the prefix is still
# there: wineserver -k kills every Wine process connected to it, and then
# saves the registry and ends the server, which its -k waits for (0.75 s
# on a quiet machine, for files removed right after).  A prefix that is
# the command's own (own), whose every Wine process carries the command's
# mark, has its server killed at once instead (wineserver -k9: nothing
# saved, the clients left to the sweep that follows).  Then whatever else
# of the command is still running (a Wine process on its way to the
# wineserver, one that started a wineserver of its own, every client of a
# server killed at once) goes, and only then the prefix and the
# wineserver's folder.  Without the mark (child_group not built) there is
# no sweep, and the server ends its clients itself.  On a signal,
# end_groups has already swept away every marked process, the wineserver
# among them, and the command's clean-up that follows starts nothing that
# lives on: neither wineserver -k nor the second sweep is needed, and each
# process started costs on a loaded machine.
remove_wine_prefix() {
  local id
  id=$(stat -c '%D %i' "$1" 2>/dev/null) || id=
  # Swept at a signal, the wineserver has gone with the rest: nothing is
  # left to end, and every process started costs on a loaded machine.
  if [[ -n $id && -z ${child_groups_swept:-} ]]; then
    child_groups_begin
    if [[ ${2:-} == own && -n $child_groups_mark ]]; then
      WINEPREFIX=$1 timeout 10 wineserver -k9 2>/dev/null || :
    else
      WINEPREFIX=$1 timeout 10 wineserver -k 2>/dev/null || :
      WINEPREFIX=$1 timeout 10 wineserver -w 2>/dev/null || :
    fi
  fi
  [[ -n ${child_groups_swept:-} ]] || end_marked
  rm -rf "$1"
  [[ -z $id ]] || remove_wine_server_folder "$id"
}

# remove_wine_server_folder "DEVICE INODE": the folder of a prefix's
# wineserver (stat -c '%D %i' of the prefix) in the temporary folder, once
# that server has gone; it leaves its lock file behind when it ends.
remove_wine_server_folder() {
  rm -rf "${TMPDIR:-/tmp}"/wine-*/"server-${1% *}-$(printf %x "${1#* }")"
}

# hold_point NAME: the tests send their signal at each moment of a run
# (before and while the Wine prefix starts, in a build, while a program
# starts, ...), and none may be left to chance.  When TEST_HOLD_POINT is
# NAME, the command writes NAME into the file TEST_HOLD_FILE and waits
# there as long as that file is there (child_group hold, in the background:
# the signal's trap runs at once).  At any other point nothing is started.
hold_point() {
  [[ -n ${TEST_HOLD_FILE:-} && ${TEST_HOLD_POINT:-} == "$1" ]] || return 0
  "$child_group" hold "$1" &
  wait $!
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
  echo "${0##*/}: ended by SIG$2; ending what it started" >&2
  end_groups
  exit $((128 + $1))
}
trap 'ended_by_signal 2 INT' INT
trap 'ended_by_signal 15 TERM' TERM
trap 'ended_by_signal 1 HUP' HUP
