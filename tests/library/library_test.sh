#!/bin/bash
# The library a maintainer is changing, end to end: built from a source
# tree by tools/build_library.sh, the programs run against it on a private
# Xvfb through the user's commands, and judged by the verdict tool.
#
#   library_test.sh CASE FETCHED WORK
#
# FETCHED is the folder that tools/fetch_allegro_source.sh fetched Debian's
# source of the library into (the suite's fixture library_source); WORK a folder of this case's own, kept between runs so that its builds are
# incremental.  The cases:
#
#   good     show_pages.sh --library-source SOURCE: every cell right, both
#            programs loaded the library built from SOURCE
#   fault    the same with --fault tools/faults/x11-draw-sprite-x-offset.patch:
#            exactly the cells that fault breaks differ
#   bisect   a git history made from SOURCE (the release, a harmless change,
#            the fault, a later harmless change); git bisect run with
#            tools/bisect_step.sh must name the fault's commit
#   errors   what a user meets: a folder that is not a library tree, a tree
#            that does not build, a Windows build without the cross compiler;
#            and a verdict whose programs loaded another library than the
#            one asked for
set -u
case_name=$1 fetched=$2 work=$3
project=$(cd "$(dirname "$0")/../.." && pwd)
source=$(bash "$project/tools/fetch_allegro_source.sh" "$fetched" 2>/dev/null) ||
  { echo "FAIL: no source of the library in $fetched" >&2; exit 1; }
fault_patch=$project/tools/faults/x11-draw-sprite-x-offset.patch
mkdir -p "$work"
work=$(realpath "$work")
export LIBRARY_BUILD_ROOT=$work/builds
fail=0
check() {  # check WHAT CONDITION...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what" >&2; fail=1; fi
}

# "program region" for every region of a program's page that the verdict's
# results (RESULTS.json) say differs.
differing_cells() {
  jq -r '.programs[] | .name as $p | .regions[] | select(.state == "differs") | "\($p) \(.region)"' "$1" | sort
}

# The cells the fault breaks, from what it does.  The programs cut the
# frames out of the video bitmap holding the sheet: fuel[k] at x = 24 k,
# ufo[k] at x = 32 k (src/main.cpp).  It is the first video bitmap, which
# the library places at the screen's corner (create_video_bitmap in
# src/graphics.c), so a frame's offset in its parent is its x in the sheet.
# The faulty draw_sprite onto a memory bitmap reads every row from x 0 of
# the parent: a frame at x 0 comes out right, every other one shows frame 0
# of its row, and every frame of the sheet differs from the others.  Under
# X11 both buffers are memory bitmaps, so both programs show it; masked_blit
# is untouched.
fault_cells() {
  local program k
  for program in sysbuf_test membuf_test; do
    for k in 0 1 2 3; do [ $((24 * k)) -ne 0 ] && echo "$program draw_sprite fuel[$k]"; done
    for k in 0 1 2 3 4 5 6; do [ $((32 * k)) -ne 0 ] && echo "$program draw_sprite ufo[$k]"; done
  done | sort
}

