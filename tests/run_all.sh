#!/bin/bash
# Runs the whole test suite: installs what it needs (as root; otherwise it
# names the packages), builds, and runs every test with CTest on private
# virtual X servers.  The user's display is never used.
set -u
. "$(dirname "$0")/../tools/ensure_build.sh" tests
cd "$build_dir" && ctest --output-on-failure -j"$(nproc)" "$@"
