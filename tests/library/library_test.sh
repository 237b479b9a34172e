#!/bin/bash
# The library a maintainer is changing, end to end: built from a source
# tree by tools/build_library.sh, the programs run against it on a private
# Xvfb through the user's commands, and judged by the verdict tool.
#
#   library_test.sh CASE FETCHED WORK
#
# FETCHED is the folder that tools/fetch_allegro_source.sh fetched Debian's
# source of the library into (the suite's fixture library_source); WORK a
# folder of this case's own, kept between runs so that its builds are
# incremental.  The cases:
#
#   good              show_pages.sh --library-source SOURCE: every cell
#                     right, both programs loaded the library built from
#                     SOURCE
#   fault             the same with --fault
#                     tools/faults/x11-draw-sprite-x-offset.patch: exactly
#                     the cells that fault breaks differ
#   bisect            a git history made from SOURCE (the release, a
#                     harmless change, the fault, a later harmless change);
#                     git bisect run with tools/bisect_step.sh must name
#                     the fault's commit
#   changes_plain     a plain tree changed as a maintainer changes it,
#                     judged after each change: a file put back to its
#                     released content with its old time (cp -p, tar x) is
#                     judged right, a faulty file with an old time is
#                     caught; old builds are pruned but for one a command
#                     holds
#   changes_checkout  the same changes in a git checkout
#   changes_paths     a tree and a build root whose paths have blanks and
#                     letters outside ASCII
#   changes_keyed     a build is never changed by a later one (another
#                     patch at the same path); two runs side by side with
#                     different patches each judge their own; a build
#                     installs the library it linked, whatever the time of
#                     the one installed before
#   changes_failed    a failed build keeps the last good one
#   shared            a build from nothing of a tree already built, copied
#                     to another path and built in another build root,
#                     compiles nothing: every object comes from the
#                     compiler cache (one of this case's own, so that the
#                     counts are its alone)
#   clone             the project cloned into a folder with a blank, an
#                     apostrophe and a letter outside ASCII in its path,
#                     its matrix run on such a tree: an X11 leg and a
#                     Windows leg right, the driver proven
#   errors_user       what a user meets: a folder that is not a library
#                     tree, a tree that does not build, a Windows build
#                     without the cross compiler, a 32-bit Windows port
#                     where no 32-bit program runs (windows/wine.sh), every
#                     wrong option of the commands; and a verdict whose
#                     programs loaded another library than the one asked for
#   errors_windows_release
#                     a Windows desktop the verdict has no model of; a fix
#                     of the Windows series given again is applied once
#   errors_windows_fault
#                     --fault takes a patch of any name (the Windows leg
#                     and its bisect step)
#   errors_fetch      a fetch cut short is fetched again
#
# Each case has a WORK of its own, so that the cases run side by side.
# Before them (the suite's fixture library_built) runs
#
#   build             the library built from SOURCE as released, for Linux
#                     and, with the Windows packages, for Windows, side by
#                     side: every case builds it from nothing in folders of
#                     its own, and finds what this build compiled in the
#                     suite's compiler cache (tools/compiler_cache.sh), so
#                     it compiles only what it changes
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

