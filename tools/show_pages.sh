#!/bin/bash
# Shows the pages of both test programs, one after the other.
#
#   tools/show_pages.sh [--library-source DIR] [--fault PATCH]... [FOLDER]
#
# With a display (DISPLAY set and answering), each program opens its window
# there, run from data/ so that it reads data/sheet.bmp; look at the page and
# press a key for the next one.  Without one, both run on a private virtual
# X server, the key is pressed for you, every cell is judged against the
# page the sheet should give, and each page is saved as PNG in FOLDER
# (default: pages/), together with a report and the verdict's results
# (results.json, doc/verdict.md).
#
# --library-source DIR builds the library from that source tree and the
# programs against it (tools/build_library.sh), and runs those; --fault
# PATCH applies a patch to a copy of the tree first (without
# --library-source, to Debian's source of the installed library).  The
# report names the library and the file each program loaded.
set -u
. "$(dirname "$0")/library_options.sh"
option() {
  case $1 in
    -h|--help) sed -n '2,/^set -u/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) library_option "$@" ;;
  esac
}
options_parse "$library_option_spec -h --help" 1 "$@" || exit 2
set -- "${arguments[@]}"
. "$(dirname "$0")/ensure_build.sh" x11-utils
programs=$build_dir verdict_library=()
if library_wanted; then
  library_programs || exit 2
  programs=$library_programs_dir
  verdict_library=(--programs "$programs"
                   --library-description "$(cat "$programs/library.txt")"
                   --library-file "$(cat "$programs/library.path")")
fi

if [ -n "${DISPLAY:-}" ] && timeout 5 xdpyinfo >/dev/null 2>&1; then
  cd "$project_dir/data" || exit 1
  [ -f "$programs/library.txt" ] && echo "library: $(cat "$programs/library.txt")"
  status=0
  for program in sysbuf_test membuf_test; do
    echo "$program: press a key in its window when you have seen the page"
    "$programs/$program" || status=$?
  done
  exit $status
fi

folder=${1:-pages}
echo "No display: running both programs on a private X server" >&2
. "$project_dir/tools/child_groups.sh"
run_group "$build_dir/verdict/verdict" --out "$folder" --results "$folder/results.json" "${verdict_library[@]}"
status=$?
# What was saved is what the verdict wrote: it writes results.json last, and
# only once every other file of the report is written (an earlier one is
# removed first).
if [ -s "$folder/results.json" ] && ((status <= 1)); then
  echo "pages saved in $folder; open $folder/report.html for the verdict" >&2
elif [ -s "$folder/results.json" ]; then
  echo "not every page could be judged (see above); the report is $folder/report.html" >&2
else
  echo "no report was saved in full (see above)" >&2
fi
exit $status
