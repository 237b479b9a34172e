# Cross-compiling for 32-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-i686).
#
#   cmake -S . -B BUILD -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
#         [-DCMAKE_PREFIX_PATH=PREFIX-OF-LIBRARIES-BUILT-FOR-WINDOWS]

set(CMAKE_SYSTEM_PROCESSOR i686)
set(MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
