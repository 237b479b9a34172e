#!/bin/bash
# The release history: the driver matrix (tools/matrix.sh) run over several
# revisions of the library, one page of them, revision x leg, and where a
# leg's state changes between two releases, the commit that changed it.
#
#   tools/history.sh --library-source DIR [--leg LEG]... [--fix PATCH]...
#                    [--fault PATCH] [--as-released] [--timeout S] [--runs N]
#                    [--junit FOLDER] [--against OLD] [--bisect LEG]
#                    [--strict] [OUT] REV...
#
# DIR is a git checkout (or clone) of the library; each REV a revision of it
# (a tag such as v4-2-0 or 4.4.3.1, a branch, a commit).  Each revision is
# checked out into a tree of its own under build/history/trees/ (from a
# clone of DIR made there once: DIR itself is never written to) and its
# matrix is run on that tree, with the legs named by --leg (default: every
# leg of tools/matrix/legs.tsv) and the library's options given, into
# OUT/FOLDER, FOLDER being REV with every character but letters, digits and
# ._- made _.  The revisions run one after the other, each matrix with its
# legs side by side; their builds are cached by the commit (tools/build_library.sh).
# Each matrix's lines reach the terminal as they come, after the revision
# (and stay in OUT/FOLDER/matrix.log).  --timeout, --runs and --against are
# each revision's matrix's (tools/matrix.sh); --junit FOLDER writes each
# revision's legs as JUnit XML into FOLDER/FOLDER-OF-REV.xml.  --strict runs
# each leg's strict twin in its place (tools/matrix.sh --strict): which
# revisions breach DirectDraw's lock contract.
#
# OUT (default history-report/) is the first argument when it is an
# existing folder, or when it is no revision of DIR and more revisions
# follow; a first argument that is neither a folder nor a revision but
# looks like one (a tag-like name such as v4-2-9 or 4.4.3.2, a commit's
# hash, REV~N) is refused, saying so (give a new OUT as ./NAME).  It
# receives index.html, the page: what ran (in its title the library with
# its fixes or as released, and the fault; when the history started, on
# which host, from which commit of the project and whether dirty, how long
# it took; DIR and each system's patches with their kinds), then a row per
# revision (linked to its matrix where one ran, its library on a hover),
# in the order of the releases (by the date of each revision's commit), a
# column per leg, each cell the leg's state (tools/matrix.sh says what each
# means) linked to the leg's report, a differing one naming its regions as
# the verdict's headline does, one not judged saying why (neighbouring legs
# not judged for one reason in one cell); then each change: a leg whose state
# goes from none of the faults to one or back between two revisions judged
# one after the other ("x11-24: right up to 4.4.2, differs from 4.4.3"),
# with the one command that bisects it (tools/bisect_step.sh on that leg,
# with --find-fix for a mend), also printed; history.tsv, one line per
# revision and leg: revision, commit, leg, state; and history.json, the same
# with the changes.  A revision that cannot be built for a system has that
# system's legs "not judged", with the build's reason; one whose matrix gave
# no report at all (OUT/FOLDER/failure.txt says why) has every leg not
# judged, and so has one that is no library tree, saying why (its matrix is
# not run).  None is left out.
#
# --bisect LEG then runs each change of that leg's bisect (git bisect run
# tools/bisect_step.sh --leg LEG, with the history's library options) in a
# clone of DIR under build/history/bisect/, its lines on the terminal, its
# files in OUT/bisect/LEG/FROM..TO/ (bisect.log, the last step's matrix
# steps/ and found.json: the commit found, its subject and the files it
# changed, or why none was named), and puts the commit found on the page.
#
# SIGINT, SIGTERM and SIGHUP end the matrix or the bisect running (and so
# its legs), and the history exits with 128 + the signal, writing no page.
#
# Exit status: 0 the page is written, whatever the legs' states (a history
# shows the faults of the revisions that have them) and whatever a bisect
# found; 2 a bad command line (an unknown leg, a bad --runs, DIR no such
# folder or no git checkout, none of the revisions a library tree, a first
# argument that looks like a revision and is none, --as-released without a
# Windows leg, an OUT that holds files but no .history, the mark a history
# leaves in its OUT (tools/report_folder.sh): refused before anything is
# built, leaving nothing), a REV that names no commit of DIR, OLD cannot
# be read, the set-up failed, or the page could not be written.
set -u
me=history.sh
tools=$(cd "$(dirname "$0")" && pwd)
. "$tools/child_groups.sh"
. "$tools/library_options.sh"
. "$tools/library_source.sh"
legs=() matrix_options=() library_options=() junit= against= bisect_leg=
option() {
  case $1 in
    --leg) legs+=(--leg "$2") ;;
    --runs) options_count --runs "$2" 1000 runs || return 1
            matrix_options+=(--runs "$((10#$2))") ;;
    --timeout) [[ $2 =~ ^[0-9]+$ ]] && (($2 > 0)) || { options_error "--timeout takes a number of seconds, not $2"; return 1; }
               matrix_options+=(--timeout "$2") library_options+=(--timeout "$2") ;;
    --junit) junit=$(realpath -m "$2") ;;
    --against) against=$(realpath -m "$2") ;;
    --bisect) bisect_leg=$2 ;;
    --strict) matrix_options+=(--strict) ;;
    -h|--help) sed -n '2,/^set -u/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) library_option "$@" || return 1
       [ "$1" = --library-source ] || { matrix_options+=("$@") library_options+=("$@"); } ;;
  esac
}
history_started=$(date +%s.%N)
options_parse "$library_option_spec --leg= --runs= --timeout= --junit= --against= --bisect= --strict -h --help" 1000 "$@" || exit 2
[ -n "$library_source" ] || { options_refuse "give --library-source DIR, a git checkout of the library"; exit 2; }
[ -d "$library_source" ] || { options_refuse "--library-source $library_source: no such folder"; exit 2; }
# The top of a checkout (or a bare clone), not a folder inside another's.
library_is_checkout "$library_source" || [ "$(git -C "$library_source" rev-parse --is-bare-repository 2>/dev/null)" = true ] ||
  { options_refuse "--library-source $library_source is not a git checkout of the library (nor the top of one)"; exit 2; }
