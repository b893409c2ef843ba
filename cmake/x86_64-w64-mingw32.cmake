# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers (posix
# thread model), tests run under Wine:
#
#   cmake -S . -B build-mingw64 -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake
#
# Packages: g++-mingw-w64-x86-64-posix, wine, wine64.

set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(KELOCOMMON_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
