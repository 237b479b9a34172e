#!/bin/bash
# The Windows leg: both programs built for Windows, run under Wine on a
# private virtual X server and judged cell by cell by the verdict tool, as on
# Linux.
#
#   windows/verdict.sh [--library-source DIR] [--fix PATCH]... [--fault PATCH]...
#                      [--as-released] [--programs DIR]
#                      [--driver ID] [--renderer gl|gdi|no3d] [--depth D]
#                      [--timeout S] [--exit-timeout S] [--strict MODE] [OUT]
#
# Installs what it needs (as root), cross-builds the library (cached in
# build/windows/) and both programs, then runs build/verdict/verdict with the
# Windows programs in place of the Linux ones.  OUT (default
# windows-report/) receives the pictures, report.html, the verdict's results
# (results.json, doc/verdict.md) and driver.txt.  With
# --fault the programs are those linked against the library with a
# deliberate fault: PATCH, a patch file of any name (the one in the
# library's DirectDraw sprite path is windows/patches/fault-sprite-offset.patch).
# With --library-source the library is built from that source tree instead
# of Debian's.  The library has the fixes of tools/fixes/windows/series and
# each --fix PATCH; --as-released leaves the series out (only the harness
# patch windows/patches/wine-keyboard-guid.patch, which it needs under Wine,
# and any --fix or --fault given).  --programs DIR takes the programs already
# built there (a programs folder of windows/build.sh) and builds nothing.
# --strict MODE (stop, record, forward) runs both programs on the strict
# DirectDraw of their build (doc/strict_ddraw.md), which holds them to
# DirectDraw's lock contract: the verdict then names every breach, a state
# of its own, never right.
#
# Each run has its own folder under build/windows/legs/ with a copy of the
# programs and of the Wine prefix, removed at the end (and, should the run
# have been killed outright, by the next run), so that runs can go on side
# by side.  The prefix's files are hard links to the built prefix's
# (700 MB that neither Wine nor the programs write to), except the registry
# and the .ini files, which are copies: Wine writes those.  The run keeps one
# wineserver of its own for both programs (wineserver -p, run.sh's
# WINDOWS_RUN_SERVER_KEPT) and ends it, and every Wine process of the
# prefix, at its end, whatever the end.  In it:
#   --driver ID      the library's allegro.cfg, found through ALLEGRO, asks
#                    for that windowed driver ([graphics] gfx_cardw = ID):
#                    DXWN (DirectDraw window, the default), DXOV (overlay),
#                    GDIB (GDI); or the programs are the harness's
#                    fullscreen variant for that card (the programs'
#                    fullscreen-ID/, see tools/build_library.sh): DXAC
#                    (DirectDraw accelerated, what GFX_DIRECTX means), DXSO
#                    (software), DXSA (safe).  A fullscreen program sets the
#                    mode 640x480 and its window is the whole screen: the X
#                    server's screen is 640x480 (--screen 640x480 of the
#                    verdict tool), and Wine's messages of its display
#                    settings and of DirectDraw (err+system, warn+ddraw) go
#                    with the programs' standard error, saying why a mode
#                    set or a surface failed.  The variant's
#                    line (variant.txt) is part of the library's description
#                    in every report
#   --renderer R     Wine's Direct3D renderer in the prefix (HKCU
#                    Software\Wine\Direct3D "renderer"): gl (Wine's default),
#                    gdi or no3d
#   --depth D        the X server's depth, which Wine makes the desktop's
#                    (24: a 32-bit desktop; 16: 16-bit)
#   --timeout S      the verdict tool's bound on each program's page, and
#                    again on its end after the key (default 90: a start
#                    under Wine takes seconds, and may be made again); a
#                    program still running then is reported with where its
#                    threads waited, and killed
#   --exit-timeout S the bound on the end after the key instead (default:
#                    --timeout's)
# Wine traces every DirectDraw call; OUT/driver.txt then says, for each
# program, which driver drew and how many colour-keyed blits it made
# (windows/ddraw_evidence.sh).
#
# SIGINT, SIGTERM and SIGHUP end the build or the verdict tool (and so the
# X server and the programs), the wineserver and every Wine process of the
# prefix, and whatever else the run started wherever it runs (Wine's
# services leave the run's session: tools/child_groups.sh), and then remove
# the run's folder; the exit status is then 128 + the signal.
#
# Exit status: the verdict tool's; 2 when a build fails, the programs cannot
# run here (32-bit ones where the kernel runs no 32-bit program:
# windows/wine.sh), driver.txt cannot be written, or the command line is
# wrong (an unknown option or driver, an empty value, an option after OUT).
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../tools/library_options.sh"
. "$here/../tools/child_groups.sh"
programs= driver= renderer= depth=24 timeout=90 exit_timeout= strict=
option() {
  case $1 in
    --programs) programs=$(realpath -e "$2") || { options_error "--programs $2: no such folder"; return 1; } ;;
    # The library's windowed drivers (gfx_cardw): DirectDraw window and
    # overlay, GDI; its fullscreen DirectDraw drivers, each through the
    # programs' fullscreen variant for its card.
    --driver) case $2 in DXWN|DXOV|GDIB|DXAC|DXSO|DXSA) driver=$2 ;;
                *) options_error "--driver: DXWN, DXOV or GDIB (the library's windowed drivers), or DXAC, DXSO or DXSA (its fullscreen ones), not $2" ;; esac ;;
    --renderer) case $2 in gl|gdi|no3d) renderer=$2 ;;
                  *) options_error "--renderer: gl, gdi or no3d, not $2" ;; esac ;;
    # The depths the verdict's private Xvfb can have (checked before any build).
    --depth) case $2 in 8|15|16|24|30) ;;
               *) options_error "--depth: 8, 15, 16, 24 or 30 (the X server's depth in bits), not $2"; return 1 ;; esac
             depth=$2 ;;
    --timeout) [[ $2 =~ ^[0-9]+$ ]] && (($2 > 0)) || { options_error "--timeout takes a number of seconds, not $2"; return 1; }
               timeout=$2 ;;
    --exit-timeout) [[ $2 =~ ^[0-9]+$ ]] && (($2 > 0)) || { options_error "--exit-timeout takes a number of seconds, not $2"; return 1; }
                    exit_timeout=$2 ;;
    --strict) case $2 in stop|record|forward) strict=$2 ;;
                *) options_error "--strict: stop, record or forward (doc/strict_ddraw.md), not $2"; return 1 ;; esac ;;
    -h|--help) sed -n '2,/^set -u/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) library_option "$@" ;;
  esac
}
options_parse "$library_option_spec --programs= --driver= --renderer= --depth= --timeout= --exit-timeout= --strict= -h --help" 1 "$@" || exit 2
if [ -n "$programs" ] && { library_wanted || [ -n "$library_as_released" ]; }; then
  echo "verdict.sh: --programs runs programs already built; it takes no --library-source, --fix, --fault or --as-released" >&2
  exit 2
