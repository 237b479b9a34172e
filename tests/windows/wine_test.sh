#!/bin/bash
# What windows/wine.sh chooses, with stand-ins (nothing of Wine runs):
#
# loader: the Wine loader for a program's machine type, read from the PE
#         headers of small files made here: the 64-bit one for x86-64, the
#         32-bit one for i386, none for another machine or a file without
#         a PE header, or when that loader is missing.
# prefix: the prefix is made again whenever the Wine it was made with
#         changes, and run.sh refuses one made with another Wine.  Stand-ins
#         on PATH for dpkg-query (the Wine packages installed:
#         WORK/installed) and for wine and wineserver (wineboot records
#         each make); the loaders are files in WORK (WINELOADER), so that
#         one can be removed.  A prefix is copied from another build
#         folder's (WINDOWS_PREFIX_FROM) only when that one is current.
# 64-bit alone: where Debian's 32-bit loader (a stand-in in WORK/debian)
#         cannot be executed (Exec format error), and only then, Wine is
#         its 64-bit loader alone (a copy in a tree of its own, made again
#         when Debian's changes), for the prefix and every program; a
#         prefix made one way is not current the other way; a 32-bit
#         program is refused with the reason.
#
#   wine_test.sh WORK
set -u
work=$(realpath -m "$1")
repo=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$work" && mkdir -p "$work/bin" "$work/loaders" || exit 1
cat > "$work/bin/dpkg-query" <<STANDIN
#!/bin/sh
sed 's/^/ii  /' "$work/installed"
STANDIN
cat > "$work/bin/wine" <<STANDIN
#!/bin/sh
[ "\$1" = wineboot ] || exit 1
echo made >> "$work/makes"
[ -e "$work/wineboot-fails" ] && exit 1
mkdir -p "\$WINEPREFIX/drive_c" && echo registry > "\$WINEPREFIX/system.reg"
STANDIN
printf '#!/bin/sh\nexit 0\n' > "$work/bin/wineserver"
printf '#!/bin/sh\nexit 0\n' | tee "$work/loaders/wine" > "$work/loaders/wine64"
chmod +x "$work/bin"/* "$work/loaders"/*
export PATH=$work/bin:$PATH WINELOADER=$work/loaders/wine64
. "$repo/tools/child_groups.sh"
. "$repo/windows/wine.sh"
printf '%s\n' "libwine:amd64 8.0~repack-4" "wine 8.0~repack-4" "wine64 8.0~repack-4" > "$work/installed"

fail=0

# --- loader -----------------------------------------------------------------
# pe FILE MACHINE: a file with a DOS header pointing at a PE header for that
# machine (two bytes, little-endian, as octal escapes).
pe() {
  { printf 'MZ'; head -c 58 /dev/zero; printf '\100\000\000\000PE\000\000'; printf "$2"; head -c 64 /dev/zero; } > "$1"
}
pe "$work/x86-64.exe" '\144\206'   # 0x8664
pe "$work/i386.exe" '\114\001'     # 0x014c
pe "$work/arm64.exe" '\144\252'    # 0xaa64
echo "not a program" > "$work/text.exe"
# name | WINELOADER (- unset) | the file | =the loader printed, or !a part
# of the reason it gives for none
loader_cases="x86-64 program|$work/loaders/wine64|x86-64.exe|=$work/loaders/wine64
i386 program|$work/loaders/wine64|i386.exe|=$work/loaders/wine
x86-64, WINELOADER naming the 32-bit loader|$work/loaders/wine|x86-64.exe|=$work/loaders/wine64
x86-64, Debian's loaders|-|x86-64.exe|=/usr/lib/wine/wine64
ARM64 program|$work/loaders/wine64|arm64.exe|!machine type 0xaa64
no PE header|$work/loaders/wine64|text.exe|!not a Windows program
i386 without the 32-bit loader|$work/nowhere/wine64|i386.exe|!$work/nowhere/wine is missing (Debian package wine32:i386)"
while IFS='|' read -r name loader file want; do
  got=$( [ "$loader" = - ] && unset WINELOADER || export WINELOADER=$loader
         wine_loader "$work/$file" 2>&1 && echo "status 0" || echo "status 1")
  case $want in
    =*) ok=$([[ $got == "${want#=}"$'\n'"status 0" ]] && echo yes) ;;
    *) ok=$([[ $got == *"${want#!}"*"status 1" ]] && echo yes) ;;
  esac
  if [ -n "$ok" ]; then echo "ok: loader, $name: ${got%$'\n'*}"
  else echo "FAIL: loader, $name: \"$got\", expected ${want:0:1} \"${want:1}\"" >&2; fail=1; fi
done <<< "$loader_cases"

# --- prefix -----------------------------------------------------------------
prefix=$work/wineprefix
makes() { [ -f "$work/makes" ] && wc -l < "$work/makes" || echo 0; }

# name | what changes before the prefix is asked for | made again (yes/no)
cases="no prefix yet|:|yes
the same Wine|:|no
wine32:i386 installed beside wine64|echo 'wine32:i386 8.0~repack-4' >> $work/installed|yes
the same Wine again|:|no
a package's version changed|sed -i 's/^wine64 .*/wine64 8.0.1~repack-1/' $work/installed|yes
a prefix of an earlier build, without the record of its Wine|rm $prefix/wine-installation.txt|yes
the 32-bit loader removed|rm $work/loaders/wine|yes
the Wine of the prefix's record|:|no"
while IFS='|' read -r name change again; do
  ok=yes
  eval "$change"
  [ -d "$prefix" ] && echo kept > "$prefix/kept"
  before=$(makes)
  if ! wine_prefix_make "$prefix" "$work/wineboot.log"; then
    echo "FAIL: $name: wine_prefix_make failed" >&2; fail=1; continue
  fi
  made=no
  (( $(makes) > before )) && made=yes
  [ "$made" = "$again" ] || { echo "FAIL: $name: made again: $made, expected $again" >&2; ok=; }
  [ "$made" = no ] || [ ! -e "$prefix/kept" ] ||
    { echo "FAIL: $name: made again over what the old prefix held" >&2; ok=; }
  wine_prefix_current "$prefix" || { echo "FAIL: $name: the prefix is not current after it" >&2; ok=; }
  if [ -n "$ok" ]; then echo "ok: prefix, $name: made again: $made"; else fail=1; fi
