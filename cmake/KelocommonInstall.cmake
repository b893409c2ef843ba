# Install rules: the header, the library, a CMake package and a pkg-config
# file, so that either of
#   find_package(kelocommon 1 CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE kelocommon::kelocommon)
# and
#   c++ app.cpp $(pkg-config --cflags --libs kelocommon)
# works from the install prefix.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

option(KELOCOMMON_INSTALL "Generate the install rules" ON)
if(NOT KELOCOMMON_INSTALL)
  return()
endif()

# On Windows the DLL goes to bin/ (RUNTIME) and its import library to lib/
# (ARCHIVE); elsewhere the shared library, its SOVERSION link and the
# development link go to lib/ (LIBRARY).
install(TARGETS kelocommon
  EXPORT kelocommonTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/kelocommon.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# A MinGW build also installs the compiler's runtime DLLs to bin/, which
# kelocommon.dll and kelo.exe import and which Windows looks for beside them.
# A packager whose prefix already holds them (MSYS2, say) turns this off.
if(MINGW)
  option(KELOCOMMON_INSTALL_MINGW_RUNTIME
    "Install the MinGW runtime DLLs beside kelocommon.dll" ON)
  if(KELOCOMMON_INSTALL_MINGW_RUNTIME)
    include(KelocommonMingwRuntime)
    kelocommon_install_mingw_runtime(${CMAKE_INSTALL_BINDIR})
  endif()
endif()

set(KELOCOMMON_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kelocommon)
install(EXPORT kelocommonTargets
  NAMESPACE kelocommon::
  DESTINATION ${KELOCOMMON_CMAKE_DIR})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/kelocommonConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kelocommonConfig.cmake
  INSTALL_DESTINATION ${KELOCOMMON_CMAKE_DIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/kelocommonConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/kelocommonConfig.cmake
  ${PROJECT_BINARY_DIR}/kelocommonConfigVersion.cmake
  DESTINATION ${KELOCOMMON_CMAKE_DIR})

# kelocommon.pc. The prefix is written at install time, so that
# `cmake --install build --prefix DIR` gives a file that points into DIR;
# the directories below it are fixed now, relative to ${prefix} unless given
# as absolute paths.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(KELOCOMMON_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(KELOCOMMON_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KELOCOMMON_PC_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
else()
  set(KELOCOMMON_PC_DIR "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()
set(KELOCOMMON_PC_PREFIX "@KELOCOMMON_PC_PREFIX@")  # filled in at install time
set(KELOCOMMON_PC_STAGE ${PROJECT_BINARY_DIR}/pkgconfig)
configure_file(${CMAKE_CURRENT_LIST_DIR}/kelocommon.pc.in
  ${KELOCOMMON_PC_STAGE}/kelocommon.pc.in @ONLY)
install(CODE "
  set(KELOCOMMON_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${KELOCOMMON_PC_STAGE}/kelocommon.pc.in\" \"${KELOCOMMON_PC_STAGE}/kelocommon.pc\" @ONLY)
  file(INSTALL DESTINATION \"${KELOCOMMON_PC_DIR}\" TYPE FILE FILES \"${KELOCOMMON_PC_STAGE}/kelocommon.pc\")
")

# The C interface: its header beside kelocommon.h and, on Windows, the
# module-definition file of the DLL's C exports beside the import library,
# for toolchains that make their own import library (MSVC's lib /def:).
install(FILES ${PROJECT_SOURCE_DIR}/include/kelocommon_c.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/capi/kelocommon.def
    DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
