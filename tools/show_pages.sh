#!/bin/bash
# Shows the pages of both test programs, one after the other.
#
#   tools/show_pages.sh [--library-source DIR] [--fix PATCH]... [--fault PATCH]... [--press-keys] [FOLDER]
#
# With a display (DISPLAY set and answering), each program opens its window
# there; look at the page and press a key in its window for the next one.
# The page that was shown when you pressed it is judged, under whatever
# window manager the display has.  --press-keys presses them for you.
# Without a display, both run on a private virtual X server and the key is
# pressed for you.  Either way every cell is judged against the page the
# sheet should give, and each page is saved as PNG in FOLDER (default:
# pages/), together with a report naming the display it was judged on and
# the verdict's results (results.json, doc/verdict.md).  FOLDER is new,
# empty or one this command wrote (it leaves .show_pages in it); any other
# folder is refused (exit 2), so that no one else's files are replaced.
#
# --library-source DIR builds the library from that source tree and the
# programs against it (tools/build_library.sh), and runs those; --fix PATCH
# and --fault PATCH apply a fix or a fault to a copy of the tree first
# (without --library-source, to Debian's source of the installed library).
# The report names the library, its patches and the file each program
# loaded.
set -u
here=${0%/*}
[[ $here != "$0" ]] || here=.
. "$here/library_options.sh"
option() {
  case $1 in
    -h|--help) sed -n '2,/^set -u/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    --press-keys) keys=() ;;
    --as-released) options_error "--as-released is for the Windows library; the pages here are the Linux programs'"
                   return 1 ;;
    *) library_option "$@" ;;
  esac
}
keys=(--keys-by-person)
options_parse "$library_option_spec --press-keys -h --help" 1 "$@" || exit 2
set -- "${arguments[@]}"
folder=${1:-pages}
# FOLDER is the pages' own (its mark is .show_pages) or new: no report is
# written over files of anyone else's.
. "$here/report_folder.sh"
why=$(report_folder_refusal "$folder" .show_pages) && { options_refuse "FOLDER: $why"; exit 2; }
ensure_targets="verdict sysbuf_test membuf_test"
. "$here/ensure_build.sh" x11-utils
programs=$build_dir verdict_library=()
if library_wanted; then
  library_programs || exit 2
  programs=$library_programs_dir
  verdict_library=(--programs "$programs"
                   --library-description "$(cat "$programs/library.txt")"
                   --library-file "$(cat "$programs/library.path")")
fi

report_folder_mark "$folder" .show_pages || exit 2
on=()
if [ -n "${DISPLAY:-}" ] && timeout 5 xdpyinfo >/dev/null 2>&1; then
  on=(--display current "${keys[@]}")
  [ ${#keys[@]} -gt 0 ] && echo "On $DISPLAY: press a key in each program's window once you have seen its page" >&2
else
  echo "No display: running both programs on a private X server" >&2
fi
# tools/child_groups.sh came with the build's set-up (tools/progress.sh).
run_group "$build_dir/verdict/verdict" "${on[@]}" --out "$folder" --results "$folder/results.json" "${verdict_library[@]}"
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