done <<< "$cases"

# A make that fails leaves no prefix, and says so.
echo 'wine 9.0~repack-1' >> "$work/installed"
touch "$work/wineboot-fails"
if wine_prefix_make "$prefix" "$work/wineboot.log"; then
  echo "FAIL: a wineboot that fails: wine_prefix_make succeeded" >&2; fail=1
elif [ -e "$prefix" ]; then
  echo "FAIL: a wineboot that fails left $prefix" >&2; fail=1
else
  echo "ok: a wineboot that fails leaves no prefix"
fi
rm "$work/wineboot-fails"

# run.sh refuses a prefix made with another Wine, before it starts anything.
wine_prefix_make "$prefix" "$work/wineboot.log" || { echo "FAIL: no prefix for run.sh's case" >&2; exit 1; }
sed -i '/^wine64 /d' "$work/installed"
: > "$work/program.exe"
before=$(makes)
DISPLAY=:0 WINDOWS_RUN_PREFIX=$prefix bash "$repo/windows/run.sh" "$work/program.exe" > "$work/run.out" 2>&1
status=$?
if [ $status -ne 2 ] || ! grep -q "^run.sh: the Wine prefix at $prefix was made with another Wine installation" "$work/run.out"; then
  echo "FAIL: run.sh on a prefix of another Wine: status $status, not 2 with the reason:" >&2
  sed 's/^/  | /' "$work/run.out" >&2
  fail=1
else
  echo "ok: run.sh refuses a prefix made with another Wine"
fi
# A prefix taken from another build folder (WINDOWS_PREFIX_FROM): copied
# when that folder's prefix is current, its registry a copy of its own and
# the rest hard links; made with wineboot when it is of another Wine, or
# when the folder is the prefix's own (which must not wait for its own
# lock).
# name | the other folder's prefix | WINDOWS_PREFIX_FROM | copied (yes/no)
seed=$work/seed
printf '%s\n' "wine 8.0~repack-4" "wine64 8.0~repack-4" > "$work/installed"
from_cases="the other folder's prefix is current|current|$seed|yes
the other folder's prefix is of another Wine|stale|$seed|no
the other folder has no prefix|none|$seed|no
the folder is the prefix's own|current|$work/own|no"
while IFS='|' read -r name state from copied; do
  rm -rf "$seed" "$work/own" && mkdir -p "$seed" "$work/own" || exit 1
  if [ "$state" != none ]; then
    wine_prefix_make "$seed/wineprefix" "$work/seed.log" && echo "a drive" > "$seed/wineprefix/drive.txt" || exit 1
    [ "$state" = current ] || echo "wine 7.0~repack-1" > "$seed/wineprefix/wine-installation.txt"
  fi
  # The folder's own lock held, as build.sh holds it while it makes one.
  exec 7> "$work/own/.lock" && flock 7 || exit 1
  before=$(makes)
  WINDOWS_PREFIX_FROM=$from timeout 20 bash -c '. "$1/tools/child_groups.sh"; . "$1/windows/wine.sh"
                                                wine_prefix_make "$2" "$3"' - "$repo" "$work/own/wineprefix" "$work/own.log"
  status=$?
  exec 7>&-
  got=no
  (( $(makes) == before )) && got=yes
  ok=yes
  [ $status -eq 0 ] || { echo "FAIL: from, $name: wine_prefix_make ended with status $status" >&2; ok=; }
  [ "$got" = "$copied" ] || { echo "FAIL: from, $name: copied: $got, expected $copied" >&2; ok=; }
  wine_prefix_current "$work/own/wineprefix" || { echo "FAIL: from, $name: the prefix is not current" >&2; ok=; }
  if [ "$got" = yes ]; then
    [ "$(stat -c %i "$seed/wineprefix/drive.txt")" = "$(stat -c %i "$work/own/wineprefix/drive.txt" 2>/dev/null)" ] ||
      { echo "FAIL: from, $name: drive.txt is not a hard link to the other folder's" >&2; ok=; }
    [ "$(stat -c %i "$seed/wineprefix/system.reg")" != "$(stat -c %i "$work/own/wineprefix/system.reg")" ] ||
      { echo "FAIL: from, $name: system.reg is the other folder's file, not a copy" >&2; ok=; }
  fi
  if [ -n "$ok" ]; then echo "ok: from, $name: copied: $got"; else fail=1; fi