fi
out=${arguments[0]:-windows-report}
set --
ensure_targets=verdict ensure_failure_status=2
. "$here/../tools/ensure_build.sh" windows
windows_build="$build_dir/windows"

if [ -z "$programs" ]; then
  echo "verdict.sh: building for Windows (build.sh)" >&2
  windows_programs "$windows_build" || { echo "verdict.sh: the Windows build failed" >&2; exit 2; }
  programs=$library_programs_dir
elif [ -f "$programs/lock" ]; then
  # Held until the end, so that no build prunes it meanwhile.
  library_hold "$programs" || exit 2
fi
prefix=$(realpath -e "$programs/../wineprefix") ||
  { echo "verdict.sh: no Wine prefix beside $programs (run windows/build.sh)" >&2; exit 2; }
. "$here/wine.sh"
# The Wine that runs them here (windows/wine.sh), which must have a loader
# for them.
wine_arrange && wine_loader "$programs/sysbuf_test.exe" > /dev/null || exit 2

# The run's own folder: the programs, the prefix and the configuration.
# Its file "owner" names the run by its shell's pid and start time, which no
# later process shares: the folder of a run that is gone (killed with
# SIGKILL, or its machine stopped) is removed, with its wineserver, by the
# next run.
# process_id PID: the pid and the start time of that process, or nothing.
process_id() { [ -r "/proc/$1/stat" ] && echo "$1 $(sed 's/.*) //' "/proc/$1/stat" | cut -d' ' -f20)"; }
# end_leg DIR [own]: the run's wineserver and Wine processes (and whatever
# else this run started), then its prefix and its folder
# (tools/child_groups.sh); own: this run's own folder, whose Wine
# processes all carry its mark (a gone run's do not).
end_leg() {
  remove_wine_prefix "$1/wineprefix" ${2:-}
  rm -rf "$1"
}
mkdir -p "$windows_build/legs"
# The folders of runs that are gone (lib/run/prune.h: an owner that is no
# longer there, or none and older than 10 minutes), with one line saying so.
while IFS= read -r old_leg; do
  end_leg "$old_leg"
done < <([ ! -x "$build_dir/lib/run/build_prune" ] ||
         "$build_dir/lib/run/build_prune" runs "$windows_build/legs" --grace 600 --say verdict.sh)
leg=$(mktemp -d "$windows_build/legs/leg.XXXXXX") || exit 2
cleanup() {
  begin_clean_up
  end_leg "$leg" own
  end_clean_up
}
trap cleanup EXIT
process_id $$ > "$leg/owner.new" && mv "$leg/owner.new" "$leg/owner" || exit 2
mkdir -p "$leg/programs" "$leg/config" "$out"
# A fullscreen driver's programs: the variant for its card, on a screen of
# its mode.
variant= fullscreen=()
case $driver in
  DXAC|DXSO|DXSA)
    variant=$programs/fullscreen-$driver
    [ -f "$variant/variant.txt" ] ||
      { echo "verdict.sh: no fullscreen variant of the programs in $variant (run windows/build.sh)" >&2; exit 2; }
    fullscreen=(--screen 640x480 --env "WINDOWS_RUN_WINEDEBUG=-all,err+system,warn+ddraw") ;;
