# KELOCOMMON_MINMAX_MACROS: compile this project's own targets with min and
# max defined as function-like macros (cmake/minmax_macros.h forced into
# every source), as the Windows SDK's <windows.h> defines them; a check that
# CI builds. GoogleTest and Google Benchmark are not this project's targets.
option(KELOCOMMON_MINMAX_MACROS
  "Check that the sources compile with min and max defined as macros" OFF)

# kelocommon_set_warnings(target): the project's warning flags on one target,
# and the min and max macros when KELOCOMMON_MINMAX_MACROS is on.
function(kelocommon_set_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
    if(KELOCOMMON_WARNINGS_AS_ERRORS)
      target_compile_options(${target} PRIVATE /WX)
    endif()
  else()
    target_compile_options(${target} PRIVATE
      -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow)
    if(KELOCOMMON_WARNINGS_AS_ERRORS)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
  if(KELOCOMMON_MINMAX_MACROS)
    set(header ${PROJECT_SOURCE_DIR}/cmake/minmax_macros.h)
    if(MSVC)
      target_compile_options(${target} PRIVATE "/FI${header}")
    else()
      target_compile_options(${target} PRIVATE "SHELL:-include ${header}")
    endif()
  endif()
endfunction()
