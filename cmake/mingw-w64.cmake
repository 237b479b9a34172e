# What both MinGW-w64 toolchain files share (mingw-w64-x86_64.cmake,
# mingw-w64-i686.cmake): each sets CMAKE_SYSTEM_PROCESSOR and MINGW_TRIPLET,
# then includes this.
#
# Libraries, headers and pkg-config files are looked up only in the MinGW-w64
# sysroot and in the prefixes of CMAKE_PREFIX_PATH, never among the build
# machine's own.

set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg_check_modules adds PREFIX/lib/pkgconfig for each prefix of
# CMAKE_PREFIX_PATH; this keeps the build machine's .pc files out.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${MINGW_TRIPLET}/lib/pkgconfig)
