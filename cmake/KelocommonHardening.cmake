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
