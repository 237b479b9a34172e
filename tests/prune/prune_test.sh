#!/bin/bash
# What build/ keeps (build/lib/run/build_prune, lib/run/prune.h), on a small
# tree of made-up builds and runs' folders, their ages set with touch -d and
# their locks held by this shell as a command holds them:
#
#   builds  the builds used last (by their stamp, else the folder) are kept
#           up to the limit, and in each its newest programs; of the rest,
#           each is removed unless its lock or one of its programs' is held
#           or the caller spares it; one line says what went and what stays
#   runs    a run's folder is listed for removal when its owner is gone (a
#           pid that is no process, or one started at another time), or it
#           has no owner and is older than the grace; never one whose owner
#           runs, nor a young one without an owner
#
#   prune_test.sh BUILD_PRUNE WORK
set -u
prune=$1 work=$2
rm -rf "$work" && mkdir -p "$work" && work=$(realpath "$work")
fail=0
check() {  # check WHAT CONDITION...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what" >&2; fail=1; fi
}

# --- builds -------------------------------------------------------------------
# name | stamp's age ("" none: the folder's own age) | its programs, each NAME:AGE | held (build, or a program's name)
root=$work/library
while IFS='|' read -r name age programs held; do
  b=$root/$name
  mkdir -p "$b/programs" && : > "$b/lock"
  head -c 20000 /dev/urandom > "$b/payload"
  for p in $programs; do
    mkdir -p "$b/programs/${p%%:*}" && : > "$b/programs/${p%%:*}/lock" && head -c 5000 /dev/urandom > "$b/programs/${p%%:*}/prog"
    touch -d "${p#*:} ago" "$b/programs/${p%%:*}"
  done
  if [ -n "$age" ]; then echo "key $b/programs/x" > "$b/stamp" && touch -d "$age ago" "$b/stamp"; fi
  touch -d "${age:-2 days} ago" "$b"
  case $held in
    build) exec {fd}<"$b/lock" && flock -x "$fd" ;;
    ?*) exec {fd}<"$b/programs/$held/lock" && flock -s "$fd" ;;
  esac
done <<ROWS
newest|1 minute|a:1minute b:1hour c:2hours|c
second|1 hour|a:1minute||
held|3 days|a:3days|build
program-held|4 days|a:4days b:4days|b
no-stamp||a:2days|
oldest|5 days|a:5days|
spared|6 days|a:6days|
ROWS
said=$("$prune" builds "$root" --keep 2 --keep-programs 1 --spare "$root/spared" --say test \
         --limit "at most 2" 2>&1 >/dev/null)
status=$?
echo "$said"
check "builds: exit 0" [ $status -eq 0 ]
left=$(cd "$root" && find . -mindepth 1 -maxdepth 3 -path '*/programs/*' -type d | sort | paste -sd' ')
check "builds: the 2 used last kept with their newest programs and the one held; the held, the spared kept; the rest gone ($left)" \
  [ "$left" = "./held/programs/a ./newest/programs/a ./newest/programs/c ./program-held/programs/a ./program-held/programs/b ./second/programs/a ./spared/programs/a" ]
check "builds: the oldest and the one without a stamp (2 days) removed whole" [ ! -e "$root/oldest" ] && [ ! -e "$root/no-stamp" ]
check "builds: one line, what went and what stays" \
  grep -qxE "test: $root: removed 2 builds and 1 older programs folder \([0-9]+ KB\), kept 5 \([0-9]+ KB; at most 2; 2 of them in use\)" <<< "$said"
said=$("$prune" builds "$root" --keep 2 --keep-programs 1 --spare "$root/spared" --say test --limit "at most 2" 2>&1)
check "builds: nothing more to remove: nothing said ($said)" [ -z "$said" ]
check "builds: a bad limit refused" bash -c '! "$1" builds "$2" --keep 0 --keep-programs 1 2>/dev/null' - "$prune" "$root"

# --- runs' folders ------------------------------------------------------------
runs=$work/legs
start_of() { sed 's/.*) //' "/proc/$1/stat" | cut -d' ' -f20; }
gone=$(bash -c 'echo $$')  # a process that has ended
# name | its owner file ("-" none) | its age | removed (yes/no)
while IFS='|' read -r name owner age removed; do
  mkdir -p "$runs/leg.$name" && head -c 3000 /dev/urandom > "$runs/leg.$name/file"
  [ "$owner" = - ] || echo "$owner" > "$runs/leg.$name/owner"
  touch -d "$age ago" "$runs/leg.$name"
  expected+=("$name|$removed")
done <<ROWS
running|$$ $(start_of $$)|2 hours|no
gone|$gone 12345|1 minute|yes
restarted|$$ 1|1 minute|yes
young|-|1 minute|no
left|-|1 hour|yes
ROWS
listed=$("$prune" runs "$runs" --grace 600 --say test 2> "$work/runs.err")
said=$(cat "$work/runs.err")
echo "$listed"; echo "$said"
for e in "${expected[@]}"; do
  name=${e%|*} removed=${e#*|}
  if [ "$removed" = yes ]; then
    check "runs: $name listed" grep -qxF "$runs/leg.$name" <<< "$listed"
  else
    check "runs: $name not listed" bash -c '! grep -qxF "$1" <<< "$2"' - "$runs/leg.$name" "$listed"
  fi
done
check "runs: one line" grep -qxE "test: $runs: removing 3 folders of runs that are gone \([0-9]+ KB\), kept 2 \([0-9]+ KB; 2 of them in use\)" <<< "$said"
[ $fail -eq 0 ] && echo "prune: as expected"
exit $fail
