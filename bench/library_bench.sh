#!/bin/bash
# How long a step of the library's bisection takes (not part of the suite's
# pass or fail).
#
#   bench/library_bench.sh [--library-source DIR] [--runs N] [WORK]
#
# Makes a git checkout in WORK (default build/library-bench) of DIR (default:
# Debian's source of the installed library) and measures, with
# tools/bisect_step.sh and tools/build_library.sh:
#
#   cold build     the library and the programs built from nothing
#   warm step      nothing changed: from the start of bisect_step.sh to the
#                  moment it starts the verdict (target: under 2 s), and the
#                  whole step
#   one-file step  one source file changed and committed: build_library.sh,
#                  with the number of the library's files it compiled (an
#                  incremental build compiles one)
#
# Prints a table of medians of N runs (default 5).
set -u
repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/tools/library_options.sh"
runs=5 work=$repo/build/library-bench
option() {
  case $1 in
    --runs) [[ $2 =~ ^[1-9][0-9]*$ ]] || { options_error "--runs takes a number of runs, not $2"; return 1; }
            runs=$2 ;;
    -h|--help) options_usage; exit 0 ;;
    *) library_option "$@" ;;
  esac
}
# Of the library's options only --library-source: a patch would change what
# is measured.
options_parse "--library-source= --runs= -h --help" 1 "$@" || exit 2
work=${arguments[0]:-$work}
source=$(library_source_tree) || exit 2
mkdir -p "$work" && work=$(realpath "$work")
tree=$work/allegro
export LIBRARY_BUILD_ROOT=$work/builds
git_() { git -C "$tree" -c user.name=bench -c user.email=bench@localhost "$@"; }

now() { echo "${EPOCHREALTIME/./}"; }  # microseconds
ms() { echo $(( ($2 - $1) / 1000 )); }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# A fresh checkout and build folder, so that the first build is cold.
rm -rf "$tree" "$LIBRARY_BUILD_ROOT"
mkdir -p "$tree" && cp -R "$source"/. "$tree" && git_ init -q && git_ add -A && git_ commit -qm release || exit 1

t0=$(now)
bash "$repo/tools/build_library.sh" "$tree" >/dev/null 2>"$work/cold.log" || { cat "$work/cold.log"; exit 1; }
cold=$(ms "$t0" "$(now)")
build_log=$(ls "$LIBRARY_BUILD_ROOT"/*/build.log)

# warm_step: "MS-TO-JUDGING MS-WHOLE" of one step with nothing changed.
warm_step() {
  local start judging=
  start=$(now)
  while IFS= read -r line; do
    case $line in *"matrix.sh: x11-24: started"*) judging=$(now) ;; esac
  done < <(cd "$tree" && bash "$repo/tools/bisect_step.sh" --out "$work/steps" 2>&1 >/dev/null)
  echo "$(ms "$start" "${judging:-$start}") $(ms "$start" "$(now)")"
}
: > "$work/warm.tsv"
for _ in $(seq "$runs"); do warm_step >> "$work/warm.tsv"; done

: > "$work/one-file.tsv"
for i in $(seq "$runs"); do
  echo "/* change $i */" >> "$tree/src/graphics.c"
  git_ commit -qam "change $i"
  t0=$(now)
  bash "$repo/tools/build_library.sh" "$tree" >/dev/null 2>>"$work/one-file.log" || { cat "$work/one-file.log"; exit 1; }
  t=$(ms "$t0" "$(now)")
  echo "$t $(grep -c 'Building C object' "$build_log")" >> "$work/one-file.tsv"
done

to_judging=$(cut -d' ' -f1 "$work/warm.tsv" | median)
whole=$(cut -d' ' -f2 "$work/warm.tsv" | median)
one=$(cut -d' ' -f1 "$work/one-file.tsv" | median)
compiled=$(cut -d' ' -f2 "$work/one-file.tsv" | sort -u | tr '\n' ' ')
echo "Library builds and bisect steps, medians of $runs runs ($(nproc) cores):"
echo
echo "| what | ms |"
echo "|---|---:|"
echo "| cold build: the library and the programs from nothing | $cold |"
echo "| warm step, nothing changed: start to judging | $to_judging |"
echo "| warm step, nothing changed: the whole step (verdict included) | $whole |"
echo "| one file changed (src/graphics.c): build_library.sh | $one |"
echo
echo "files of the library compiled by each one-file rebuild: $compiled"
echo "warm step to judging: $to_judging ms (target under 2000): $([ "${to_judging%.*}" -lt 2000 ] && echo met || echo '**missed**')"
