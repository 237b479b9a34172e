#!/bin/sh
# The compiler launcher of the builds (CMake's <LANG>_COMPILER_LAUNCHER, set
# by tools/ensure_build.sh for the project and by tools/build_library.sh for
# the library and the programs built against it): runs the compiler through
# ccache, so that builds of the same sources with the same flags share what
# they compiled, whatever folder they are built in.
#
#   tools/compiler_cache.sh BASE COMPILER ARGUMENT...
#
# BASE is the build's folder: ccache writes the paths under it relative to
# the folder the compiler runs in, and the debug information names them
# relative to BASE (-fdebug-prefix-map=BASE=.), so that two build folders of
# the same tree and patches give the same keys, and an object taken from
# the cache names the files of the folder it is used in.  ccache keys a
# result by the compiler, its arguments and every file the compile read
# (the source and each header, by content), so a result is only ever
# reused for the same input.  A compile that writes its dependencies (-MD,
# as every one of CMake's does) is keyed by the files the compiler names
# there (ccache's depend mode): one not in the cache is compiled at once,
# not preprocessed first to look again, which a build from nothing would
# pay for every file.
#
# The cache is the project's own, never the user's: COMPILER_CACHE_DIR, or
# else build/ccache in the top of the repository, bounded at
# COMPILER_CACHE_SIZE (default 2G; ccache drops the results used least
# recently).  Without ccache installed, the compiler is run as it is.
command -v ccache >/dev/null 2>&1 || { shift; exec "$@"; }
base=$1 compiler=$2
shift 2
CCACHE_DIR=${COMPILER_CACHE_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build/ccache}
CCACHE_MAXSIZE=${COMPILER_CACHE_SIZE:-2G}
CCACHE_BASEDIR=$base
CCACHE_DEPEND=1
export CCACHE_DIR CCACHE_MAXSIZE CCACHE_BASEDIR CCACHE_DEPEND
# The user's own settings of ccache are not this cache's.
unset CCACHE_CONFIGPATH CCACHE_DISABLE CCACHE_RECACHE CCACHE_READONLY CCACHE_PREFIX CCACHE_SLOPPINESS \
  CCACHE_NOSTATS CCACHE_NOHASHDIR CCACHE_NODEPEND CCACHE_NODIRECT
# The bound written into the cache too, so that ccache -d DIR -s shows it.
[ -f "$CCACHE_DIR/ccache.conf" ] || ccache --max-size "$CCACHE_MAXSIZE" >/dev/null 2>&1
exec ccache "$compiler" "-fdebug-prefix-map=$base=." "$@"
