#!/bin/bash
# The release history: the driver matrix (tools/matrix.sh) run over several
# revisions of the library, and one page of them, revision x leg.
#
#   tools/history.sh --library-source DIR [--leg LEG]... [--fix PATCH]...
#                    [--fault PATCH] [--as-released] [OUT] REV...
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
#
# OUT (default history-report/) is the first argument when it is not a
# revision of DIR.  It receives index.html, the page: a row per revision
# (linked to its matrix), a column per leg, each cell the leg's state
# (tools/matrix.sh says what each means) linked to the leg's report; and
# history.tsv, one line per revision and leg: revision, commit, leg, state.
# A revision that cannot be built for a system has that system's legs "not
# judged", with the build's reason; one whose matrix gave no report at all
# (OUT/FOLDER/failure.txt says why) has every leg not judged.  None is left
# out.
#
# SIGINT, SIGTERM and SIGHUP end the matrix running (and so its legs), and
# the history exits with 128 + the signal, writing no page.
#
# Exit status: 0 the page is written, whatever the legs' states (a history
# shows the faults of the revisions that have them); 2 a bad command line,
# DIR not a git checkout, a REV that names no commit of DIR, the set-up
# failed, or the page could not be written.
set -u
me=history.sh
tools=$(cd "$(dirname "$0")" && pwd)
. "$tools/child_groups.sh"
. "$tools/library_options.sh"
legs=() matrix_options=()
option() {
  case $1 in
    --leg) legs+=(--leg "$2") ;;
    -h|--help) sed -n '2,/^set -u/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) library_option "$@" || return 1
       [ "$1" = --library-source ] || matrix_options+=("$@") ;;
  esac
}
options_parse "$library_option_spec --leg= -h --help" 1000 "$@" || exit 2
[ -n "$library_source" ] || { echo "$me: give --library-source DIR, a git checkout of the library" >&2; exit 2; }
git -C "$library_source" rev-parse --git-dir >/dev/null 2>&1 ||
  { echo "$me: $library_source is not a git checkout of the library" >&2; exit 2; }
source_dir=$(realpath "$library_source")
set -- "${arguments[@]}"
out=history-report
if [ $# -ge 1 ] && { [ -d "$1" ] || ! git -C "$source_dir" rev-parse -q --verify "$1^{commit}" >/dev/null; }; then
  out=$1
  shift
fi
[ $# -ge 1 ] || { echo "$me: name the revisions of $source_dir to run (REV...)" >&2; exit 2; }
revisions=("$@") commits=() folders=()
for rev in "${revisions[@]}"; do
  commit=$(git -C "$source_dir" rev-parse -q --verify "$rev^{commit}") ||
    { echo "$me: $rev names no commit of $source_dir" >&2; exit 2; }
  folder=$(printf '%s' "$rev" | LC_ALL=C tr -c 'A-Za-z0-9._-' '_')
  for f in "${folders[@]}"; do
    [ "$f" != "$folder" ] || { echo "$me: $rev is given twice (or as another name of the folder $folder)" >&2; exit 2; }
  done
  commits+=("$commit") folders+=("$folder")
done
ensure_targets="verdict matrix_report matrix_leg history_report gfx_driver_probe sysbuf_test membuf_test" ensure_failure_status=2
. "$tools/ensure_build.sh" windows
mkdir -p "$out" && out=$(realpath "$out") || exit 2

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

status=0
for i in "${!revisions[@]}"; do
  rev=${revisions[i]} commit=${commits[i]} folder=${folders[i]}
  dir=$out/$folder start=
  rm -rf "$dir" && mkdir -p "$dir" || exit 2
  echo "$me: $rev (${commit:0:12}): the matrix into $dir" >&2
  # The matrix takes only a new or empty folder for its report: the
  # revision's own files go in beside its report once it has run.
  said=$work/said.$$
  if ! tree_at "$folder" "$commit" > "$said" 2>&1; then
    { echo "the revision could not be checked out at ${commit:0:12}:"; cat "$said"; } > "$dir/failure.txt"
  else
    start=$(date +%s%N)
    run_group bash "$tools/matrix.sh" --library-source "$work/trees/$folder" "${matrix_options[@]}" "${legs[@]}" \
      "$dir" > "$said" 2>&1
    status=$?
    mv "$said" "$dir/matrix.log" || exit 2
    case $status in
      129|130|143) echo "$me: interrupted (status $status)" >&2; exit $status ;;
    esac
    if [ ! -f "$dir/matrix.json" ]; then
      { echo "the matrix gave no report (exit status $status):"; grep -v '^ ' "$dir/matrix.log" | tail -n 3; } > "$dir/failure.txt"
    fi
  fi
  rm -f "$said"
  printf '%s\n' "$rev" > "$dir/revision" && printf '%s\n' "$commit" > "$dir/commit" || exit 2
  [ -z "$start" ] || echo "$me: $rev: the matrix ended with status $status ($(( ($(date +%s%N) - start) / 1000000 )) ms)" >&2
done
"$build_dir/verdict/matrix/history_report" --legs "$tools/matrix/legs.tsv" --out "$out" \
  --title "Release history of $(basename "$source_dir")" "${legs[@]}" "${folders[@]}" || exit 2
