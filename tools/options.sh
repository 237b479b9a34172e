# Sourced: the one parser of the command lines of the project's commands, so
# that every option means the same and is refused the same way everywhere.
#
#   options_parse SPEC MAX "$@"
#
# SPEC names the options the command takes, separated by spaces: "--name="
# takes a value (given as "--name VALUE" or "--name=VALUE"), "--name" is a
# flag.  MAX is how many arguments (not options) it takes at most.  Each
# option is handed, in the order given, to the command's own function
#
#   option NAME [VALUE]
#
# which stores it; it returns non-zero, having said why on stderr, for a
# value it refuses.  The arguments are left in the array `arguments`.  "--"
# ends the options.  Returns 1, having said why on stderr (prefixed with the
# command's name), for: an option the command does not take, an option
# without its value, an empty value, an option after an argument, an empty
# argument, or more arguments than MAX; then, or when the command's option
# function refuses a value, one more line points to the command's --help.
# The commands then exit with 2.

options_me=$(basename "$0")

# options_usage: prints the command's own header, the comment from its
# second line to its first line of code, as its --help.
options_usage() { sed -n '2,/^[^#]/p' "$0" | sed '/^[^#]/d; s/^# \{0,1\}//'; }

options_error() { echo "$options_me: $*" >&2; return 1; }

# options_refuse WHY: a command line refused once parsed (a leg the table
# does not have, a folder that is no library tree), said as options_parse
# says its own refusals: WHY, then where --help is; returns 1.
options_refuse() { options_error "$@"; echo "$0 --help says what each option takes" >&2; return 1; }

# options_count OPTION VALUE MOST WHAT: true when VALUE is a whole number
# from 1 to MOST; else says "OPTION: a number of WHAT from 1 to MOST, not
# VALUE" and returns 1.
options_count() {
  [[ $2 =~ ^[0-9]{1,9}$ ]] && ((10#$2 >= 1 && 10#$2 <= $3)) && return 0
  options_error "$1: a number of $4 from 1 to $3, not $2"
}

options_parse() {
  options_parse_all "$@" && return 0
  echo "$0 --help says what each option takes" >&2
  return 1
}

options_parse_all() {
  local spec=" $1 " max=$2 name value
  shift 2
  arguments=()
  while [ $# -gt 0 ]; do
    case $1 in
      --) shift; break ;;
      -?*)
        if [ ${#arguments[@]} -gt 0 ]; then
          options_error "$1 comes after the argument ${arguments[0]}; options come first"; return 1
        fi
        name=${1%%=*}
        if [[ $spec == *" $name= "* ]]; then
          if [[ $1 == *=* ]]; then
            value=${1#*=}; shift
          elif [ $# -ge 2 ]; then
            value=$2; shift 2
          else
            options_error "$name needs a value"; return 1
          fi
          [ -n "$value" ] || { options_error "$name: the value is empty"; return 1; }
          option "$name" "$value" || return 1
        elif [[ $spec == *" $name "* && $1 != *=* ]]; then
          shift
          option "$name" || return 1
        else
          options_error "unknown option $1"; return 1
        fi ;;
      *) [ -n "$1" ] || { options_error "an empty argument"; return 1; }
         arguments+=("$1"); shift ;;
    esac
  done
  while [ $# -gt 0 ]; do
    [ -n "$1" ] || { options_error "an empty argument"; return 1; }
    arguments+=("$1"); shift
  done
  if [ ${#arguments[@]} -gt "$max" ]; then
    if [ "$max" -eq 0 ]; then options_error "takes no argument, not ${arguments[0]}"
    else options_error "too many arguments (at most $max): ${arguments[*]}"; fi
    return 1
  fi
}