esac
description="$(cat "$programs/library.txt") (linked statically)${variant:+; $(cat "$variant/variant.txt")}"
# The prefix is copied while no build.sh makes it again (its lock), and only
# when it was made with the Wine installed now.
exec 8> "$(dirname "$prefix")/.lock" && flock -s 8 || exit 2
wine_prefix_current "$prefix" ||
  { echo "verdict.sh: the Wine prefix $prefix was made with another Wine installation than this one (run windows/build.sh to make it again)" >&2; exit 2; }
cp "${variant:-$programs}"/sysbuf_test.exe "${variant:-$programs}"/membuf_test.exe "$programs/library.txt" "$leg/programs/" &&
  wine_prefix_copy "$prefix" "$leg/wineprefix" || { echo "verdict.sh: cannot copy the programs and the prefix into $leg" >&2; exit 2; }
exec 8>&-
# The build's strict DirectDraw, where run.sh looks for it beside the programs.
if [ -n "$strict" ]; then
  [ -d "$(dirname "$programs")/strict_ddraw" ] && ln -s "$(realpath "$(dirname "$programs")/strict_ddraw")" "$leg/strict_ddraw" ||
    { echo "verdict.sh: no strict DirectDraw beside $programs (run windows/build.sh)" >&2; exit 2; }
fi
if [ -n "$renderer" ]; then
  printf '\n[Software\\\\Wine\\\\Direct3D]\n"renderer"="%s"\n' "$renderer" >> "$leg/wineprefix/user.reg"
fi
# No window manager runs on the private X server, and Wine is told so
# (Managed=N): it draws the windows' frames itself instead of waiting 2 s
# for a manager at every window's end.  The page is the client area inside
# that frame: drawn through Direct3D's GL renderer, the X window's one
# child, made for GL (--client-window); drawn through GDI (the GDI driver,
# renderer gdi or no3d), where there is no such child, the part of the
# window the frame leaves (--client-area).  A fullscreen program drawn
# through GDI has no frame to judge by: its window is left to the manager
# that is not there (Managed=Y, Wine's wait at its end kept), whole and
# black until the program draws, and its page is the whole window.
client_window=(--client-area)
[[ $driver != GDIB && ( -z $renderer || $renderer == gl ) ]] && client_window=(--client-window)
if [[ -n $variant && ${client_window[0]} == --client-area ]]; then
  client_window=()
else
  printf '\n[Software\\\\Wine\\\\X11 Driver]\n"Managed"="N"\n' >> "$leg/wineprefix/user.reg"
fi
: > "$leg/config/allegro.cfg"
[ -n "$driver" ] && [ -z "$variant" ] && printf '[graphics]\ngfx_cardw = %s\n' "$driver" > "$leg/config/allegro.cfg"
# The library reads allegro.cfg from the folder ALLEGRO names, as Windows sees it.
allegro_dir="Z:$(echo "$leg/config" | tr / '\\')"

# The run's wineserver, kept until cleanup ends it.
hold_point leg
WINEPREFIX=$leg/wineprefix WINEDEBUG=-all timeout 10 wineserver -p </dev/null >/dev/null 2>&1 ||
  { echo "verdict.sh: cannot start a wineserver for $leg/wineprefix" >&2; exit 2; }
hold_point server

# Under Wine a start takes a few seconds and may be retried twice by run.sh
# (each start bounded to 20 s without a window), so the bound on the page is
# wider than on Linux.  The verdict tool bounds the run; run.sh's own
# bound stays clear of it, so that a program that hangs after its key is
# still there for the tool to take its threads' backtraces (up to a few
# minutes) before it kills it.  The programs run through run.sh; every
# setting is a word of its own, so that no path is quoted into a command line.
run_group "$build_dir/verdict/verdict" --out "$out" --results "$out/results.json" --timeout "$timeout" \
  ${exit_timeout:+--exit-timeout "$exit_timeout"} ${strict:+--strict "$strict"} --depth "$depth" \
  --converter windows "${client_window[@]}" "${fullscreen[@]}" --library-description "$description" \
  --programs "$leg/programs" --launcher "$here/run.sh" \
  --env "ALLEGRO=$allegro_dir" --env "WINDOWS_RUN_DDRAW_TRACE_DIR=$leg" --env WINDOWS_RUN_SERVER_KEPT=1 \
  --env "WINDOWS_RUN_TIMEOUT=$((2 * timeout + 300))"
status=$?
evidence=$(for p in sysbuf_test membuf_test; do
  if [ -s "$leg/$p.trace" ]; then
    echo "$p: $(bash "$here/ddraw_evidence.sh" "$leg/$p.trace")"
  else
    echo "$p: no DirectDraw trace"
  fi
done)
printf '%s\n' "$evidence" | sed 's/^/driver: /'
# The proof of the driver is part of the verdict: not kept, not judged.
if ! printf '%s\n' "$evidence" > "$out/driver.txt"; then
  rm -f "$out/driver.txt"
  echo "verdict.sh: $out/driver.txt could not be written, so the driver that drew is not proven (exit status 2)" >&2
  status=2
fi
exit $status
