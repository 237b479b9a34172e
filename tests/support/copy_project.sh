# Sourced by the shell tests that run the commands from a copy of the project.
#
#   copy_project FROM TO
#
# Copies the project's own files: those git tracks when FROM is the top of
# a checkout; in a copy that is none (a project copied in, also into a
# folder of another checkout), every file but the build folder's.  TO is
# made.
copy_project() {
  local from=$1 to=$2 top
  mkdir -p "$to" || return 1
  top=$(git -C "$from" rev-parse --show-toplevel 2>/dev/null)
  if [ -n "$top" ] && [ "$(realpath "$top")" = "$(realpath "$from")" ]; then
    git -C "$from" ls-files -z | (cd "$from" && tar --null -T - -cf -) | tar -C "$to" -xf -
  else
    (cd "$from" && tar --exclude=./build -cf - .) | tar -C "$to" -xf -
  fi
}
