#!/bin/bash
# What changed between two runs: the regressions, fixes and changes of every
# leg, program and region.
#
#   tools/compare.sh OLD NEW [OUT]
#
# OLD and NEW are each a matrix's OUT (tools/matrix.sh) or a verdict's OUT
# (tools/show_pages.sh's folder, or its results file).  Each leg, program
# and region is one of (the rules: verdict/matrix/compare.h):
#   regression  right in OLD, differs or not judged in NEW
#   fix         differs or not judged in OLD, right in NEW
#   change      not right in either, with other pixels or colours (or
#               differs in one and not judged in the other)
#   unchanged   anything else
#   new, gone   of a leg in NEW only, in OLD only
# A results file missing, cut short or unreadable is never taken as right:
# its regions are not judged.  OUT (default compare-report/) receives
# compare.tsv (leg, program, region, old state, new state, kind; a "#" line
# names the columns), compare.txt (printed too), compare.json and
# compare.html (regressions first, each linking both runs' reports and
# showing both cells' pictures side by side; the unchanged regions folded
# into one line).
#
# Exit status: 1 with any regression, 0 otherwise; 2 when OLD or NEW cannot
# be read (neither a matrix's nor a verdict's, or its results cut short), a
# file cannot be written, or a bad command line.
set -u
. "$(dirname "$0")/options.sh"
option() {
  case $1 in
    -h|--help) sed -n '2,/^set -u/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
  esac
}
options_parse "-h --help" 3 "$@" || exit 2
set -- "${arguments[@]}"
[ $# -ge 2 ] || { options_error "give OLD and NEW (and OUT)"; exit 2; }
sides=("$1" "$2" "${3:-compare-report}")
set --
ensure_targets="compare_report" ensure_failure_status=2
. "$(dirname "$0")/ensure_build.sh"
"$build_dir/verdict/matrix/compare_report" --legs "$project_dir/tools/matrix/legs.tsv" "${sides[@]}"
