# Cross build for 32-bit Windows with Debian's MinGW-w64 compilers (posix
# thread model), tests run under Wine:
#
#   cmake -S . -B build-mingw32 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake
#
# Packages: g++-mingw-w64-i686-posix, wine, wine32:i386.

set(CMAKE_SYSTEM_PROCESSOR x86)
set(KELOCOMMON_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
