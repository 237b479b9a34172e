# Sourced by the commands that run the programs: the options that choose
# the library they run against, the same in every command (parsed by
# tools/options.sh).
#
#   --library-source DIR   a source tree of the library to build and use
#   --fix PATCH            a fix of the library (a patch file of any
#                          name) applied to (a copy of) that tree; given
#                          alone, to Debian's source of the installed
#                          library.  It must be a patch that changes a file
#                          of the tree.  A fix already in the system's
#                          series (tools/fixes/SYSTEM/series) is not
#                          applied twice.
#   --fault PATCH          the same for a deliberate fault, applied after
#                          the fixes
#   --as-released          the Windows library without the fixes of
#                          tools/fixes/windows/series, only the harness
#                          patch it needs to run under Wine (and any --fix
#                          or --fault given); the Linux library is never
#                          given those fixes unless named with --fix
#
#   library_option_spec          the options, for options_parse's SPEC
#   library_option NAME [VALUE]  stores one of them (from the command's
#                                option function); 1, saying why, for a
#                                patch that is no file, is empty or holds no
#                                change of a file
#   library_wanted               true when a library to build was asked for
#                                (--library-source, --fix or --fault; not
#                                --as-released alone, which changes only
#                                the Windows build)
#   library_build_options        the options as tools/build_library.sh and
#                                windows/build.sh take them, in the array
#                                library_build_args (--fix, --fault and
#                                --as-released; not --library-source)
#   library_source_tree          the tree to build: DIR, or Debian's source
#                                fetched into build/allegro-source
#   library_programs [SYSTEM]    builds (tools/build_library.sh, for linux
#                                or windows) and sets library_programs_dir to
#                                the folder of the programs built against it;
#                                the folder is held (a shared lock) until
#                                the command ends, so no pruning removes it
#   library_hold DIR             holds a programs folder of build_library.sh
#                                the same way
#   windows_programs BUILD_DIR   builds the Windows programs (windows/build.sh,
#                                in a process group of its own,
#                                tools/progress.sh) against the library the
#                                options chose, in BUILD_DIR, its output in a
#                                log named on stderr, and sets
#                                library_programs_dir and holds it the same
#                                way; 2, after the end of the log (which is
#                                kept), when it fails

. "$(dirname "${BASH_SOURCE[0]}")/options.sh"
. "$(dirname "${BASH_SOURCE[0]}")/progress.sh"
library_source= library_faults=() library_fixes=() library_as_released= library_programs_dir=
library_tools=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
library_option_spec="--library-source= --fix= --fault= --as-released"

# library_patch_problem OPTION FILE: says why FILE is no patch to give.
library_patch_problem() {
  [ -f "$2" ] || { options_error "$1 $2: no such patch file"; return 0; }
  [ -s "$2" ] || { options_error "$1 $2: the patch is empty"; return 0; }
  grep -q '^+++ ' "$2" ||
    { options_error "$1 $2: not a patch (no line starting '+++ ' names a file it changes)"; return 0; }
  return 1
}

library_option() {
  case $1 in
    --library-source) library_source=$2 ;;
    --fix) library_patch_problem "$1" "$2" && return 1
           library_fixes+=(--fix "$(realpath "$2")") ;;
    --fault) library_patch_problem "$1" "$2" && return 1
             library_faults+=(--fault "$(realpath "$2")") ;;
    --as-released) library_as_released=yes ;;
    *) return 1 ;;
  esac
}

library_wanted() { [ -n "$library_source" ] || [ ${#library_faults[@]} -gt 0 ] || [ ${#library_fixes[@]} -gt 0 ]; }

library_build_options() {
  library_build_args=("${library_fixes[@]}" "${library_faults[@]}")
  [ -z "$library_as_released" ] || library_build_args+=(--as-released)
}

library_source_tree() {
  if [ -n "$library_source" ]; then
    echo "$library_source"
  else
    bash "$library_tools/fetch_allegro_source.sh" "$library_tools/../build/allegro-source" 2>/dev/null ||
      { echo "$options_me: cannot fetch Debian's source of the library" >&2; return 2; }
  fi
}

library_hold() {
  local fd
  exec {fd}<"$1/lock" && flock -s "$fd" ||
    { echo "$options_me: cannot hold the build $1" >&2; return 2; }
}

library_programs() {
  local tree found
  tree=$(library_source_tree) || return 2
  library_build_options
  # build_library.sh says each of its steps on stderr; while one goes on,
  # that it still does.
  found=$(mktemp) || return 2
  start_group bash "$library_tools/build_library.sh" --system "${1:-linux}" "${library_build_args[@]}" "$tree" > "$found"
  progress_wait "building the library for ${1:-linux}" "$group_pid" ||
    { forget_group "$group_pid"; rm -f "$found"; return 2; }
  forget_group "$group_pid"
  library_programs_dir=$(cat "$found")
  rm -f "$found"
  library_hold "$library_programs_dir" || return 2
}

windows_programs() {
  library_build_options
  local args=("${library_build_args[@]}") build_dir_given=$1 before
  [ -z "$library_source" ] || args+=(--library-source "$library_source")
  mkdir -p "$build_dir_given" && build_log=$(mktemp "$build_dir_given/build.XXXXXX.log") || return 2
  # The build's log is kept when it fails, and named; the caller's own
  # clean-up (its EXIT trap) still runs after it.
  eval "set -- $(trap -p EXIT)"
  before=${3:-end_clean_up}
  trap 'begin_clean_up; [ -z "$build_log" ] || rm -f "$build_log"; '"$before" EXIT
  progress_steps="build.sh: " progress_run "building the library and the programs for Windows" "$build_log" \
    bash "$library_tools/../windows/build.sh" "${args[@]}" "$build_dir_given" || { build_log=; return 2; }
  library_programs_dir=$(sed -n 's/^build.sh: done: //p' "$build_log")
  rm -f "$build_log"
  [ -d "$library_programs_dir" ] || { echo "$options_me: the Windows build left no programs" >&2; return 2; }
  library_hold "$library_programs_dir"
}
