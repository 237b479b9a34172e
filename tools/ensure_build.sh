# Sourced by the project's commands: makes sure the Debian packages they need
# are installed (tools/packages.sh), then configures and builds the project
# in build/.
#
#   . tools/ensure_build.sh [tests] PACKAGE...
#
# "tests" stands for the packages of the test suite and the benchmarks.  As
# root, missing packages are installed with apt-get; otherwise the command
# that installs them is printed and the caller stops.  Running it again
# changes nothing that is already in place.
#
# Set before sourcing: ensure_targets="verdict ..." builds only those targets
# (default: everything); ensure_failure_status the exit status when the
# set-up fails (default 1).  PROJECT_BUILD_CURRENT=1 skips the build (see
# below).

project_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir="$project_dir/build"
. "$project_dir/tools/packages.sh"

ensure_build() {
  # The suite's tests run on the build they belong to, which CTest does not
  # change: there PROJECT_BUILD_CURRENT=1, and nothing is built again.
  [[ ${PROJECT_BUILD_CURRENT:-} == 1 ]] && return 0
  local targets=()
  for t in ${ensure_targets:-}; do targets+=(--target "$t"); done
  cmake -S "$project_dir" -B "$build_dir" >/dev/null &&
    cmake --build "$build_dir" -j"$(nproc)" "${targets[@]}" >/dev/null
}

ensure_packages $base_packages "$@" && ensure_build ||
  { echo "set-up failed" >&2; exit "${ensure_failure_status:-1}"; }
