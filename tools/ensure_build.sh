# Sourced by the project's commands: makes sure the Debian packages they need
# are installed, then configures and builds the project in build/.
#
#   . tools/ensure_build.sh [tests] PACKAGE...
#
# "tests" stands for the packages of the test suite and the benchmarks.  As
# root, missing packages are installed with apt-get; otherwise the command
# that installs them is printed and the caller stops.  Running it again
# changes nothing that is already in place.

project_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir="$project_dir/build"

# What every command needs: the compiler, CMake, the library and X.
base_packages="g++ cmake make pkg-config liballegro4-dev libx11-dev libxtst-dev libxdamage-dev libpng-dev xvfb"
# What the test suite and the benchmarks need besides.
test_packages="libgtest-dev valgrind binutils clang libclang-rt-14-dev dpkg-dev libbenchmark-dev strace chromium"

installed() {
  dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q "install ok installed"
}

ensure_packages() {
  local missing=() p
  for p in $base_packages "$@"; do
    [ "$p" = tests ] && { ensure_packages $test_packages || return 1; continue; }
    installed "$p" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "These Debian packages are missing; install them with:" >&2
    echo "  sudo apt-get install ${missing[*]}" >&2
    return 1
  fi
  echo "Installing ${missing[*]}" >&2
  apt-get update -q >&2 && DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" >&2
}

ensure_build() {
  cmake -S "$project_dir" -B "$build_dir" >/dev/null && cmake --build "$build_dir" -j"$(nproc)" >/dev/null
}

ensure_packages "$@" && ensure_build || { echo "set-up failed" >&2; exit 1; }
