# Sourced by the shell tests that run the commands from a copy of the project.
#
#   copy_project FROM TO
#
# Copies the project's own files: those git tracks in a checkout; in a copy
# that is no checkout (a project copied in), every file but the build
# folder's.  TO is made.
copy_project() {
  local from=$1 to=$2
  mkdir -p "$to" || return 1
  if git -C "$from" rev-parse --show-toplevel >/dev/null 2>&1; then
    git -C "$from" ls-files -z | (cd "$from" && tar --null -T - -cf -) | tar -C "$to" -xf -
  else
    (cd "$from" && tar --exclude=./build -cf - .) | tar -C "$to" -xf -
  fi
}
