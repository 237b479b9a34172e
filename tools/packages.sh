# Sourced: the Debian packages the project's commands need, and the one way
# they are installed.
#
#   ensure_packages [--no-install-recommends] [tests|windows|PACKAGE]...
#
# "tests" and "windows" stand for the lists below.  As root, the missing
# packages are installed with apt-get (after an apt-get update); otherwise
# the command that installs them is printed and it returns 1.

# What every command needs: the compiler, CMake, the library and X.
base_packages="g++ cmake make pkg-config liballegro4-dev libx11-dev libxtst-dev libxdamage-dev libpng-dev xvfb"
# What the test suite and the benchmarks need besides.
test_packages="libgtest-dev valgrind binutils clang libclang-rt-14-dev dpkg-dev libbenchmark-dev strace chromium"
# The Windows leg, installed without recommends: the cross compiler and the
# 64-bit Wine only (the 32-bit one would need a second dpkg architecture).
windows_packages="g++-mingw-w64-x86-64 wine wine64 xvfb xdotool cmake pkg-config patch"

installed() {
  dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q "install ok installed"
}

ensure_packages() {
  local options=() wanted=() missing=() p
  if [ "${1:-}" = --no-install-recommends ]; then options=(--no-install-recommends); shift; fi
  for p in "$@"; do
    case $p in
      tests) wanted+=($test_packages) ;;
      windows) wanted+=($windows_packages) ;;
      *) wanted+=("$p") ;;
    esac
  done
  for p in "${wanted[@]}"; do installed "$p" || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "These Debian packages are missing; install them with:" >&2
    echo "  sudo apt-get install ${options[*]} ${missing[*]}" >&2
    return 1
  fi
  echo "Installing ${missing[*]}" >&2
  apt-get update -q >&2 &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${options[@]}" "${missing[@]}" >&2
}