# The file the changes cases change, and a fresh copy of the release at
# WORK/NAME with the release's times, so that each run of a case starts
# from the release and its build folder (the same path every run) is
# incremental.
file=src/c/cspr.h
fresh_release_copy() {
  rm -rf "${work:?}/$1" && cp -R --preserve=timestamps "$source" "$work/$1" || exit 1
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
    "$LIBRARY_BUILD_ROOT"/linux-*/programs/*/liballeg.so.4.4.*) check "the library loaded is the one built: $loaded" true ;;
    *) check "the library loaded is the one built, not: $loaded" false ;;
  esac
}

case $case_name in
  build)
    bash "$project/tools/build_library.sh" "$source" > "$work/linux.out" 2> "$work/linux.err" &
    linux=$!
    . "$project/tools/packages.sh"
    windows=yes
    [ -z "$(missing_packages windows)" ] || windows=no
    if [ $windows = yes ]; then
      # The Windows leg's own build root, as errors_windows_release builds it.
      bash "$project/tools/build_library.sh" --system windows "$source" "$project/build/windows/library" \
        > "$work/windows.out" 2> "$work/windows.err"
      check "the Windows build (status $?)" [ -x "$(cat "$work/windows.out")/sysbuf_test.exe" ]
    else
      echo "note: no Windows packages; the Windows build is left out"
    fi
    wait "$linux"
    check "the Linux build (status $?)" [ -x "$(cat "$work/linux.out")/sysbuf_test" ]
    cat "$work/linux.err" "$work/windows.err" 2>/dev/null
    ;;

  good|fault)
    args=(--library-source "$source")
    expected= want_status=0 patched=nothing
    if [ "$case_name" = fault ]; then
      args+=(--fault "$fault_patch"); expected=$(fault_cells); want_status=1
      patched="$(basename "$fault_patch") (fault)"
    fi
    out=$work/report log=$work/report.log results=$work/report/results.json
    rm -rf "$out"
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
      [ "$(grep -c "/programs/[0-9a-f]*/liballeg.so.4.4.*(from /proc/PID/maps" "$out/report.html")" -eq 2 ]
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

  changes_plain|changes_checkout)
    # A plain tree and a git checkout of the release, changed the ways a
    # maintainer changes a tree, each change judged by show_pages.sh: the
    # page must be the one of the content now, whatever time the changed
    # file carries.  make alone would compile nothing for a file put back
    # with an older time than the last build's.
    fresh_release_copy "${case_name#changes_}"
    faulty=$work/faulty
    rm -rf "$faulty" && mkdir -p "$faulty/$(dirname "$file")" && cp "$source/$file" "$faulty/$file" &&
      patch -d "$faulty" -p1 --quiet < "$fault_patch" && touch -d '2001-02-03 04:05' "$faulty/$file" || exit 1
    if [ "$case_name" = changes_checkout ]; then
      (cd "$work/checkout" && git -c user.name=test -c user.email=test@localhost init -q &&
       git add -A && git -c user.name=test -c user.email=test@localhost commit -qm release) || exit 1
    fi
    # put cp|tar FROM: FROM's copy of the file into the tree (the current
    # folder), with FROM's time.
    put() {
      case $1 in
        cp) cp -p "$2/$file" "$file" ;;
        tar) tar -C "$2" -cf - "$file" | tar -xf - ;;
      esac
    }
    judged=0
    # tree | the change | the status the page must give | what the report must say of the tree
    while IFS='|' read -r tree what change want says; do
      [ "$tree" = "${case_name#changes_}" ] || continue
      judged=$((judged + 1))
      (cd "$work/$tree" && eval "$change") || { echo "FAIL: $tree: $what: the change failed" >&2; fail=1; continue; }
      log=$work/changes-$judged.log results=$work/changes-$judged/results.json
      rm -rf "$work/changes-$judged"
      env -u DISPLAY bash "$project/tools/show_pages.sh" --library-source "$work/$tree" "$work/changes-$judged" > "$log" 2>&1
      status=$?
      expected=
      [ "$want" -eq 1 ] && expected=$(fault_cells)
      check "$tree: $what: show_pages.sh exits with $want (got $status)" [ "$status" -eq "$want" ]
      check "$tree: $what: the cells that differ are the ones expected" [ "$(differing_cells "$results")" = "$expected" ]
      check "$tree: $what: the report says /$says/" grep -q "$says" <(jq -r .library.description "$results")
      # The first build is held from here on, as a command running it would.
      if [ "$judged" -eq 1 ]; then
        first_build=$(dirname "$(jq -r '.programs[0].library_loaded' "$results")")
        exec {held}<"$first_build/lock" && flock -s "$held"
      fi
    done <<ROWS