# The library each program reports it loaded must be the one built for
# this case under LIBRARY_BUILD_ROOT, never the system's.
check_loaded() {
  local results=$1 loaded
  loaded=$(jq -r '.programs[].library_loaded // empty' "$results" | sort -u)
  check "both programs reported the library they loaded" \
    [ "$(jq '[.programs[] | select(.library_loaded != null)] | length' "$results")" -eq 2 ]
  check "both loaded the same one" [ "$(echo "$loaded" | wc -l)" -eq 1 ]
  case $loaded in
    "$LIBRARY_BUILD_ROOT"/*/install/lib/liballeg.so.4.4.*) check "the library loaded is the one built: $loaded" true ;;
    *) check "the library loaded is the one built, not: $loaded" false ;;
  esac
}

case $case_name in
  good|fault)
    args=(--library-source "$source")
    expected= want_status=0 patched=nothing
    if [ "$case_name" = fault ]; then
      args+=(--fault "$fault_patch"); expected=$(fault_cells); want_status=1
      patched=$(basename "$fault_patch")
    fi
    out=$work/report log=$work/report.log results=$work/report/results.json
    rm -f "$results"
    env -u DISPLAY bash "$project/tools/show_pages.sh" "${args[@]}" "$out" > "$log" 2>&1
    status=$?
    cat "$log"
    check "show_pages.sh exits with $want_status" [ "$status" -eq "$want_status" ]
    check "the results say exit status $want_status" [ "$(jq .exit_status "$results")" = "$want_status" ]
    check "the cells that differ are the ones expected" [ "$(differing_cells "$results")" = "$expected" ]
    [ "$(differing_cells "$results")" = "$expected" ] ||
      diff <(echo "$expected") <(differing_cells "$results") | sed 's/^/  /'
    check "both programs showed their page and ended with status 0" \
      [ "$(jq '[.programs[] | select(.page_seen and .exit == "status 0")] | length' "$results")" -eq 2 ]
    check_loaded "$results"
    debian="no debian/ folder: Debian's patches not included"
    [ -f "$source/debian/changelog" ] && debian="Debian package allegro4.4 "
    described="library: $(jq -r .library.description "$results")"
    check "the report names the library's version and where it came from" \
      [ "${described#"library: Allegro 4.4.3 from $(realpath "$source"), not a git checkout; $debian"}" != "$described" ]
    check "the report names the patches of the build" [ "${described%"; patched for this build with: $patched"}" != "$described" ]
    check "report.html names the library" \
      grep -q "id=\"library\">Library: Allegro 4.4.3 from .*$patched" "$out/report.html"
    check "report.html names the file each program loaded" \
      [ "$(grep -c "install/lib/liballeg.so.4.4.*(from /proc/PID/maps" "$out/report.html")" -eq 2 ]
    ;;

  bisect)
    tree=$work/allegro
    git_() { git -C "$tree" -c user.name=test -c user.email=test@localhost "$@"; }
    # The history is made afresh each run, from the release, on the same
    # folder: only the files a run left changed are written again, so the
    # tree's build folder is reused and stays right.
    . "$project/tools/library_source.sh"
    library_patched_copy "$source" "$tree" || exit 1
    (cd "$tree" && rm -rf .git && git_ init -q && git_ add -A &&
     git_ commit -qm "release 4.4.3.1" &&
     echo "/* the graphics routines */" >> src/graphics.c && git_ commit -qam "a harmless change" &&
     patch -p1 --quiet < "$fault_patch" && git_ commit -qam "draw_sprite: the fault" &&
     echo "/* the blitters */" >> src/c/cblit.h && git_ commit -qam "a later harmless change") || exit 1
    release=$(git_ rev-list --max-parents=0 HEAD)
    fault_commit=$(git_ rev-parse HEAD~1)
    log=$work/bisect.log
    (cd "$tree" && git_ bisect start HEAD "$release" >/dev/null &&
     git_ bisect run bash "$project/tools/bisect_step.sh" --out "$work/steps") > "$log" 2>&1
    status=$?
    cat "$log"
    named=$(sed -n 's/^\([0-9a-f]\{40\}\) is the first bad commit$/\1/p' "$log")
    git_ bisect reset >/dev/null 2>&1
    check "git bisect run ends with status 0" [ "$status" -eq 0 ]
    check "git bisect names the fault's commit $fault_commit (it named ${named:-none})" [ "$named" = "$fault_commit" ]
    check "every step built the library and judged it" [ "$(grep -c 'bisect_step.sh: .*: x11: \(right\|a cell differs\)' "$log")" -ge 1 ]
    check "no step was skipped" [ "$(grep -c 'cannot judge' "$log")" -eq 0 ]
    ;;

  errors)
    empty=$work/not-a-library
    mkdir -p "$empty"
    broken=$work/broken-library
    if [ ! -d "$broken" ]; then cp -R "$source" "$broken" || exit 1; fi
    grep -q '^#error' "$broken/include/allegro/base.h" ||
      sed -i '1i #error this tree is broken on purpose' "$broken/include/allegro/base.h"
    # The PATH of a machine without the cross compiler: every command but it.
    nocross=$work/path-without-mingw
    rm -rf "$nocross" && mkdir -p "$nocross"
    for f in /usr/local/bin/* /usr/bin/* /usr/sbin/* /bin/* /sbin/*; do
      name=$(basename "$f")
      case $name in x86_64-w64-mingw32-*) continue ;; esac
      [ -e "$nocross/$name" ] || ln -s "$f" "$nocross/$name"
    done

    windows_rows=yes
    . "$project/tools/packages.sh"
    for p in $windows_packages; do installed "$p" || windows_rows=no; done
    [ $windows_rows = yes ] || echo "note: the Windows packages are not installed; the Windows rows are left out"
    # name | expected status | expected text (a grep pattern) | command
    while IFS='|' read -r name want pattern command; do
      [ -n "$name" ] || continue
      case $name in *windows*|*cross*) [ $windows_rows = yes ] || continue ;; esac
      err=$work/$name.err
      eval "$command" > "$work/$name.out" 2> "$err"
      status=$?
      sed 's/^/  /' "$err"
      check "$name: status $want (got $status)" [ "$status" -eq "$want" ]
      check "$name: says /$pattern/" grep -q -- "$pattern" "$err" "$work/$name.out"
    done <<ROWS
not a tree, build|2|not a source tree of the Allegro 4 library|bash "$project/tools/build_library.sh" "$empty"
not a tree, show|2|not a source tree of the Allegro 4 library|env -u DISPLAY bash "$project/tools/show_pages.sh" --library-source "$empty" "$work/no-report"
not a tree, windows|2|not a source tree of the Allegro 4 library|bash "$project/windows/build.sh" --library-source "$empty" "$work/windows"
no such folder|2|no such folder|bash "$project/tools/build_library.sh" "$work/nothing-here"
no such patch|2|no such patch file|bash "$project/tools/build_library.sh" --fault "$work/none.patch" "$source"
does not build|2|building the library in .* failed; the last lines of its log|bash "$project/tools/build_library.sh" "$broken"
does not build, again|2|this tree is broken on purpose|bash "$project/tools/build_library.sh" "$broken"
does not build, bisect|125|cannot judge|bash "$project/tools/bisect_step.sh" --library-source "$broken" --out "$work/broken-steps"
another library loaded|2|did not load the library asked for, $work/liballeg.so.4.4.3; loaded: /|env -u DISPLAY "$project/build/verdict/verdict" --out "$work/wrong-library" --library-file "$work/liballeg.so.4.4.3"
no cross compiler|2|no cross compiler for Windows: x86_64-w64-mingw32-gcc is not on PATH|PATH="$nocross" bash "$project/windows/build.sh" --library-source "$source" "$work/windows"
ROWS
    # The failed build shows where its whole log is, the log holds the
    # error, and nothing is left that looks like a good build.
    log=$(sed -n 's/^build_library.sh: the whole log: //p' "$work/does not build.err")
    check "the whole log is named and holds the error" grep -q "this tree is broken on purpose" "${log:-/nonexistent}"
    check "no stamp, no programs' library.txt after the failed build" \
      [ -z "$(find "$LIBRARY_BUILD_ROOT" -path "*broken-library-*" \( -name stamp -o -name library.txt \) 2>/dev/null)" ]
    check "nothing printed as a programs folder" [ ! -s "$work/does not build.out" ]
    ;;
  *) echo "usage: $0 good|fault|bisect|errors SOURCE WORK" >&2; exit 2 ;;
esac
[ $fail -eq 0 ] && echo "library ($case_name): as expected"
exit $fail