done <<< "$from_cases"

# --- 64-bit alone -----------------------------------------------------------
# Debian's loaders as stand-ins: the 64-bit one a script that says which
# file ran it and makes a prefix for wineboot; the 32-bit one what the
# case makes it.
debian=$work/debian/lib/wine
mkdir -p "$debian" || exit 1
cat > "$debian/wine64" <<STANDIN
#!/bin/sh
[ "\$1" = wineboot ] || { echo "\$0"; exit 0; }
echo "\$0" >> "$work/makes64"
mkdir -p "\$WINEPREFIX/drive_c" && echo registry > "\$WINEPREFIX/system.reg"
STANDIN
chmod +x "$debian/wine64"
refused="this machine's kernel runs no 32-bit programs (Exec format error)"
# loader32 KIND: Debian's 32-bit loader as the case has it.
loader32() {
  rm -f "$debian/wine"
  case $1 in
    refused) head -c 64 /dev/zero > "$debian/wine" ;;   # no format the kernel knows
    runs) printf '#!/bin/sh\necho wine-8.0\n' > "$debian/wine" ;;
    fails) printf '#!/bin/sh\necho "wine: could not load ntdll.so" >&2; exit 1\n' > "$debian/wine" ;;
    denied) printf '#!/bin/sh\necho "wine: Permission denied" >&2; exit 126\n' > "$debian/wine" ;;
    says) printf '#!/bin/sh\necho "wine: Exec format error" >&2; exit 1\n' > "$debian/wine" ;;
    missing) return 0 ;;
  esac
  chmod +x "$debian/wine"
}
# alone CODE [ARG...]: CODE (its $1... the ARGs) in a subshell with the
# stand-ins for Debian's loaders, the tree at WORK/wine64-only and no
# WINELOADER.
alone() {
  ( code=$1
    shift
    unset WINELOADER
    wine_loader_dir=$debian wine64_only_dir=$work/wine64-only
    eval "$code" )
}
tree=$work/wine64-only
# name | Debian's 32-bit loader | what wine_i386_refused says, "-" nothing
refused_cases="the kernel refuses its exec|refused|$refused
it runs|runs|-
it runs and fails|fails|-
it exits with 126 itself|denied|-
it says Exec format error itself|says|-
no 32-bit loader|missing|-"
while IFS='|' read -r name kind want; do
  loader32 "$kind"
  got=$(alone 'wine_i386_refused') && status=0 || status=1
  if { [ "$want" = - ] && [ $status -eq 1 ] && [ -z "$got" ]; } || { [ "$want" != - ] && [ $status -eq 0 ] && [ "$got" = "$want" ]; }
  then echo "ok: 64-bit alone, $name: ${got:-runs 32-bit programs}"
  else echo "FAIL: 64-bit alone, $name: \"$got\" (status $status), expected \"$want\"" >&2; fail=1; fi
done <<< "$refused_cases"

