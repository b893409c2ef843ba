# kelocommon_copy_mingw_runtime(DIR): copies the MinGW compiler's runtime
# DLLs that exist for this toolchain (libgcc, libstdc++, winpthreads) into
# DIR, since Windows loads a program's DLLs from the program's own folder.
function(kelocommon_copy_mingw_runtime dir)
  foreach(dll libgcc_s_dw2-1.dll libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
      OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${path}" AND EXISTS "${path}")
      file(COPY ${path} DESTINATION ${dir})
    endif()
  endforeach()
endfunction()
