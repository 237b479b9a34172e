# Sourced: a source tree of the Allegro 4 library given by the user
# (--library-source DIR): whether it is one, its fingerprint, what it is, and
# a patched copy of it.  Used by tools/build_library.sh, the one build of the
# library for every system.
#
#   library_tree_problem DIR          prints why DIR is not a library tree;
#                                     nothing (and status 1) when it is one
#   library_revision_problem REPO REV the same for the tree of the revision
#                                     REV of the git checkout REPO, read
#                                     from git (nothing is checked out)
#   library_tree_build DIR            how the tree is built: cmake (4.4 and
#                                     later: a CMakeLists.txt that sets
#                                     ALLEGRO_VERSION 4.x) or makefile (the
#                                     4.2 releases: fix.sh and makefile.all)
#   library_windows_bits DIR          32 or 64: how the tree is built for
#                                     Windows (64 where its port is 64-bit
#                                     clean)
#   library_fingerprint DIR PATCH...  a hash that changes whenever a file of
#                                     the tree or a patch changes (of a git
#                                     checkout that is exactly its commit,
#                                     the commit's)
#   library_describe DIR [KIND PATCH]...
#                                     one line: version, origin, commit,
#                                     Debian's patches, the build's patches
#                                     each with its kind (harness, fix,
#                                     fault)
#   library_folder_name DIR PATCH...  a folder name for the tree's builds,
#                                     the same for every state of the tree
#   library_patched_copy DIR DEST [PATCH | --where-needed PATCH]...
#                                     makes DEST the tree with the patches
#                                     applied, rewriting only the files whose
#                                     content differs, so that a build in
#                                     DEST stays incremental and sees every
#                                     change, whatever times the tree's
#                                     files carry.  A patch given with
#                                     --where-needed is left out when the
#                                     tree already has it (it applies in
#                                     reverse); the file of each one left
#                                     out is printed, one a line

# library_has DIR FILE [folder], library_read DIR FILE: whether the tree
# has the file (or folder), and its text; with library_revision set, the
# tree of that revision of the git checkout DIR.
library_revision=
library_has() {
  if [ -n "$library_revision" ]; then
    [ "$(git -C "$1" cat-file -t "$library_revision:$2" 2>/dev/null)" = "$([ -n "${3:-}" ] && echo tree || echo blob)" ]
  elif [ -n "${3:-}" ]; then
    [ -d "$1/$2" ]
  else
    [ -f "$1/$2" ]
  fi
}
library_read() {
  if [ -n "$library_revision" ]; then git -C "$1" cat-file -p "$library_revision:$2" 2>/dev/null; else cat "$1/$2" 2>/dev/null; fi
}

library_tree_build() {
  if library_has "$1" CMakeLists.txt && library_read "$1" CMakeLists.txt | grep -q '^set(ALLEGRO_VERSION 4\.'; then
    echo cmake
  elif library_has "$1" fix.sh && library_has "$1" makefile.all; then
    echo makefile
  else
    return 1
  fi
}

# library_windows_bits DIR: 64 when the tree's Windows port is 64-bit clean
# (it hooks its window with SetWindowLongPtr: 4.4.3 and later), else 32 (the
# 4.2 releases, 4.4.0 to 4.4.2), the way it is built for Windows.
library_windows_bits() {
  if [ "$(library_tree_build "$1")" = cmake ] && grep -q SetWindowLongPtr "$1/src/win/wwnd.c" 2>/dev/null; then
    echo 64
  else
    echo 32
  fi
}

library_tree_problem() {
  local dir=$1 name=${library_revision:+$library_revision of }$1
  if [ ! -d "$dir" ]; then
    echo "$dir: no such folder"
  elif ! library_tree_build "$dir" >/dev/null; then
    echo "$name: not a source tree of the Allegro 4 library (no CMakeLists.txt that sets ALLEGRO_VERSION 4.x, nor the fix.sh and makefile.all of a 4.2 release)"
  elif ! library_has "$dir" include/allegro/base.h || ! library_has "$dir" src folder; then
    echo "$name: not a whole source tree of the Allegro 4 library (no include/allegro/base.h or src/)"
  else
    return 1
  fi
}

library_revision_problem() {
  local library_revision=$2
  library_tree_problem "$1"
}

# True when DIR is the top of a git checkout (not merely inside one).
library_is_checkout() {
  local top
  top=$(git -C "$1" rev-parse --show-toplevel 2>/dev/null) && [ "$(realpath "$top")" = "$(realpath "$1")" ]
}