# name | Debian's 32-bit loader | WINELOADER (- unset) | the loader Wine runs
# with (- none set) and whether the tree is made
arrange_cases="refused: the 64-bit loader alone|refused|-|$tree/lib/wine/wine64 made
it runs: Wine as installed|runs|-|- none
refused, a loader of the caller's own|refused|$work/loaders/wine64|$work/loaders/wine64 none"
while IFS='|' read -r name kind loader want; do
  loader32 "$kind"
  rm -rf "$tree"
  got=$(alone '[ "$1" = - ] || export WINELOADER=$1
               path=$PATH
               wine_arrange && wine_arrange || echo "status $?"
               echo "${WINELOADER:--} $([ -e "$wine64_only_dir" ] && echo made || echo none)"
               [ "$PATH" = "$path" ] || [ "$PATH" = "$wine64_only_dir/bin:$path" ] || echo "PATH: $PATH"' "$loader")
  if [ "$got" = "$want" ]; then echo "ok: 64-bit alone, $name: $got"
  else echo "FAIL: 64-bit alone, $name: \"$got\", expected \"$want\"" >&2; fail=1; fi
done <<< "$arrange_cases"

# The tree: a copy of Debian's 64-bit loader, not a link to it (beside
# which Wine would find the 32-bit one), that bin/wine runs; made again
# when Debian's changes.
loader32 refused
rm -rf "$tree"
got=$(alone 'wine_arrange && wine')
if [ "$got" = "$tree/lib/wine/wine64" ] && [ ! -L "$tree/lib/wine/wine64" ] && cmp -s "$debian/wine64" "$got"; then
  echo "ok: 64-bit alone: the tree's wine runs its copy of the 64-bit loader"
else
  echo "FAIL: 64-bit alone: the tree's wine ran \"$got\", not a copy of $debian/wine64 at $tree/lib/wine/wine64" >&2; fail=1
fi
echo "# a new version" >> "$debian/wine64"
alone 'wine_arrange' && cmp -s "$debian/wine64" "$tree/lib/wine/wine64" &&
  echo "ok: 64-bit alone: the tree is made again when Debian's 64-bit loader changes" ||
  { echo "FAIL: 64-bit alone: the tree still has the old 64-bit loader after Debian's changed" >&2; fail=1; }

# A prefix made by the 64-bit loader alone, through the tree; current
# then, also with another folder's tree, and not with Wine as installed;
# one made with Wine as installed not current with the 64-bit loader alone.
printf '%s\n' "wine 8.0~repack-4" "wine64 8.0~repack-4" "wine32:i386 8.0~repack-4" > "$work/installed"
alone_prefix=$work/alone-prefix
rm -rf "$alone_prefix" "$work/makes64"
alone 'wine_arrange && wine_prefix_make "$1" "$1.log"' "$alone_prefix" &&
  [ "$(cat "$work/makes64" 2>/dev/null)" = "$tree/lib/wine/wine64" ] &&
  echo "ok: 64-bit alone: the prefix is made by the tree's 64-bit loader" ||
  { echo "FAIL: 64-bit alone: the prefix was not made by $tree/lib/wine/wine64 (made by: $(cat "$work/makes64" 2>/dev/null))" >&2; fail=1; }
# name | Debian's 32-bit loader | the code that sets the Wine up | current (yes/no)
current_cases="with the 64-bit loader alone|refused|wine_arrange|yes
with another folder's tree|refused|wine64_only_dir=$work/other-tree; wine_arrange|yes
with Wine as installed (the kernel runs 32-bit programs)|runs|wine_arrange|no
with Debian's loaders named (WINELOADER)|refused|export WINELOADER=$debian/wine64; wine_arrange|no"
while IFS='|' read -r name kind setup want; do
  loader32 "$kind"
  got=$(alone "$setup"' && wine_prefix_current "$1" && echo yes || echo no' "$alone_prefix")
  if [ "$got" = "$want" ]; then echo "ok: 64-bit alone, the prefix $name: current: $got"
  else echo "FAIL: 64-bit alone, the prefix $name: current: $got, expected $want" >&2; fail=1; fi
done <<< "$current_cases"
loader32 runs
installed_prefix=$work/installed-prefix
rm -rf "$installed_prefix"
alone 'wine_arrange && wine_prefix_make "$1" "$1.log"' "$installed_prefix" || { echo "FAIL: no prefix with Wine as installed" >&2; fail=1; }
loader32 refused
[ "$(alone 'wine_arrange && wine_prefix_current "$1" && echo yes || echo no' "$installed_prefix")" = no ] &&
  echo "ok: 64-bit alone: a prefix made with Wine as installed is not current with the 64-bit loader alone" ||
  { echo "FAIL: 64-bit alone: a prefix made with Wine as installed is current with the 64-bit loader alone" >&2; fail=1; }

# A 32-bit program is refused with the reason; a 64-bit one runs on the
# tree's loader.
got=$(alone 'wine_arrange && { wine_loader "$1/i386.exe" 2>&1; wine_loader "$1/x86-64.exe"; }' "$work")
if [ "$got" = "$work/i386.exe: a 32-bit Windows program, which cannot run here: $refused"$'\n'"$tree/lib/wine/wine64" ]; then
  echo "ok: 64-bit alone: a 32-bit program is refused with the reason, a 64-bit one runs on the tree's loader"
else
  echo "FAIL: 64-bit alone: the loaders chosen: \"$got\"" >&2; fail=1
fi

[ $fail -eq 0 ] && echo "prefix key: as expected"
exit $fail
