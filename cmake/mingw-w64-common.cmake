# Shared by the MinGW-w64 toolchain files, which set CMAKE_SYSTEM_PROCESSOR
# and KELOCOMMON_MINGW_TRIPLET and then include this file.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${KELOCOMMON_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KELOCOMMON_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KELOCOMMON_MINGW_TRIPLET}-windres)

# Debugging information in DWARF 4, the newest that winedbg reads: its
# backtraces of a hung test (tests/hang_report.h) then name functions and
# lines. GCC 12 writes DWARF 5 by default.
set(CMAKE_C_FLAGS_DEBUG_INIT "-gdwarf-4")
set(CMAKE_CXX_FLAGS_DEBUG_INIT "-gdwarf-4")
set(CMAKE_C_FLAGS_RELWITHDEBINFO_INIT "-O2 -gdwarf-4 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO_INIT "-O2 -gdwarf-4 -DNDEBUG")

# Headers, libraries and packages come from the MinGW tree, or from a prefix
# the caller names in CMAKE_PREFIX_PATH or CMAKE_FIND_ROOT_PATH (an install
# of this library, say), never from the host: the host's GoogleTest must not
# be picked up. Programs are host programs.
list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH} /usr/${KELOCOMMON_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine, in a prefix of the build's own, so that ctest
# and GoogleTest discovery work as on Windows. Start the prefix once before
# the first test (the first start takes seconds):
#   WINEPREFIX=<build>/wineprefix wineboot -i
set(KELOCOMMON_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix"
    CACHE PATH "Wine prefix in which the tests of this build run")
set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/env WINEPREFIX=${KELOCOMMON_WINEPREFIX} WINEDEBUG=-all wine)
