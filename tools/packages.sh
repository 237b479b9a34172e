# Sourced: the Debian packages the project's commands need, and the one way
# they are installed.
#
#   ensure_packages [base|tests|windows|PACKAGE]...
#
# "base", "tests", "windows" and "windows32" stand for the lists below.  As root, the
# missing packages are installed with apt-get (after an apt-get update; a
# package NAME:ARCH of an architecture dpkg does not have yet gets it added
# first, dpkg --add-architecture), apt's output going to build/apt.log and
# one line a step to stderr; returns 1 when that fails, after the log's last
# lines.  Not root, it prints the one apt-get line that installs them (after
# the line that adds such an architecture) and returns 2.
#
# Commands started side by side take turns: whatever may install runs under
# one lock for the whole machine, and what is missing is looked at again once
# the lock is held, so the second command finds the first one's packages.

# What every command needs: the compiler, CMake, the library and X (ccache:
# every build, the project's and the library's, shares what it compiled,
# tools/compiler_cache.sh; Ninja: the project's build, tools/ensure_build.sh).
base_packages="g++ cmake make ninja-build pkg-config ccache liballegro4-dev libx11-dev libxtst-dev libxdamage-dev libxcomposite-dev libpng-dev xvfb x11-utils nlohmann-json3-dev jq"
# What the test suite and the benchmarks need besides (git: the library's
# bisect test makes a history; imagemagick: the README's advice on saving a
# sheet is tried; gdb: the backtraces of a program that did not end; the
# window managers, the compositing manager, Xorg's dummy driver and Xwayland
# under weston: the desktops the verdict is tried on).
test_packages="python3 libgtest-dev valgrind binutils clang libclang-rt-14-dev dpkg-dev libbenchmark-dev strace gdb chromium git imagemagick openbox fluxbox xcompmgr xserver-xorg-core xserver-xorg-video-dummy weston xwayland"
# The Windows leg: the cross compiler and Wine as Debian sets it up, the
# 64-bit loader and the 32-bit one (of the i386 architecture, which is added
# to dpkg's when it is missing).
windows_packages="g++-mingw-w64-x86-64 wine wine64 wine32:i386 xvfb xdotool cmake pkg-config patch"
# The 4.2 releases' Windows leg besides: their port is 32-bit, so the 32-bit
# cross compiler, the 32-bit Wine, and the i386 X and GL libraries that its
# X11 driver and its default Direct3D renderer load (of the i386 dpkg
# architecture, which must be there).
windows32_packages="g++-mingw-w64-i686 wine32:i386 libgl1:i386 libglx-mesa0:i386 libgl1-mesa-dri:i386 libxrender1:i386 libxrandr2:i386 libxi6:i386 libxcursor1:i386 libxinerama1:i386 libxcomposite1:i386 libxfixes3:i386 libxxf86vm1:i386"

# Every list is installed without recommends: what a command runs is named
# above, and a fresh machine fetches no more than that.
packages_apt_options=(--no-install-recommends)
packages_lock=/run/lock/allegro-test-apt.lock
packages_log=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/apt.log
# dpkg's database: its status file, and the journal of the changes not yet
# written into it (updates/), which dpkg writes first.
packages_admin=${DPKG_ADMINDIR:-/var/lib/dpkg}

# A look that found every package of a request installed leaves a stamp
# in build/ for that request, two files that carry the times of dpkg's
# status file and of its journal as they were before the look (touch -r).
# Nothing is installed or removed without dpkg writing one of the two, so
# while neither is newer than its stamp, the look would find the same and
# is not made again (dpkg-query reads its whole database: a tenth of a
# second, more on a loaded machine).  A stamp is put in place only once
# the look has found nothing missing, so a look that found something
# missing never leaves one for another command to trust.
packages_stamp() {
  local IFS=_
  packages_stamp_file="${packages_log%/*}/.packages_installed_$*"
}
packages_stamped() {
  packages_stamp "$@"
  [[ -f $packages_stamp_file.status && -f $packages_stamp_file.updates &&
     ! $packages_admin/status -nt $packages_stamp_file.status &&
     ! $packages_admin/updates -nt $packages_stamp_file.updates ]]
}

