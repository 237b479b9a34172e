#!/bin/bash
# Shows the pages of both test programs, one after the other.
#
#   tools/show_pages.sh [FOLDER]
#
# With a display (DISPLAY set and answering), each program opens its window
# there, run from data/ so that it reads data/sheet.bmp; look at the page and
# press a key for the next one.  Without one, both run on a private virtual
# X server, the key is pressed for you, every cell is judged against the
# page the sheet should give, and each page is saved as PNG in FOLDER
# (default: pages/), together with a report.
set -u
. "$(dirname "$0")/ensure_build.sh" x11-utils

if [ -n "${DISPLAY:-}" ] && timeout 5 xdpyinfo >/dev/null 2>&1; then
  cd "$project_dir/data" || exit 1
  status=0
  for program in sysbuf_test membuf_test; do
    echo "$program: press a key in its window when you have seen the page"
    "$build_dir/$program" || status=$?
  done
  exit $status
fi

folder=${1:-pages}
echo "No display: running both programs on a private X server" >&2
"$build_dir/verdict/verdict" --out "$folder"
status=$?
echo "pages saved in $folder; open $folder/report.html for the verdict" >&2
exit $status
