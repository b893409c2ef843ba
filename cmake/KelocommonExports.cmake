# kelocommon_limit_exports(target): on ELF platforms, link the shared library
# with a version script that keeps every symbol but the API local. Hidden
# visibility alone leaves standard template instantiations exported.
function(kelocommon_limit_exports target)
  if(NOT CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
    return()
  endif()
  set(map ${PROJECT_SOURCE_DIR}/cmake/kelocommon.map)
  target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
endfunction()
