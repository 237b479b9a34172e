#!/bin/bash
# The commands' set-up on a machine that lacks every package, with stand-ins
# for apt-get and dpkg-query on PATH (nothing is installed for real):
#
#   setup_test.sh WORK
#
# lock:    the README's commands and the Windows leg and the matrix, started
#          side by side as root, each try to install; every apt-get call must
#          run alone (the stand-in records calls that overlap), apt's output
#          must go to the log and not to the terminal, and the failed
#          install must end each with "set-up failed", the log's last lines
#          and its path.
# no root: each command prints the one apt-get line for every package it
#          needs and exits 2.
set -u
work=$(realpath -m "$1")
project=$(cd "$(dirname "$0")/../.." && pwd)
. "$project/tools/packages.sh"
rm -rf "$work" && mkdir -p "$work/bin" || exit 1

# A copy of the project's sources, so that its build/apt.log is the test's.
copy=$work/project
. "$project/tests/support/copy_project.sh"
copy_project "$project" "$copy"
[ -x "$copy/tests/run_all.sh" ] || { echo "FAIL: could not copy the project to $copy" >&2; exit 1; }

# apt-get: one call at a time is a folder made at its start; a call that
# finds it there overlaps another.  It says what apt would, then fails the
# install (so that each command stops at its set-up).
cat > "$work/bin/apt-get" <<STANDIN
#!/bin/bash
echo "\$\$ \$*" >> "$work/calls"
mkdir "$work/busy" 2>/dev/null || echo "\$\$ \$* overlaps another call" >> "$work/overlaps"
echo "Reading package lists... (the stand-in's own output)"
sleep 0.4
rmdir "$work/busy" 2>/dev/null
[ "\$1" = update ] && exit 0
echo "E: Unable to locate package (the stand-in's last line)"
exit 100
STANDIN
# dpkg-query: nothing is installed.
printf '#!/bin/sh\nexit 1\n' > "$work/bin/dpkg-query"
# dpkg: an amd64 machine without a second architecture until one is added
# (the call is recorded like apt-get's).
cat > "$work/bin/dpkg" <<STANDIN
#!/bin/bash
case \$1 in
  --print-architecture) echo amd64 ;;
  --print-foreign-architectures) cat "$work/architectures" 2>/dev/null ;;
  --add-architecture)
    echo "\$\$ dpkg \$*" >> "$work/calls"
    mkdir "$work/busy" 2>/dev/null || echo "\$\$ dpkg \$* overlaps another call" >> "$work/overlaps"
    echo "\$2" >> "$work/architectures"
    rmdir "$work/busy" 2>/dev/null ;;
  *) exit 2 ;;
esac
STANDIN
chmod +x "$work/bin/apt-get" "$work/bin/dpkg-query" "$work/bin/dpkg"

fail=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what" >&2; fail=1; fi
}

# name | the command, from the copy | the lists it needs | its status when the set-up fails
commands="show|tools/show_pages.sh|base|1
suite|tests/run_all.sh|base tests windows|1
windows|windows/verdict.sh|base windows|2
matrix|tools/matrix.sh|base windows|2"

# --- no root: the one line to run -------------------------------------------
printf '#!/bin/sh\n[ "$1" = -u ] && echo 1000 && exit 0\nexec /usr/bin/id "$@"\n' > "$work/bin/id"
chmod +x "$work/bin/id"
while IFS='|' read -r name command lists failed; do
  (cd "$copy" && env -u DISPLAY PATH="$work/bin:$PATH" $command) > "$work/$name.nonroot" 2>&1 < /dev/null
  status=$?
  check "$name, not root: exit status 2 (got $status)" [ $status -eq 2 ]
  line=$(grep '^  sudo apt-get install ' "$work/$name.nonroot")
  check "$name, not root: one apt-get line" [ "$(grep -c 'apt-get install' "$work/$name.nonroot")" -eq 1 ]
  missing=()
  for p in $(missing_packages $lists); do [[ " $line " == *" $p "* ]] || missing+=("$p"); done
  check "$name, not root: the line names every package of $lists (not: ${missing[*]:-})" [ ${#missing[@]} -eq 0 ]
  check "$name, not root: no apt-get called" [ ! -e "$work/calls" ]
  # wine32:i386 is in the Windows list: the architecture comes first.
  if [[ " $lists " == *" windows "* ]]; then
    next=$(grep -A1 -x '  sudo dpkg --add-architecture i386 && sudo apt-get update' "$work/$name.nonroot" | sed -n 2p)
    check "$name, not root: the line that adds the i386 architecture comes first" \
      grep -q '^  sudo apt-get install ' <<< "$next"
  else
    check "$name, not root: no architecture to add" [ "$(grep -c 'add-architecture' "$work/$name.nonroot")" -eq 0 ]
  fi
done <<< "$commands"
rm -f "$work/bin/id"

# --- root: side by side, one apt-get at a time ------------------------------
# Not root, id says root: the commands install (through the stand-ins).
if [ "$(id -u)" -ne 0 ]; then
  printf '#!/bin/sh\n[ "$1" = -u ] && echo 0 && exit 0\nexec /usr/bin/id "$@"\n' > "$work/bin/id"
  chmod +x "$work/bin/id"
fi
pids=()
while IFS='|' read -r name command lists failed; do
  (cd "$copy" && exec env -u DISPLAY PATH="$work/bin:$PATH" $command) > "$work/$name.out" 2>&1 < /dev/null &
  pids+=($!)
done <<< "$commands"
i=0
while IFS='|' read -r name command lists failed; do
  wait "${pids[$i]}"
  status=$?
  i=$((i + 1))
  out=$work/$name.out
  sed "s/^/  $name: /" "$out"
  check "$name: exit status $failed after the failed install (got $status)" [ $status -eq "$failed" ]
  check "$name: says set-up failed" grep -q '^set-up failed$' "$out"
  check "$name: one line for the install, naming the log" \
    grep -qE '^installing [0-9]+ packages: .* \(log: build/apt\.log\)$' "$out"
  check "$name: shows the log's last lines and its path" \
    grep -q "apt-get install failed; the last lines of $copy/build/apt.log:" "$out"
  check "$name: the log's last line is among them" grep -q "^  E: Unable to locate package (the stand-in's last line)" "$out"
  check "$name: apt's own output stays in the log (only the indented last lines show)" \
    [ "$(grep -c "^Reading package lists" "$out")" -eq 0 ]
done <<< "$commands"
calls=$(grep -c ' install ' "$work/calls" 2>/dev/null)
check "every command called apt-get install ($calls calls)" [ "${calls:-0}" -eq 4 ]
added=$(grep -c ' dpkg --add-architecture i386$' "$work/calls" 2>/dev/null)
check "the i386 architecture added once, for the Windows leg's wine32:i386 ($added calls)" [ "${added:-0}" -eq 1 ]
check "no two apt-get calls overlapped: $(cat "$work/overlaps" 2>/dev/null | tr '\n' ';')" [ ! -s "$work/overlaps" ]
[ $fail -eq 0 ] && echo "set-up: as expected"
exit $fail
