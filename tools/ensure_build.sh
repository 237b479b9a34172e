# Sourced by the project's commands: makes sure the Debian packages they need
# are installed (tools/packages.sh), then configures and builds the project
# in build/, saying so on stderr, with the build's output in build/build.log
# (its last lines shown when it fails; tools/progress.sh).
#
#   . tools/ensure_build.sh [tests|windows|windows32|PACKAGE]...
#
# The base packages are always wanted; "tests", "windows" and "windows32"
# stand for the lists of the test suite, of the Windows leg and of its
# 32-bit build (tools/packages.sh).  As root, missing packages
# are installed with apt-get; otherwise the command that installs them all
# is printed and the caller exits with status 2.  Running it again changes
# nothing that is already in place.
#
# Set before sourcing: ensure_targets="verdict ..." builds only those targets
# and child_group, which tools/child_groups.sh runs, and build_prune, which
# keeps build/ bounded (tools/build_library.sh, windows/verdict.sh)
# (default: everything);
# ensure_failure_status the exit status when the set-up fails (default 1).
# PROJECT_BUILD_CURRENT=1 skips the build (see below).

project_dir=${BASH_SOURCE[0]%/*}
[[ $project_dir != "${BASH_SOURCE[0]}" ]] || project_dir=.
project_dir=$(cd "$project_dir/.." && pwd)
build_dir="$project_dir/build"
. "$project_dir/tools/packages.sh"
. "$project_dir/tools/progress.sh"

# Two CMake runs at once in one build folder break each other's configure
# step, so commands started side by side take turns (a lock in the build
# folder).  A command that has built what it needs exports ENSURE_BUILD_DONE
# (the build folder and the targets built, "all" for everything), and the
# commands it runs (the matrix's legs) then build nothing.
ensure_built_already() {
  local done=${ENSURE_BUILD_DONE:-} t
  [[ ${done%%|*} == "$build_dir" ]] || return 1
  [[ " ${done#*|} " == *" all "* ]] && return 0
  [[ -n ${ensure_targets:-} ]] || return 1
  for t in $ensure_targets; do [[ " ${done#*|} " == *" $t "* ]] || return 1; done
}

# ensure_build_steps TARGET_ARGS...: configures and builds, into the log.
# Every compile goes through the compiler cache (tools/compiler_cache.sh),
# so that a build from nothing of sources already compiled elsewhere (a
# fresh clone of the same commit) compiles only what differs.  A build
# folder is configured once: with Ninja when it is installed (it starts
# every compile at once, where Make waits for the libraries a target links
# against), and again only when the folder was configured without the
# cache (by hand, as the README does; it keeps its generator), or when it
# was configured before GoogleTest was installed: the first command
# (tools/show_pages.sh) installs only what it needs, and a folder that
# found no GoogleTest has no tests until it is configured again.  After that
# the build runs CMake itself when a CMakeLists.txt has changed.  The
# CMake cache is read by the shell itself, which starts no program for it;
# a Ninja folder is built by its ninja (the cache's CMAKE_MAKE_PROGRAM) as
# `cmake --build` runs it, without the CMake start that costs.
ensure_build_steps() {
  local launcher="$project_dir/tools/compiler_cache.sh;$project_dir" generator=() cache= targets=()
  local make_program='CMAKE_MAKE_PROGRAM:FILEPATH=([^'$'\n'']*)'
  ensure_build_read_cache
  if [[ $cache != *$'\n'"CMAKE_CXX_COMPILER_LAUNCHER:STRING=$launcher"$'\n'* ]] ||
     ! [[ -f $build_dir/build.ninja || -f $build_dir/Makefile ]] ||
     { [[ $cache == *$'\n'"GTest_DIR:PATH=GTest_DIR-NOTFOUND"$'\n'* ]] &&
       [[ -f /usr/lib/x86_64-linux-gnu/cmake/GTest/GTestConfig.cmake || -f /usr/lib/cmake/GTest/GTestConfig.cmake ]]; }; then
    [[ -f $build_dir/CMakeCache.txt ]] || ! command -v ninja >/dev/null || generator=(-G Ninja)
    cmake "${generator[@]}" -S "$project_dir" -B "$build_dir" -DCMAKE_C_COMPILER_LAUNCHER:STRING="$launcher" \
      -DCMAKE_CXX_COMPILER_LAUNCHER:STRING="$launcher" || return
    ensure_build_read_cache
  fi
  if [[ -f $build_dir/build.ninja && $cache =~ $'\n'$make_program && -x ${BASH_REMATCH[1]} ]]; then
    make_program=${BASH_REMATCH[1]}
    while (($#)); do [[ $1 == --target ]] && shift && targets+=("$1"); shift; done
    "$make_program" -C "$build_dir" -j"$(nproc)" "${targets[@]}"
  else
    cmake --build "$build_dir" -j"$(nproc)" "$@"
  fi
}
# The CMake cache's text into $cache, each line between newlines ("" for none).
ensure_build_read_cache() {
  cache=
  [[ -f $build_dir/CMakeCache.txt ]] || return 0
  IFS= read -r -d '' cache < "$build_dir/CMakeCache.txt"
  cache=$'\n'$cache$'\n'
}

ensure_build() {
  # The suite's tests run on the build they belong to, which CTest does not
  # change: there PROJECT_BUILD_CURRENT=1, and nothing is built again.
  [[ ${PROJECT_BUILD_CURRENT:-} == 1 ]] && return 0
  local targets=() lock status
  ensure_built_already && return 0
  for t in ${ensure_targets:-}; do targets+=(--target "$t"); done
  # What ends the command's children at a signal (tools/child_groups.sh) is
  # built with whatever else the command needs.
  [[ -z ${ensure_targets:-} ]] || targets+=(--target child_group --target build_prune)
  mkdir -p "$build_dir" && exec {lock}> "$build_dir/.ensure_build.lock" || return 1
  if ! flock -n "$lock"; then
    echo "$progress_me: waiting for another command's build in ${build_dir#"$PWD/"}" >&2
    start_group flock "$lock"
    progress_wait "waiting for another command's build" "$group_pid"
    forget_group "$group_pid"
  fi
  # In a tree that does not have it yet it is built first, on its own, the
  # command waiting for it in the foreground (a signal waits as long): until
  # it is there, a signal has nothing to end the build's group with.
  if [[ ! -x $child_group ]]; then
    echo "$progress_me: building $(basename "$child_group") first, which ends what the commands start (log: ${build_dir#"$PWD/"}/build.log)" >&2
    ensure_build_steps --target child_group > "$build_dir/build.log" 2>&1 && child_groups_begin
  fi
  # The build's output goes to its log, shown in part when it fails.
  progress_run "building the project in ${build_dir#"$PWD/"}" "$build_dir/build.log" \
    ensure_build_steps "${targets[@]}"
  status=$?
  exec {lock}>&-
  ((status == 0)) && export ENSURE_BUILD_DONE="$build_dir|${ensure_targets:-all}"
}

ensure_packages base "$@"
case $? in
  0) ;;
  2) exit 2 ;;
  *) echo "set-up failed" >&2; exit "${ensure_failure_status:-1}" ;;
esac
ensure_build || { echo "set-up failed" >&2; exit "${ensure_failure_status:-1}"; }
