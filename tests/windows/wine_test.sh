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

[ $fail -eq 0 ] && echo "prefix key: as expected"
exit $fail