library_fingerprint() {
  local dir=$1; shift
  {
    # A git checkout that is exactly its commit (nothing changed, nothing
    # untracked, nothing ignored) is that commit, whatever times checking
    # it out gave its files: a commit checked out again (a bisect going
    # back and forth) is the build it had.
    if library_is_checkout "$dir" &&
       [ -z "$(git -C "$dir" status --porcelain=v1 --ignored --untracked-files=all 2>/dev/null)" ]; then
      echo "commit $(git -C "$dir" rev-parse HEAD)"
      [ $# -eq 0 ] || sha256sum "$@" | cut -d' ' -f1
      return
    fi
    # Every file's name, size, time of change and time of its last write.
    # The last cannot be set back: a file put back with an old time (cp -p,
    # rsync -a, tar x) still changes the fingerprint.  The build itself
    # compiles a copy whose files are rewritten when their content differs
    # (library_patched_copy), so it sees what the fingerprint saw.
    find "$dir" -path "$dir/.git" -prune -o \( -type f -o -type l \) -printf '%P\t%s\t%T@\t%C@\n' | LC_ALL=C sort
    if library_is_checkout "$dir"; then
      # What the report says of a checkout: the commit and what is changed.
      git -C "$dir" rev-parse HEAD
      git -C "$dir" status --porcelain=v1 --untracked-files=no
    fi
    [ $# -eq 0 ] || sha256sum "$@" | cut -d' ' -f1
  } | sha256sum | cut -d' ' -f1
}

library_describe() {
  local dir=$1; shift
  local version origin debian patches n
  version=$(sed -n 's/^#define ALLEGRO_VERSION_STR *"\(.*\)".*/\1/p' "$dir/include/allegro/base.h")
  origin="from $(realpath "$dir")"
  if library_is_checkout "$dir"; then
    n=$(git -C "$dir" status --porcelain=v1 --untracked-files=no | wc -l)
    origin+=", git checkout at $(git -C "$dir" rev-parse --short=12 HEAD)"
    origin+=" ($(git -C "$dir" log -1 --format=%s HEAD | cut -c1-60))"
    if [ "$n" -eq 0 ]; then origin+=", clean"; else origin+=", dirty (changed files: $n)"; fi
  else
    origin+=", not a git checkout"
  fi
  if [ -f "$dir/debian/changelog" ]; then
    debian="Debian package $(sed -n '1s/^\([^ ]*\) (\([^)]*\)).*/\1 \2/p' "$dir/debian/changelog")"
    if [ -f "$dir/debian/patches/series" ]; then
      n=$(grep -cv '^\s*\(#\|$\)' "$dir/debian/patches/series" || true)
      debian+=", $n patches in debian/patches/series"
      if [ -f "$dir/.pc/applied-patches" ]; then
        debian+=" ($(grep -c . "$dir/.pc/applied-patches" || true) applied)"
      else
        debian+=" (none applied by quilt)"
      fi
    else
      debian+=", no debian/patches/series"
    fi
  else
    debian="no debian/ folder: Debian's patches not included"
  fi
  patches=
  while [ $# -ge 2 ]; do patches+="${patches:+, }$(basename "$2") ($1)"; shift 2; done
  echo "Allegro ${version:-of unknown version} $origin; $debian; patched for this build with: ${patches:-nothing}"
}

library_folder_name() {
  local dir=$1; shift
  local p key name
  key=$(realpath "$dir")
  for p in "$@"; do key+=" $(realpath "$p")"; done
  # Only letters, digits and ._- of the tree's name, so that no build path
  # gets a space or a quote from it.
  name=$(basename "$(realpath "$dir")" | LC_ALL=C tr -c 'A-Za-z0-9._\n-' '_' | cut -c1-40)
  echo "$name-$(echo "$key" | sha256sum | cut -c1-10)"
}

# library_patch DIR PATCH SOURCE [where-needed]: applies PATCH to DIR (a
# fresh copy of SOURCE); 1, saying why, when it does not apply or changes no
# file that is in SOURCE.  Where needed, a patch that the tree already has
# is left out: its file is printed and the status is 0.
library_patch() {
  local dir=$1 p=$2 src=$3 log line file changed=
  if [ -n "${4:-}" ] && ! patch -d "$dir" -p1 --forward --batch --dry-run < "$p" >/dev/null 2>&1 &&
     patch -d "$dir" -p1 --reverse --batch --dry-run < "$p" >/dev/null 2>&1; then
    echo "$p"
    return 0
  fi
  log=$(patch -d "$dir" -p1 --forward --batch --no-backup-if-mismatch < "$p" 2>&1)
  if [ $? -ne 0 ]; then
    echo "$(basename "$p") does not apply to $src:" >&2
    echo "$log" | sed 's/^/  /' >&2
    return 1
  fi
  while IFS= read -r line; do
    case $line in
      "patching file "*) file=${line#patching file }; file=${file#\'}; file=${file%\'}
                         [ -e "$src/$file" ] && changed=yes ;;
    esac
  done <<< "$log"
  [ -n "$changed" ] ||
    { echo "$(basename "$p") changes no file of the library's source $src" >&2; return 1; }
}

library_patched_copy() {
  local src=$1 dest=$2; shift 2
  local fresh p line rel where=
  fresh=$(mktemp -d "$(dirname "$dest")/.fresh.XXXXXX") || return 1
  tar -C "$src" --exclude=./.git -cf - . | tar -C "$fresh" -xf - || { rm -rf "$fresh"; return 1; }
  for p in "$@"; do
    [ "$p" = --where-needed ] && { where=yes; continue; }
    library_patch "$fresh" "$p" "$src" $where || { rm -rf "$fresh"; return 1; }
    where=
  done
  mkdir -p "$dest"
  # Only what differs is written; a file written gets the time of now, so a
  # build sees it as changed, and every other file keeps its time.
  LC_ALL=C diff -rq --no-dereference "$fresh" "$dest" 2>/dev/null | while IFS= read -r line; do
    case $line in
      "Files $fresh/"*" differ")
        rel=${line#"Files $fresh/"}; rel=${rel%%" and $dest/"*}
        rm -rf "${dest:?}/$rel" && cp -P "$fresh/$rel" "$dest/$rel" ;;
      "Only in $fresh"*)
        rel=${line#"Only in $fresh"}; rel=${rel#/}; rel=${rel/: //}; rel=${rel#/}
        cp -RP "$fresh/$rel" "$dest/$rel" ;;
      "Only in $dest"*)
        rel=${line#"Only in $dest"}; rel=${rel#/}; rel=${rel/: //}; rel=${rel#/}
        rm -rf "${dest:?}/$rel" ;;
      *)  # a file on one side, a folder on the other
        rel=${line#"File $fresh/"}; rel=${rel%%" is a "*}
        rm -rf "${dest:?}/$rel" && cp -RP "$fresh/$rel" "$dest/$rel" ;;
    esac
  done
  rm -rf "$fresh"
}
