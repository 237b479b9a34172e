# Sourced by the commands that run the programs: the options that choose
# the library they run against, spelled the same everywhere.
#
#   --library-source DIR   a source tree of the library to build and use
#   --fault PATCH          a patch applied to (a copy of) that tree; given
#                          alone, to Debian's source of the installed library
#
#   parse_library_options "$@"   sets library_source, library_faults (an
#                                array) and library_args (the other
#                                arguments); 1, saying why, on a bad option
#   library_wanted               true when either option was given
#   library_source_tree          the tree to build: DIR, or Debian's source
#                                fetched into build/allegro-source
#   library_programs             builds (tools/build_library.sh) and prints
#                                the folder of the programs built against it
#                                (in $LIBRARY_BUILD_ROOT, or build/library)

library_source= library_faults=() library_args=()
library_tools=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

parse_library_options() {
  while [ $# -gt 0 ]; do
    case $1 in
      --library-source|--fault)
        if [ $# -lt 2 ]; then echo "$(basename "$0"): $1 needs a value" >&2; return 1; fi
        if [ "$1" = --fault ]; then library_faults+=(--fault "$2"); else library_source=$2; fi
        shift 2 ;;
      --library-source=*) library_source=${1#*=}; shift ;;
      --fault=*) library_faults+=(--fault "${1#*=}"); shift ;;
      *) library_args+=("$1"); shift ;;
    esac
  done
}

library_wanted() { [ -n "$library_source" ] || [ ${#library_faults[@]} -gt 0 ]; }

library_source_tree() {
  if [ -n "$library_source" ]; then
    echo "$library_source"
  else
    bash "$library_tools/fetch_allegro_source.sh" "$library_tools/../build/allegro-source" 2>/dev/null ||
      { echo "$(basename "$0"): cannot fetch Debian's source of the library" >&2; return 2; }
  fi
}

library_programs() {
  local tree
  tree=$(library_source_tree) || return 2
  bash "$library_tools/build_library.sh" "${library_faults[@]}" "$tree"
}