# The packages of the lists and names given, each once, that are not installed.
missing_packages() {
  local wanted=() p seen=" " have
  for p in "$@"; do
    case $p in
      base) wanted+=($base_packages) ;;
      tests) wanted+=($test_packages) ;;
      windows) wanted+=($windows_packages) ;;
      windows32) wanted+=($windows32_packages) ;;
      *) wanted+=("$p") ;;
    esac
  done
  for p in "${wanted[@]}"; do [[ $seen == *" $p "* ]] || seen+="$p "; done
  # One query for all of them (every command asks, and dpkg reads its
  # whole database each time): the installed ones, each as NAME:ARCH.  A
  # NAME without an architecture is installed in any.
  have=" $(dpkg-query -W -f='${db:Status-Abbrev}${Package}:${Architecture}\n' $seen 2>/dev/null |
           sed -n 's/^ii //p' | tr '\n' ' ') "
  for p in $seen; do
    if [[ $p == *:* ]]; then [[ $have == *" $p "* ]] || echo "$p"
    else [[ $have == *" $p:"* ]] || echo "$p"; fi
  done
}

# The dpkg architectures of the packages given as NAME:ARCH that dpkg does
# not have yet, each once.
missing_architectures() {
  local p arch seen=" " have
  have=" $(dpkg --print-architecture) $(dpkg --print-foreign-architectures | tr '\n' ' ') "
  for p in "$@"; do
    [[ $p == *:* ]] || continue
    arch=${p##*:}
    [[ $have$seen == *" $arch "* ]] && continue
    seen+="$arch "
    echo "$arch"
  done
}

# Runs one step (apt-get ARGS, or dpkg ARGS) with its output in the log; on a
# failure, shows the log's last lines and where it is.
packages_step() {
  local what=$1 tool=apt-get
  shift
  [ "$1" = dpkg ] && { tool=dpkg; shift; }
  echo "$what (log: ${packages_log#"$PWD/"})" >&2
  if ! DEBIAN_FRONTEND=noninteractive $tool "$@" >> "$packages_log" 2>&1; then
    echo "$tool $1 failed; the last lines of $packages_log:" >&2
    tail -n 15 "$packages_log" | sed 's/^/  /' >&2
    return 1
  fi
}

ensure_packages() {
  local missing arch stamp
  packages_stamped "$@" && return 0
  # The stamp's times, taken before the look.
  stamp=$packages_stamp_file.$$
  mkdir -p "${packages_log%/*}" 2>/dev/null &&
    touch -r "$packages_admin/status" "$stamp.status" 2>/dev/null &&
    touch -r "$packages_admin/updates" "$stamp.updates" 2>/dev/null || stamp=
  missing=($(missing_packages "$@"))
  if [ ${#missing[@]} -eq 0 ]; then
    [[ -z $stamp ]] || { mv -f "$stamp.status" "$packages_stamp_file.status" &&
                         mv -f "$stamp.updates" "$packages_stamp_file.updates"; } 2>/dev/null
    return 0
  fi
  [[ -z $stamp ]] || rm -f "$stamp.status" "$stamp.updates"
  if [ "$(id -u)" -ne 0 ]; then
    echo "These Debian packages are missing; install them with:" >&2
    for arch in $(missing_architectures "${missing[@]}"); do
      echo "  sudo dpkg --add-architecture $arch && sudo apt-get update" >&2
    done
    echo "  sudo apt-get install ${packages_apt_options[*]} ${missing[*]}" >&2
    return 2
  fi
  mkdir -p "$(dirname "$packages_log")" "$(dirname "$packages_lock")" || return 1
  (
    flock 9 || exit 1
    missing=($(missing_packages "${missing[@]}"))
    [ ${#missing[@]} -eq 0 ] && exit 0
    : > "$packages_log" || exit 1
    for arch in $(missing_architectures "${missing[@]}"); do
      packages_step "adding the dpkg architecture $arch" dpkg --add-architecture "$arch" || exit 1
    done
    packages_step "updating the package lists" update -q &&
      packages_step "installing ${#missing[@]} packages: ${missing[*]}" \
        install -y -q "${packages_apt_options[@]}" "${missing[@]}"
  ) 9> "$packages_lock"
}
