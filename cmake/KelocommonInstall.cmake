# Install rules: the headers, the library, a CMake package and a pkg-config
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

# On Windows the DLLs go to bin/ (RUNTIME) and their import libraries to lib/
# (ARCHIVE); elsewhere the shared library, its SOVERSION link and the
# development link go to lib/ (LIBRARY). The components are those of the
# packages: runtime (what a program needs to run), development (what it
# needs to be built), tools (kelo) and docs.
set(KELOCOMMON_INSTALL_TARGETS kelocommon)
if(TARGET kelocommon_c)
  list(APPEND KELOCOMMON_INSTALL_TARGETS kelocommon_c)
endif()
install(TARGETS ${KELOCOMMON_INSTALL_TARGETS}
  EXPORT kelocommonTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
    NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES
  ${PROJECT_SOURCE_DIR}/include/kelocommon.h
  ${PROJECT_SOURCE_DIR}/include/kelocommon.hpp
  ${PROJECT_SOURCE_DIR}/include/kelocommon_c.h
  ${PROJECT_SOURCE_DIR}/include/kelocommon_platform.h
  ${KELOCOMMON_GENERATED_INCLUDE_DIR}/kelocommon_version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

# The packages for other languages, as sources: the Python package and the
# C# binding. In the archives only (the Debian packages leave them out): in
# a Windows package's bindings/, elsewhere under share/kelocommon/.
if(WIN32)
  set(KELOCOMMON_INSTALL_BINDINGSDIR bindings)
else()
  set(KELOCOMMON_INSTALL_BINDINGSDIR ${CMAKE_INSTALL_DATADIR}/kelocommon)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/bindings/python/kelocommon
  DESTINATION ${KELOCOMMON_INSTALL_BINDINGSDIR}/python COMPONENT bindings
  FILES_MATCHING PATTERN "*.py" PATTERN "py.typed"
  PATTERN "__pycache__" EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/bindings/python/pyproject.toml
  ${PROJECT_SOURCE_DIR}/bindings/python/README.md
  DESTINATION ${KELOCOMMON_INSTALL_BINDINGSDIR}/python COMPONENT bindings)
install(FILES ${PROJECT_SOURCE_DIR}/bindings/dotnet/Kelocommon.cs
  ${PROJECT_SOURCE_DIR}/bindings/dotnet/Kelocommon.csproj
  ${PROJECT_SOURCE_DIR}/bindings/dotnet/Kelocommon.dll.config
  DESTINATION ${KELOCOMMON_INSTALL_BINDINGSDIR}/dotnet COMPONENT bindings)

# The licence and the README: at the top of a Windows package, as Windows
# users look for them; in the documentation folder elsewhere.
if(WIN32)
  set(KELOCOMMON_INSTALL_DOCDIR .)
else()
  set(KELOCOMMON_INSTALL_DOCDIR ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION ${KELOCOMMON_INSTALL_DOCDIR} COMPONENT docs)

# A MinGW build also installs the compiler's runtime DLLs to bin/, which
# kelocommon.dll and kelo.exe import and which Windows looks for beside them.
# A packager whose prefix already holds them (MSYS2, say) turns this off.
if(MINGW)
  option(KELOCOMMON_INSTALL_MINGW_RUNTIME
    "Install the MinGW runtime DLLs beside kelocommon.dll" ON)
  if(KELOCOMMON_INSTALL_MINGW_RUNTIME)
    include(KelocommonMingwRuntime)
    kelocommon_install_mingw_runtime(${CMAKE_INSTALL_BINDIR} runtime)
  endif()
  # The notices that go with the runtime DLLs, and with the copy of that
  # runtime inside kelocommon_c.dll.
  if(KELOCOMMON_INSTALL_MINGW_RUNTIME OR TARGET kelocommon_c)
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/THIRD-PARTY-MINGW.txt
      DESTINATION ${KELOCOMMON_INSTALL_DOCDIR} COMPONENT docs)
  endif()
endif()

set(KELOCOMMON_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kelocommon)
install(EXPORT kelocommonTargets
  NAMESPACE kelocommon::
  DESTINATION ${KELOCOMMON_CMAKE_DIR}
  COMPONENT development)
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
  DESTINATION ${KELOCOMMON_CMAKE_DIR}
  COMPONENT development)

# kelocommon.pc, relocatable: its prefix is found from the file's own folder
# (${pcfiledir}), so the flags point into wherever the package was installed,
# unpacked or copied. Directories given as absolute paths stay as they are.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KELOCOMMON_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH KELOCOMMON_PC_UP
    /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
  string(REGEX REPLACE "/$" "" KELOCOMMON_PC_UP "${KELOCOMMON_PC_UP}")
  set(KELOCOMMON_PC_PREFIX "\${pcfiledir}/${KELOCOMMON_PC_UP}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(KELOCOMMON_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(KELOCOMMON_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/kelocommon.pc.in
  ${PROJECT_BINARY_DIR}/pkgconfig/kelocommon.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/kelocommon.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# On Windows, the module-definition files of the DLLs' C exports and the
# import libraries in MSVC's format made from them, beside the MinGW import
# libraries.
if(WIN32)
  install(FILES ${KELOCOMMON_DEF} ${KELOCOMMON_MSVC_IMPORT_LIBRARIES}
    DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  if(TARGET kelocommon_c)
    install(FILES ${KELOCOMMON_C_DEF}
      DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  endif()
endif()
