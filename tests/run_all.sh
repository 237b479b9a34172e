#!/bin/bash
# Runs the whole test suite: installs everything it uses first (as root;
# otherwise it names the packages), builds, and runs every test with CTest on
# private virtual X servers.  The user's display is never used.  No test
# installs anything: what the Windows legs need is installed here too, the
# 32-bit Windows build's of the library's 4.2 releases with them.
set -u
. "$(dirname "$0")/../tools/ensure_build.sh" tests windows windows32
# A build that has no tests is a failure, never a pass.
cd "$build_dir" && ctest --output-on-failure --no-tests=error -j"$(nproc)" "$@"
