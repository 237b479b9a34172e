# Sourced by the commands that write a report into a folder (tools/matrix.sh,
# tools/history.sh, tools/show_pages.sh): the one rule of which folder they
# may write into.  A folder is taken when it is new, empty, or one the same
# command wrote before, which it marks with a file of its own (MARK:
# .matrix.lock, .history, .show_pages); any other is refused, so that
# no file of anyone else's is replaced or removed.
#
#   report_folder_refusal FOLDER MARK
#       prints why FOLDER is refused and returns 0; returns 1 when it may
#       be written into
#   report_folder_mark FOLDER MARK
#       makes FOLDER (when new) and its MARK, once nothing is refused
report_folder_refusal() {
  local folder=$1 mark=$2
  [ -e "$folder" ] || [ -L "$folder" ] || return 1
  [ -d "$folder" ] || { echo "$folder is not a folder"; return 0; }
  [ -n "$(ls -A "$folder" 2>/dev/null)" ] || return 1
  [ -e "$folder/$mark" ] && return 1
  echo "$folder holds files this command did not write (no $mark in it), which it would replace; give a new or empty folder"
  return 0
}
report_folder_mark() { mkdir -p "$1" && : >> "$1/$2"; }