plain|as released|:|0|not a git checkout
plain|the fault put in with an old time (cp -p)|put cp "$faulty"|1|not a git checkout
plain|put back with its old time (cp -p)|put cp "$source"|0|not a git checkout
plain|the fault put in with an old time (tar x)|put tar "$faulty"|1|not a git checkout
plain|put back with its old time (tar x)|put tar "$source"|0|not a git checkout
checkout|as committed|:|0|clean
checkout|an uncommitted fault with an old time (cp -p)|put cp "$faulty"|1|dirty (changed files: 1)
checkout|put back with its old time (tar x)|put tar "$source"|0|clean
ROWS
    if [ "$case_name" = changes_plain ]; then
      plain_dir=$(dirname "$(dirname "$first_build")")
      kept=$(find "$plain_dir/programs" -mindepth 1 -maxdepth 1 -type d ! -name '.*' | wc -l)
      check "the plain tree's old builds are pruned to the newest 3 and the one held ($kept kept)" [ "$kept" -eq 4 ]
      check "the build held is still there" [ -x "$first_build/sysbuf_test" ]
    fi
    ;;

  changes_paths)
    # A tree whose folder name has a blank and letters outside ASCII, built
    # under a root whose path has them too.
    odd="$work/a tree é"
    rm -rf "$odd" && cp -R "$source" "$odd" || exit 1
    LIBRARY_BUILD_ROOT="$work/builds é ü" env -u DISPLAY bash "$project/tools/show_pages.sh" \
      --library-source "$odd" "$work/odd report" > "$work/odd.log" 2>&1
    check "a tree and a build root with blanks and letters outside ASCII in their paths: right" [ $? -eq 0 ]
    ;;

  changes_keyed)
    # A build is never changed by a later one: another patch at the same
    # path gives a build of its own, and the first stays as it was.
    fresh_release_copy plain
    plain=$work/plain
    patch_file=$work/the.patch
    cp "$fault_patch" "$patch_file"
    a=$(bash "$project/tools/build_library.sh" --fault "$patch_file" "$plain" 2>"$work/keyed-a.err")
    check "a build with the fault" [ -x "$a/sysbuf_test" ]
    rm -rf "$work/keyed-a" "$work/side-fault" "$work/side-harmless"
    sums=$(cd "$a" && sha256sum *)
    printf -- '--- a/src/graphics.c\n+++ b/src/graphics.c\n@@ -1,1 +1,2 @@\n+/* harmless */\n %s\n' \
      "$(head -n 1 "$plain/src/graphics.c")" > "$patch_file"
    b=$(bash "$project/tools/build_library.sh" --fault "$patch_file" "$plain" 2>"$work/keyed-b.err")
    check "another patch at the same path gives another build" [ -x "$b/sysbuf_test" -a "$a" != "$b" ]
    check "the first build is unchanged by the second" [ "$(cd "$a" && sha256sum *)" = "$sums" ]
    env -u DISPLAY "$project/build/verdict/verdict" --out "$work/keyed-a" --results "$work/keyed-a/results.json" \
      --programs "$a" --library-file "$(cat "$a/library.path")" > "$work/keyed-a.log" 2>&1
    check "the first build's programs still show the fault" \
      [ "$(differing_cells "$work/keyed-a/results.json")" = "$(fault_cells)" ]

    # Two runs side by side with different patches: each judges its own.
    env -u DISPLAY bash "$project/tools/show_pages.sh" --library-source "$plain" --fault "$fault_patch" \
      "$work/side-fault" > "$work/side-fault.log" 2>&1 &
    side=$!
    env -u DISPLAY bash "$project/tools/show_pages.sh" --library-source "$plain" --fault "$patch_file" \
      "$work/side-harmless" > "$work/side-harmless.log" 2>&1
    harmless_status=$?
    wait "$side"
    check "side by side, the run with the fault sees it (status $?)" \
      [ "$(differing_cells "$work/side-fault/results.json")" = "$(fault_cells)" ]
    check "side by side, the run with a harmless patch is right (status $harmless_status; $(grep '^verdict: ' "$work/side-harmless.log" | tail -n 1))" \
      [ "$harmless_status" -eq 0 ]

    # A build installs what it linked, whatever the times: CMake's install
    # leaves out a file whose time is within a second of the installed
    # one's, which a build a second after the last one gives.  Here the
    # install holds the first build's library with the time of the one the
    # folder linked last, and a build of the tree changed in its times only
    # links nothing: it must still install the library it has.
    folder=$(dirname "$(dirname "$b")")
    linked=$(realpath "$folder/library-build/lib/liballeg.so")
    installed=$folder/install/lib/$(basename "$linked")
    cp "$a/$(basename "$linked")" "$installed" && touch -r "$linked" "$installed" || exit 1
    touch "$plain/src/graphics.c"
    c=$(bash "$project/tools/build_library.sh" --fault "$patch_file" "$plain" 2>"$work/keyed-c.err")
    check "a build whose install holds another library of the same time installs its own" \
      cmp -s "$c/$(basename "$linked")" "$linked"
    ;;

  changes_failed)
    # A failed build leaves the last good one as it was.
    fresh_release_copy plain
    plain=$work/plain
    last=$(bash "$project/tools/build_library.sh" "$plain" 2>/dev/null)
    sed -i '1i #error broken on purpose' "$plain/include/allegro/base.h"
    bash "$project/tools/build_library.sh" "$plain" > "$work/failed.out" 2> "$work/failed.err"
    check "the broken tree's build fails with status 2" [ $? -eq 2 ]
    check "the last good build is still whole" [ -x "$last/sysbuf_test" -a -f "$last/library.txt" ]
    sed -i '1d' "$plain/include/allegro/base.h"
    again=$(bash "$project/tools/build_library.sh" "$plain" 2>/dev/null)
    check "the build after the failure succeeds" [ -x "$again/sysbuf_test" ]
    ;;

  shared)
    # The copy and its build root are at paths new each run, so that no
    # result of an earlier run made for those paths can be taken.
    export COMPILER_CACHE_DIR=$work/cache
    rm -rf "$work/first" "$work"/run.* && run=$(mktemp -d "$work/run.XXXXXX") || exit 1
    copy="$run/a copy é"
    cp -R "$source" "$copy" || exit 1
    first=$(bash "$project/tools/build_library.sh" "$source" "$work/first" 2>"$work/first.err")
    check "the first build" [ -x "$first/sysbuf_test" ]
    ccache -d "$COMPILER_CACHE_DIR" --zero-stats >/dev/null
    second=$(bash "$project/tools/build_library.sh" "$copy" "$run/second é" 2>"$work/second.err")
    check "the second build" [ -x "$second/sysbuf_test" ]
    counted() { ccache -d "$COMPILER_CACHE_DIR" --print-stats | awk -v k="$1" '$1 == k { print $2 }'; }
    hits=$(($(counted direct_cache_hit) + $(counted preprocessed_cache_hit))) misses=$(counted cache_miss)
    compiled=$(grep -c '^\[ *[0-9]*%\] Building C\(XX\)\? object' "$(dirname "$(dirname "$second")")/build.log")
    check "the second build took all its $compiled objects from the cache ($hits from the cache, $misses compiled)" \
      [ "$misses" -eq 0 -a "$hits" -eq "$compiled" -a "$compiled" -gt 100 ]
    ;;

  clone)
    # The project as cloned into a folder whose path has a blank, an
    # apostrophe and a letter outside ASCII, run on a library tree whose
    # folder name has them too: the Linux and the Windows builds of the
    # library, an X11 leg (its driver proven) and a Windows leg.
    clone="$work/a clone, it's é/project" tree="$work/a tree, it's é"
    rm -rf "$(dirname "$clone")" "$tree" && mkdir -p "$clone" || exit 1
    . "$project/tests/support/copy_project.sh"
    copy_project "$project" "$clone" || exit 1
    cp -R "$source" "$tree" || exit 1
    legs=(--leg x11-24)
    . "$project/tools/packages.sh"
    windows=yes
    [ -z "$(missing_packages windows)" ] || windows=no
    if [ $windows = yes ]; then legs+=(--leg dxwn-32-gl); else echo "note: no Windows packages; the Windows leg is left out"; fi
    out="$work/a report, it's é"
    # The clone builds the project and the library in folders of its own,
    # from nothing, with the suite's compiler cache (tools/compiler_cache.sh):
    # what was compiled before from the same sources is not compiled again.
    # Its Wine prefix is a copy of this build's, made with the same Wine
    # (windows/wine.sh): the making of one is the prefix tests' (commands_prefix_*).
    env -u PROJECT_BUILD_CURRENT -u ENSURE_BUILD_DONE COMPILER_CACHE_DIR="${COMPILER_CACHE_DIR:-$project/build/ccache}" \
      WINDOWS_PREFIX_FROM="$project/build/windows" \
      bash "$clone/tools/matrix.sh" --library-source "$tree" \
      "${legs[@]}" "$out" > "$work/clone.log" 2>&1
    status=$?
    cat "$work/clone.log"
    check "the matrix in the clone exits with 0 (got $status)" [ "$status" -eq 0 ]
    for ((i = 1; i < ${#legs[@]}; i += 2)); do
      leg=${legs[i]}
      of_leg() { jq -r --arg l "$leg" ".legs[] | select(.leg == \$l) | $1" "$out/matrix.json"; }
      check "$leg is right" [ "$(of_leg .state)" = right ]
      driver=$(of_leg .driver)
      check "$leg: both programs proven to have drawn with $driver" \
        [ "$(of_leg '.drivers | join(" ")')" = "sysbuf_test=$driver membuf_test=$driver" ]
    done
    check "the report names the tree" grep -q "from $tree" "$out/x11-24/results.json"
    ;;

  errors_user|errors_windows_release|errors_windows_fault)
    empty=$work/not-a-library
    mkdir -p "$empty"
    broken=$work/broken-library
    if [ ! -d "$broken" ]; then cp -R "$source" "$broken" || exit 1; fi
    grep -q '^#error' "$broken/include/allegro/base.h" ||
      sed -i '1i #error this tree is broken on purpose' "$broken/include/allegro/base.h"
    # The PATH of a machine without the cross compiler: every command but
    # it, the first of each name in PATH's order (ln makes no second link of
    # a name).  One ln a folder: a process for each of some thousand
    # commands took minutes on a loaded machine.
    nocross=$work/path-without-mingw
    rm -rf "$nocross" && mkdir -p "$nocross"
    for d in /usr/local/bin /usr/bin /usr/sbin /bin /sbin; do
      commands=("$d"/*)
      [ -e "${commands[0]}" ] && ln -s "${commands[@]}" "$nocross/" 2>/dev/null
    done
    rm -f "$nocross"/x86_64-w64-mingw32-*

    # Patches that are no fault: empty, adding a file the tree does not
    # have, changing a file the tree does not have; and the Windows leg's
    # fault under a name that ends neither in .patch nor .diff.
    : > "$work/empty.patch"
    printf -- '--- /dev/null\n+++ b/NEWS.local\n@@ -0,0 +1 @@\n+a note\n' > "$work/new-file.patch"
    printf -- '--- a/no/such.c\n+++ b/no/such.c\n@@ -1 +1 @@\n-a\n+b\n' > "$work/no-apply.patch"
    cp "$project/windows/patches/fault-sprite-offset.patch" "$work/ddraw-fault.txt"

    windows_rows=yes
    . "$project/tools/packages.sh"
    [ -z "$(missing_packages windows)" ] || windows_rows=no
    [ $windows_rows = yes ] || echo "note: the Windows packages are not installed; the Windows rows are left out"
    # A port of 4.4.0 to 4.4.2's kind (its window hooked without
    # SetWindowLongPtr: built 32-bit), tried where no 32-bit program runs.
    port32=$work/port-32-bit
    if . "$project/windows/wine.sh" && wine_i386_refused > /dev/null; then
      if [ ! -d "$port32" ]; then
        cp -R "$source" "$port32.new" && sed -i 's/SetWindowLongPtr/SetWindowLong/' "$port32.new/src/win/wwnd.c" &&
          mv "$port32.new" "$port32" || exit 1
      fi
    else
      port32=
      echo "note: 32-bit programs run here; the rows of a 32-bit port where none runs are left out"
    fi
    # the case | name | expected status | expected text (a grep pattern) | command
    while IFS='|' read -r group name want pattern command; do
      [ "errors_$group" = "$case_name" ] || continue
      case $name in *windows*|*cross*) [ $windows_rows = yes ] || continue ;; esac
      case $name in *"no 32-bit program runs"*) [ -n "$port32" ] || continue ;; esac
      err=$work/$name.err
      eval "$command" > "$work/$name.out" 2> "$err"
      status=$?
      sed 's/^/  /' "$err"
      check "$name: status $want (got $status)" [ "$status" -eq "$want" ]
      check "$name: says /$pattern/" grep -q -- "$pattern" "$err" "$work/$name.out"
    done <<ROWS
user|not a tree, build|2|not a source tree of the Allegro 4 library|bash "$project/tools/build_library.sh" "$empty"
user|not a tree, show|2|not a source tree of the Allegro 4 library|env -u DISPLAY bash "$project/tools/show_pages.sh" --library-source "$empty" "$work/no-report"
user|not a tree, windows|2|not a source tree of the Allegro 4 library|bash "$project/windows/build.sh" --library-source "$empty" "$work/windows"
user|no such folder|2|no such folder|bash "$project/tools/build_library.sh" "$work/nothing-here"
user|no such patch|2|no such patch file|bash "$project/tools/build_library.sh" --fault "$work/none.patch" "$source"
user|does not build|2|building the library in .* failed; the last lines of its log|bash "$project/tools/build_library.sh" "$broken"
user|does not build, again|2|this tree is broken on purpose|bash "$project/tools/build_library.sh" "$broken"
user|does not build, bisect|125|cannot judge|bash "$project/tools/bisect_step.sh" --library-source "$broken" --out "$work/broken-steps"
user|empty patch|2|--fault .*empty.patch: the patch is empty|env -u DISPLAY bash "$project/tools/show_pages.sh" --fault "$work/empty.patch" "$work/no-report"
user|not a patch|2|--fault .*README.md: not a patch|bash "$project/tools/build_library.sh" --fault "$project/README.md" "$source"
user|patch adds a file only|2|new-file.patch changes no file of the library's source|bash "$project/tools/build_library.sh" --fault "$work/new-file.patch" "$source"
user|patch does not apply|2|no-apply.patch does not apply to|bash "$project/tools/build_library.sh" --fault "$work/no-apply.patch" "$source"
user|empty library source|2|--library-source: the value is empty|env -u DISPLAY bash "$project/tools/show_pages.sh" --library-source "" "$work/no-report"
user|empty fault|2|--fault: the value is empty|bash "$project/tools/matrix.sh" --fault "" "$work/no-report"
user|empty fix|2|--fix: the value is empty|bash "$project/tools/matrix.sh" --fix "" "$work/no-report"
user|no such fix|2|--fix .*none.patch: no such patch file|env -u DISPLAY bash "$project/tools/show_pages.sh" --fix "$work/none.patch" "$work/no-report"
user|fix not a patch|2|--fix .*README.md: not a patch|bash "$project/tools/build_library.sh" --fix "$project/README.md" "$source"
user|fix does not apply|2|no-apply.patch does not apply to|bash "$project/tools/build_library.sh" --fix "$work/no-apply.patch" "$source"
user|as released with a value|2|unknown option --as-released=yes|bash "$project/tools/matrix.sh" --as-released=yes "$work/no-report"
user|as released with built programs, windows|2|takes no --library-source, --fix, --fault or --as-released|bash "$project/windows/verdict.sh" --programs "$work" --as-released "$work/no-report"
user|a value missing|2|--fault needs a value|env -u DISPLAY bash "$project/tools/show_pages.sh" --fault
user|unknown option|2|unknown option --falt|env -u DISPLAY bash "$project/tools/show_pages.sh" --falt "$fault_patch"
user|option after the argument, show|2|--fault comes after the argument .*no-report; options come first|env -u DISPLAY bash "$project/tools/show_pages.sh" "$work/no-report" --fault "$fault_patch"
user|option after the argument, matrix|2|--leg comes after the argument|bash "$project/tools/matrix.sh" "$work/no-report" --leg x11-24
user|two arguments|2|too many arguments (at most 1)|env -u DISPLAY bash "$project/tools/show_pages.sh" "$work/no-report" "$work/other-report"
user|no leg, bisect|2|--legs: the value is empty|bash "$project/tools/bisect_step.sh" --library-source "$source" --legs ""
user|commas only, bisect|2|--legs , names no leg|bash "$project/tools/bisect_step.sh" --library-source "$source" --legs ,
user|unknown leg, bisect|2|unknown leg mac|bash "$project/tools/bisect_step.sh" --library-source "$source" --legs x11,mac
user|unknown system|2|--system: linux or windows, not mac|bash "$project/tools/build_library.sh" --system mac "$source"
user|empty library file, verdict|2|--library-file: give a path|env -u DISPLAY "$project/build/verdict/verdict" --out "$work/no-report" --library-file ""
user|unknown driver, windows|2|--driver: DXWN, DXOV or GDIB|bash "$project/windows/verdict.sh" --driver ABCD "$work/no-report"
user|a depth no X server has, windows|2|--depth: 8, 15, 16, 24 or 30 .*, not 12|bash "$project/windows/verdict.sh" --depth 12 "$work/no-report"
user|as released without a Windows leg, bisect|2|--as-released is for the Windows library, and no Windows leg is run|bash "$project/tools/bisect_step.sh" --library-source "$source" --as-released --legs x11
windows_release|no model of the desktop, windows|2|cannot be judged: the windows converter has no model for depth 8|bash "$project/windows/verdict.sh" --library-source "$source" --depth 8 "$work/windows-depth-8"
windows_fault|a fault of any name, windows|1|regions differ: sysbuf_test draw_sprite 10 cells|bash "$project/windows/verdict.sh" --library-source "$source" --fault "$work/ddraw-fault.txt" "$work/windows-fault-txt"
windows_fault|a fault of any name, bisect windows|1|windows: a cell differs|bash "$project/tools/bisect_step.sh" --legs windows --library-source "$source" --fault "$work/ddraw-fault.txt" --out "$work/windows-steps"
user|another library loaded|2|did not load the library asked for, $work/liballeg.so.4.4.3; loaded: /|env -u DISPLAY "$project/build/verdict/verdict" --out "$work/wrong-library" --library-file "$work/liballeg.so.4.4.3"
user|no cross compiler|2|no cross compiler for Windows: x86_64-w64-mingw32-gcc is not on PATH|PATH="$nocross" bash "$project/windows/build.sh" --library-source "$source" "$work/windows"
user|a 32-bit port where no 32-bit program runs, windows|2|port is 32-bit, and 32-bit Windows programs are not available here: this machine's kernel runs no 32-bit programs (Exec format error)|bash "$project/windows/build.sh" --library-source "$port32" "$work/windows"
user|a 32-bit port where no 32-bit program runs, bisect windows|125|32-bit Windows programs are not available here: this machine's kernel runs no 32-bit programs (Exec format error)|bash "$project/tools/bisect_step.sh" --legs windows --library-source "$port32" --out "$work/port-32-steps"
ROWS
    if [ "$case_name" = errors_user ]; then
      # The failed build shows where its whole log is, the log holds the
      # error, and nothing is left that looks like a good build.
      log=$(sed -n 's/^build_library.sh: the whole log: //p' "$work/does not build.err")
      check "the whole log is named and holds the error" grep -q "this tree is broken on purpose" "${log:-/nonexistent}"
      check "no stamp, no programs' library.txt after the failed build" \
        [ -z "$(find "$LIBRARY_BUILD_ROOT" -path "*broken-library-*" \( -name stamp -o -name library.txt \) 2>/dev/null)" ]
      check "nothing printed as a programs folder" [ ! -s "$work/does not build.out" ]
      check "the option errors ran nothing: no report made" [ ! -e "$work/no-report" ]
    fi
    # A fix of the Windows series given again with --fix is applied once:
    # the same build, its patches the harness patch and the series in order,
    # each with its kind.  (The Windows leg's own build root: up to date
    # when the suite's Windows legs have built it.)
    if [ "$case_name" = errors_windows_release ] && [ $windows_rows = yes ]; then
      series=$project/tools/fixes/windows/series
      plain=$(bash "$project/tools/build_library.sh" --system windows "$source" "$project/build/windows/library")
      again=$(bash "$project/tools/build_library.sh" --system windows --fix "$(dirname "$series")/$(sed -n '2s/|.*//p' "$series")" \
                "$source" "$project/build/windows/library")
      check "a fix of the series given again with --fix is the same build" [ -n "$plain" -a "$plain" = "$again" ]
      check "the build's patches.tsv: the harness patch, then the series, each with its kind" \
        [ "$(cat "$plain/patches.tsv")" = "$(printf 'harness\twine-keyboard-guid.patch\n'; sed 's/|.*//; s/^/fix\t/' "$series")" ]
    fi
    ;;

  errors_fetch)
    # A fetch cut short leaves a part of the tree; a later fetch takes it
    # for nothing and fetches again.
    half=$work/fetch-cut-short
    rm -rf "$half" && mkdir -p "$half/$(basename "$source")" || exit 1
    (cd "$source" && { find . -type f | head -n 140; echo ./src/bmp.c; } | tar -cf - -T -) |
      tar -C "$half/$(basename "$source")" -xf - || exit 1
    fetched=$(bash "$project/tools/fetch_allegro_source.sh" "$half" 2>"$work/fetch-cut-short.err")
    check "a tree a fetch did not finish is fetched again, whole" \
      [ "$(find "$fetched" -type f | wc -l)" -eq "$(find "$source" -type f | wc -l)" ]
    ;;
  *) echo "usage: $0 CASE SOURCE WORK (the cases: see the top of the file)" >&2; exit 2 ;;
esac
[ $fail -eq 0 ] && echo "library ($case_name): as expected"
exit $fail
