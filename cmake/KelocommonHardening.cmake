# kelocommon_harden(TARGET): the hardening of a Debian package's binaries on
# the Release build of an ELF target: checked string and memory calls
# (_FORTIFY_SOURCE=2, which needs the optimiser), a read-only relocation
# table and every symbol bound at load (relro, now). The Release build keeps
# the debugging information of its shared library and program (-g):
# packaging moves it into the debug-symbols packages and strips them. The
# static library goes without, as it is installed unstripped.
function(kelocommon_harden target)
  if(NOT CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF" OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
  endif()
  set(release $<CONFIG:Release>)
  target_compile_options(${target} PRIVATE $<${release}:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "STATIC_LIBRARY")
    target_compile_options(${target} PRIVATE $<${release}:-g>)
    target_link_options(${target} PRIVATE $<${release}:LINKER:-z,relro,-z,now>)
  endif()
endfunction()

# Reproducible binaries: the same sources make the same bytes from any
# checkout. Outside Debug builds the compiler writes no absolute path of the
# source or build folder: the sources are named relative to the source
# folder (record/record.cpp), and the build folder, the debugging
# information's compilation directory, becomes KELOCOMMON_DEBUG_SOURCE_DIR
# (-D to change it; by default /usr/src/kelocommon-VERSION). gdb looks for
# the sources there first; elsewhere `directory SOURCES` (or `set
# substitute-path`) points it at a checkout of the same version.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  if(NOT KELOCOMMON_DEBUG_SOURCE_DIR)
    set(KELOCOMMON_DEBUG_SOURCE_DIR "/usr/src/kelocommon-${PROJECT_VERSION}")
  endif()
  # The build folder's map comes last, so that it wins for a build folder
  # inside the source folder.
  add_compile_options(
    "$<$<NOT:$<CONFIG:Debug>>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=>"
    "$<$<NOT:$<CONFIG:Debug>>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=${KELOCOMMON_DEBUG_SOURCE_DIR}>")
endif()
# The run path of a program in the build folder leads to the library from
# the program's own folder ($ORIGIN), as the installed one's does: install
# rewrites it in place, so a path of the build folder would stay in the file
# as its length.
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
# PE files carry a link time: MinGW's linker writes none, and a Release
# build strips its binaries as it links them, since strip would write the
# time again.
if(MINGW)
  add_link_options(LINKER:--no-insert-timestamp $<$<CONFIG:Release>:LINKER:-s>)
endif()