source_dir=$(realpath "$library_source")
set -- "${arguments[@]}"
out=history-report
# looks_like_revision NAME: a tag-like name (v4-2-9, 4.4.3.2), a commit's
# hash, a revision with a suffix (REV~2, REV^), or a branch of a remote of
# DIR (origin/4.5).
looks_like_revision() {
  [[ $1 =~ ^v?[0-9]+([._-][0-9]+)*$ || $1 =~ ^[0-9a-f]{7,40}$ || $1 == *[~^]* || $1 == *@\{* ]] && return 0
  [[ $1 == */* ]] && git -C "$source_dir" remote | grep -qxF -- "${1%%/*}"
}
if [ $# -ge 1 ] && ! git -C "$source_dir" rev-parse -q --verify "$1^{commit}" >/dev/null; then
  if [ ! -d "$1" ] && looks_like_revision "$1"; then
    options_refuse "$1 is neither a folder nor a revision of $source_dir, though it looks like one; give the revisions as DIR has them (git -C $source_dir tag), or a new OUT as ./$1"
    exit 2
  fi
  out=$1
  shift
elif [ $# -ge 2 ] && [ -d "$1" ]; then
  out=$1
  shift
fi
[ $# -ge 1 ] || { options_refuse "name the revisions of $source_dir to run (REV...)"; exit 2; }
revisions=("$@") commits=() folders=() problems=()
declare -A no_tree=()  # folder -> why the revision is no library tree
for rev in "${revisions[@]}"; do
  commit=$(git -C "$source_dir" rev-parse -q --verify "$rev^{commit}") ||
    { options_refuse "$rev names no commit of $source_dir"; exit 2; }
  folder=$(printf '%s' "$rev" | LC_ALL=C tr -c 'A-Za-z0-9._-' '_')
  for f in "${folders[@]}"; do
    [ "$f" != "$folder" ] || { options_refuse "$rev is given twice (or as another name of the folder $folder)"; exit 2; }
  done
  commits+=("$commit") folders+=("$folder")
  problem=$(library_revision_problem "$source_dir" "$rev") && problems+=("$problem") no_tree[$folder]=$problem
done
[ ${#problems[@]} -lt ${#revisions[@]} ] ||
  { options_refuse "none of the revisions is a library tree: $(printf '%s\n' "${problems[@]}" | paste -sd';' | sed 's/;/; /g')"; exit 2; }
out_path=$(realpath -m "$out")
if [[ -n $against ]]; then
  [[ $against != "$out_path" ]] || { options_refuse "--against $against: that is OUT itself, which this run replaces"; exit 2; }
  for f in "${folders[@]}"; do
    [[ $against/ != "$out_path/$f/"* ]] ||
      { options_refuse "--against $against: that is in OUT/$f, which this run replaces"; exit 2; }
  done
fi
[[ -z $junit || ! -e $junit || -d $junit ]] || { options_refuse "--junit $junit: not a folder"; exit 2; }
ensure_targets="verdict matrix_report matrix_leg compare_report history_report gfx_driver_probe sysbuf_test membuf_test" ensure_failure_status=2
. "$tools/ensure_build.sh" windows

# The legs, and the leg to bisect, checked before anything runs.
listed=$("$build_dir/verdict/matrix/matrix_report" --legs "$tools/matrix/legs.tsv" --list) || exit 2
table=$(cut -f1 <<< "$listed")
windows_leg=
[[ ${#legs[@]} -gt 0 ]] || windows_leg=yes
for ((i = 1; i < ${#legs[@]}; i += 2)); do
  grep -qxF -- "${legs[i]}" <<< "$table" ||
    { options_refuse "unknown leg ${legs[i]} (the legs of tools/matrix/legs.tsv: $(paste -sd' ' <<< "$table"))"; exit 2; }
  [[ $(awk -F'\t' -v l="${legs[i]}" '$1 == l { print $2 }' <<< "$listed") != windows ]] || windows_leg=yes
done
# What each revision's matrix would refuse, refused here once.
[[ -z $library_as_released || -n $windows_leg ]] ||
  { options_refuse "--as-released is for the Windows library, and no Windows leg is run"; exit 2; }
if [[ -n $bisect_leg ]]; then
  grep -qxF -- "$bisect_leg" <<< "$table" ||
    { options_refuse "--bisect $bisect_leg: no such leg (the legs of tools/matrix/legs.tsv: $(paste -sd' ' <<< "$table"))"; exit 2; }
  [[ ${#legs[@]} -eq 0 || " ${legs[*]} " == *" --leg $bisect_leg "* ]] ||
    { options_refuse "--bisect $bisect_leg: not a leg of this history (--leg ${legs[*]//--leg /})"; exit 2; }
fi
if [[ -n $against ]]; then
  "$build_dir/verdict/matrix/compare_report" --legs "$tools/matrix/legs.tsv" --check "$against" ||
    { options_refuse "--against $against: nothing to compare with"; exit 2; }
  matrix_options+=(--against "$against")
fi
# OUT is a history's (its mark is .history) or new: each revision's folder
# in it is made afresh, and no folder of anyone else's may be taken for one.
# Until the revisions run, what this run made is removed at any end.
. "$tools/report_folder.sh"
why=$(report_folder_refusal "$out" .history) && { options_refuse "OUT: $why"; exit 2; }
[ -e "$out" ] || out_made=yes
[[ -z $junit || -e $junit ]] || junit_made=yes
revisions_begun=
leave_nothing() {
  [[ -z $revisions_begun ]] || return 0
  [[ -z ${out_made:-} ]] || rm -rf "${out:?}"
  [[ -z ${junit_made:-} ]] || rm -rf "${junit:?}"
}
trap 'begin_clean_up; leave_nothing; end_clean_up' EXIT
report_folder_mark "$out" .history && out=$(realpath "$out") || exit 2
[[ -z $junit ]] || mkdir -p "$junit" || exit 2

# The trees: one checkout a revision, from a clone of DIR that shares its
# objects, so that a commit made in DIR later is found too.
work=$build_dir/history
clone=$work/clone
if [ ! -d "$clone/.git" ]; then
  rm -rf "$clone" && mkdir -p "$work" &&
    git clone -q --shared --no-checkout "$source_dir" "$clone" ||
    { echo "$me: cannot clone $source_dir into $clone" >&2; exit 2; }
fi
# tree_at FOLDER COMMIT: the revision's tree, checked out at COMMIT and clean.
tree_at() {
  local tree=$work/trees/$1
  if [ -e "$tree/.git" ]; then
    git -C "$tree" checkout -q --detach --force "$2" && git -C "$tree" clean -q -f -d -x
  else
    rm -rf "$tree" && mkdir -p "$work/trees" && git -C "$clone" worktree prune &&
      git -C "$clone" worktree add -q --detach --force "$tree" "$2"
  fi
}
# The matrix takes only a new or empty folder for its report: its output
# goes to a log of this run's own, moved in beside the report once it has
# run, and removed at any end.
# (Named apart from the locals of the functions a signal may come in:
# progress_wait has a "said" of its own.)
matrix_log=$work/said.$$
trap 'begin_clean_up; leave_nothing; rm -f "$matrix_log"; end_clean_up' EXIT
# shown LOG WHAT PREFIX CMD...: CMD in a process group of its own, its
# output into LOG and onto the terminal as it comes, each line after PREFIX;
# CMD's exit status.
shown() {
  local log=$1 what=$2 prefix=$3 pid status
  shift 3
  start_group "$@" > "$log" 2>&1
  pid=$group_pid
  progress_lines=$prefix progress_wait "$what" "$pid" "$log"
  status=$?
  forget_group "$pid"
  return $status
}

revisions_begun=yes
for i in "${!revisions[@]}"; do
  rev=${revisions[i]} commit=${commits[i]} folder=${folders[i]}
  dir=$out/$folder start=
  rm -rf "$dir" && mkdir -p "$dir" || exit 2
  echo "$me: $rev (${commit:0:12}): the matrix into $dir" >&2
  if [[ -n ${no_tree[$folder]:-} ]]; then
    echo "the revision is no library tree: ${no_tree[$folder]}" > "$dir/failure.txt"
  elif ! checked=$(tree_at "$folder" "$commit" 2>&1); then
    { echo "the revision could not be checked out at ${commit:0:12}:"; echo "$checked"; } > "$dir/failure.txt"
  else
    start=$(date +%s%N)
    shown "$matrix_log" "running the matrix of $rev" "$rev: " bash "$tools/matrix.sh" \
      --library-source "$work/trees/$folder" "${matrix_options[@]}" "${legs[@]}" \
      ${junit:+--junit "$junit/$folder.xml"} "$dir"
    status=$?
    mv "$matrix_log" "$dir/matrix.log" || exit 2
    case $status in
      129|130|143) echo "$me: interrupted (status $status)" >&2; exit $status ;;
    esac
    if [ ! -f "$dir/matrix.json" ]; then
      { echo "the matrix gave no report (exit status $status):"; grep -v '^ ' "$dir/matrix.log" | tail -n 3; } > "$dir/failure.txt"
    fi
  fi
  printf '%s\n' "$rev" > "$dir/revision" && printf '%s\n' "$commit" > "$dir/commit" &&
    git -C "$source_dir" show -s --format=%ct "$commit" > "$dir/commit_time" || exit 2
  [ -z "$start" ] || echo "$me: $rev: the matrix ended with status $status ($(( ($(date +%s%N) - start) / 1000000 )) ms)" >&2
done
# The page, with the command that bisects each change: the step and the
# history's library options, word by word.
step_words=(--bisect-step "$tools/bisect_step.sh")
for w in "${library_options[@]}"; do step_words+=(--bisect-step "$w"); done
page() {
  "$build_dir/verdict/matrix/history_report" --legs "$tools/matrix/legs.tsv" --out "$out" \
    --title "Release history of $(basename "$source_dir")" --library-source "$source_dir" "${step_words[@]}" \
    --started "$history_started" ${library_as_released:+--as-released} "${legs[@]}" "${folders[@]}"
}
page || exit 2
[[ -n $bisect_leg ]] || exit 0

# --- the bisects ------------------------------------------------------------
# bisect_change FROM TO MEND DIR: the change's bisect in a clone of DIR of
# the leg's own; found.json in OUT/DIR says what it found.
bisect_change() {
  local from=$1 to=$2 mend=$3 bdir=$out/$4 tree=$work/bisect/$bisect_leg terms=() status new old found left
  rm -rf "$bdir" && mkdir -p "$bdir" || return 2
  if [ ! -d "$tree/.git" ]; then
    rm -rf "$tree" && mkdir -p "$work/bisect" && git clone -q --shared --no-checkout "$source_dir" "$tree" || return 2
  fi
  git -C "$tree" bisect reset >/dev/null 2>&1
  git -C "$tree" checkout -q --detach --force "$from" && git -C "$tree" clean -q -f -d -x || return 2
  [[ $mend == true ]] && terms=(--term-old=broken --term-new=fixed --find-fix)
  echo "$me: bisecting $bisect_leg between ${from:0:12} and ${to:0:12} in $tree (log: $bdir/bisect.log)" >&2
  run_bisect() {
    cd "$tree" && git bisect start "${terms[@]:0:2}" "$to" "$from" &&
      git bisect run bash "$tools/bisect_step.sh" --leg "$bisect_leg" "${library_options[@]}" "${terms[@]:2}" \
        --out "$bdir/steps"
  }
  shown "$bdir/bisect.log" "bisecting $bisect_leg" "bisect $bisect_leg: " run_bisect
  status=$?
  case $status in 129|130|143) return $status ;; esac
  new=$(git -C "$tree" bisect terms --term-new 2>/dev/null) old=$(git -C "$tree" bisect terms --term-old 2>/dev/null)
  found=$(git -C "$tree" rev-parse -q --verify "refs/bisect/$new" 2>/dev/null)
  # Found when the bisect ended well and nothing is left between the first
  # commit of the new state and the commits of the old.
  left=$( [ -n "$found" ] && git -C "$tree" rev-list "$found" --not $(git -C "$tree" for-each-ref --format='%(objectname)' "refs/bisect/$old-*") | wc -l)
  if [[ $status == 0 && $left == 1 ]]; then
    jq -n --arg commit "$found" --arg subject "$(git -C "$tree" show -s --format=%s "$found")" \
      --arg files "$(git -C "$tree" diff-tree --root -r -m --first-parent --no-commit-id --name-only "$found")" \
      --argjson status "$status" \
      '{found: true, commit: $commit, subject: $subject, files: ($files | split("\n") | map(select(. != ""))), status: $status}'
  else
    jq -n --argjson status "$status" --arg why "git bisect run ended with status $status$([[ ${left:-0} -gt 1 ]] && echo ", leaving $left commits, some of which could not be judged")" \
      '{found: false, why: $why, status: $status}'
  fi > "$bdir/found.json"
  git -C "$tree" bisect reset >/dev/null 2>&1
  return 0
}
changes=$(jq -r --arg leg "$bisect_leg" '.changes[] | select(.leg == $leg) | [.from.commit, .to.commit, .mend, .dir] | @tsv' \
  "$out/history.json") || exit 2
if [[ -z $changes ]]; then
  echo "$me: $bisect_leg: its state does not go from a fault to none or back between the revisions judged; nothing to bisect" >&2
  exit 0
fi
while IFS=$'\t' read -r from to mend dir; do
  bisect_change "$from" "$to" "$mend" "$dir"
  status=$?
  case $status in
    0) ;;
    129|130|143) echo "$me: interrupted (status $status)" >&2; exit $status ;;
    *) echo "$me: the bisect of $bisect_leg could not be set up in $work/bisect" >&2; exit 2 ;;
  esac
done <<< "$changes"
page || exit 2
