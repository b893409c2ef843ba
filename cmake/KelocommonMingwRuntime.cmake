# The MinGW compiler's runtime DLLs. Windows loads a program's DLLs from the
# program's own folder, so they go beside kelocommon.dll and the programs:
#   libgcc_s_dw2-1.dll (32-bit) or libgcc_s_seh-1.dll (64-bit): the shared
#     libgcc, imported by kelocommon.dll and by every C++ program;
#   libwinpthread-1.dll: imported by kelocommon.dll and by libgcc;
#   libstdc++-6.dll: the shared C++ runtime, imported by kelocommon.dll and
#     by the programs (kelo.exe, every C++ client), so that the DLL and its
#     client throw and catch with one runtime.

# kelocommon_mingw_runtime_dlls(VAR): sets VAR to the full paths of those
# DLLs that exist for the C++ compiler, found where the compiler finds its
# libraries (a Debian cross compiler) or beside it (a native MinGW-w64).
function(kelocommon_mingw_runtime_dlls var)
  get_filename_component(compiler_dir "${CMAKE_CXX_COMPILER}" DIRECTORY)
  set(dlls)
  foreach(dll libgcc_s_dw2-1.dll libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
      OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${path}" AND EXISTS "${path}")
      list(APPEND dlls "${path}")
    elseif(EXISTS "${compiler_dir}/${dll}")
      list(APPEND dlls "${compiler_dir}/${dll}")
    endif()
  endforeach()
  set(${var} ${dlls} PARENT_SCOPE)
endfunction()

# kelocommon_copy_mingw_runtime(DIR): copies them into DIR now.
function(kelocommon_copy_mingw_runtime dir)
  kelocommon_mingw_runtime_dlls(dlls)
  if(dlls)
    file(COPY ${dlls} DESTINATION ${dir})
  endif()
endfunction()

# kelocommon_install_mingw_runtime(DESTINATION COMPONENT): installs them to
# DESTINATION as part of COMPONENT,
# with a warning for each one that the package needs and that is not found.
function(kelocommon_install_mingw_runtime destination component)
  kelocommon_mingw_runtime_dlls(dlls)
  set(names)
  foreach(path IN LISTS dlls)
    get_filename_component(name "${path}" NAME)
    list(APPEND names ${name})
  endforeach()
  foreach(needed libgcc_s libwinpthread-1 libstdc++-6)
    string(REPLACE "+" "\\+" pattern "${needed}")
    if(NOT names MATCHES "(^|;)${pattern}")
      message(WARNING "kelocommon: ${needed}*.dll not found for "
        "${CMAKE_CXX_COMPILER}; the installed package will lack it")
    endif()
  endforeach()
  install(FILES ${dlls} DESTINATION ${destination} COMPONENT ${component})
  # Debian's runtime DLLs carry their debugging information (libstdc++-6.dll
  # is 21 MB with it, 2 MB without): a stripped install strips them too.
  if(CMAKE_STRIP)
    foreach(name IN LISTS names)
      install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
          execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/${name}\"
            RESULT_VARIABLE failed)
          if(failed)
            message(FATAL_ERROR \"cannot strip ${name}\")
          endif()
        endif()" COMPONENT ${component})
    endforeach()
  endif()
endfunction()
