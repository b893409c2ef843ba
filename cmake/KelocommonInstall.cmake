# Install rules: the headers, the libraries, a CMake package and the
# pkg-config files, so that either of
#   find_package(kelocommon 1 CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE kelocommon::kelocommon)  # or ::c, ::static
# and
#   c++ app.cpp $(pkg-config --cflags --libs kelocommon)       # or kelocommon_c
# works from the install prefix.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

option(KELOCOMMON_INSTALL "Generate the install rules" ON)
if(NOT KELOCOMMON_INSTALL)
  return()
endif()

# On Windows the DLLs go to bin/ (RUNTIME) and their import libraries to lib/
# (ARCHIVE); elsewhere the shared library, its SOVERSION link and the
# development link go to lib/ (LIBRARY), the static library too (ARCHIVE).
# The components are those of the packages: runtime (what a program needs
# to run), development (what it needs to be built), tools (kelo) and docs.
set(KELOCOMMON_INSTALL_TARGETS kelocommon)
foreach(target kelocommon_c kelocommon_c_interface kelocommon_static)
  if(TARGET ${target})
    list(APPEND KELOCOMMON_INSTALL_TARGETS ${target})
  endif()
endforeach()
set(KELOCOMMON_INSTALL_HEADERS
  ${PROJECT_SOURCE_DIR}/include/kelocommon.h
  ${PROJECT_SOURCE_DIR}/include/kelocommon.hpp
  ${PROJECT_SOURCE_DIR}/include/kelocommon_c.h
  ${PROJECT_SOURCE_DIR}/include/kelocommon_platform.h
  ${PROJECT_SOURCE_DIR}/include/kelocommon_thread_text.h
  ${KELOCOMMON_GENERATED_INCLUDE_DIR}/kelocommon_version.h)
install(FILES ${KELOCOMMON_INSTALL_HEADERS}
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
  ${PROJECT_SOURCE_DIR}/bindings/dotnet/Kelocommon.dll.config
  ${PROJECT_SOURCE_DIR}/bindings/dotnet/README.md
  DESTINATION ${KELOCOMMON_INSTALL_BINDINGSDIR}/dotnet COMPONENT bindings)

# The licence, the README, its guides and the changelog: at the top of a Windows package, as Windows
# users look for them; in the documentation folder elsewhere.
if(WIN32)
  set(KELOCOMMON_INSTALL_DOCDIR .)
else()
  set(KELOCOMMON_INSTALL_DOCDIR ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
  ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  DESTINATION ${KELOCOMMON_INSTALL_DOCDIR} COMPONENT docs)
# The guides the README links to, so that its links work in a package too.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${KELOCOMMON_INSTALL_DOCDIR}/docs
  COMPONENT docs FILES_MATCHING PATTERN "*.md")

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

# What a static link needs besides the library: the C++ runtime and the
# threads, for pkg-config --static.
set(KELOCOMMON_PC_STATIC_LIBS "")
set(KELOCOMMON_PC_LIBS_PRIVATE "")
if(NOT WIN32)
  foreach(lib IN LISTS CMAKE_CXX_IMPLICIT_LINK_LIBRARIES)
    if(NOT lib MATCHES "^(c|gcc|gcc_s|gcc_eh)$")
      list(APPEND KELOCOMMON_PC_STATIC_LIBS -l${lib})
    endif()
  endforeach()
  list(APPEND KELOCOMMON_PC_STATIC_LIBS -pthread)
  list(REMOVE_DUPLICATES KELOCOMMON_PC_STATIC_LIBS)
  string(REPLACE ";" " " KELOCOMMON_PC_STATIC_LIBS "${KELOCOMMON_PC_STATIC_LIBS}")
  set(KELOCOMMON_PC_LIBS_PRIVATE "Libs.private: ${KELOCOMMON_PC_STATIC_LIBS}\n")
endif()

# kelocommon_install_libdir(LIBDIR EXPORT OUT RUNTIME DEVELOPMENT [EXCLUDE_FROM_ALL]):
# the libraries, the CMake package and the pkg-config files under LIBDIR,
# in the components RUNTIME and DEVELOPMENT, the package's targets as the
# export EXPORT; OUT is the build folder of the generated files.
function(kelocommon_install_libdir libdir export out runtime development)
  set(exclude ${ARGN})
  install(TARGETS ${KELOCOMMON_INSTALL_TARGETS}
    EXPORT ${export}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${runtime} ${exclude}
    LIBRARY DESTINATION ${libdir} COMPONENT ${runtime} ${exclude}
      NAMELINK_COMPONENT ${development}
    ARCHIVE DESTINATION ${libdir} COMPONENT ${development} ${exclude}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

  set(cmake_dir ${libdir}/cmake/kelocommon)
  install(EXPORT ${export}
    FILE kelocommonTargets.cmake
    NAMESPACE kelocommon::
    DESTINATION ${cmake_dir}
    COMPONENT ${development} ${exclude})
  set(KELOCOMMON_CONFIG_LIBDIR ${libdir})
  configure_package_config_file(
    ${PROJECT_SOURCE_DIR}/cmake/kelocommonConfig.cmake.in
    ${out}/kelocommonConfig.cmake
    INSTALL_DESTINATION ${cmake_dir}
    PATH_VARS KELOCOMMON_CONFIG_LIBDIR)
  install(FILES
    ${out}/kelocommonConfig.cmake
    ${PROJECT_BINARY_DIR}/kelocommonConfigVersion.cmake
    DESTINATION ${cmake_dir}
    COMPONENT ${development} ${exclude})

  # kelocommon.pc (the C++ and C library) and kelocommon_c.pc (the C
  # interface alone, kelocommon_c.dll on Windows), relocatable: the prefix
  # is found from the file's own folder (${pcfiledir}), so the flags point
  # into wherever the package was installed, unpacked or copied. Directories
  # given as absolute paths stay as they are; so does the prefix of a
  # package for the system's own prefix (KELOCOMMON_PC_SYSTEM_PREFIX: the
  # Debian packages' /usr).
  if(DEFINED KELOCOMMON_PC_SYSTEM_PREFIX)
    set(KELOCOMMON_PC_PREFIX "${KELOCOMMON_PC_SYSTEM_PREFIX}")
  elseif(IS_ABSOLUTE "${libdir}")
    set(KELOCOMMON_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  else()
    file(RELATIVE_PATH up /root/${libdir}/pkgconfig /root)
    string(REGEX REPLACE "/$" "" up "${up}")
    set(KELOCOMMON_PC_PREFIX "\${pcfiledir}/${up}")
  endif()
  foreach(dir LIBDIR INCLUDEDIR)
    if(dir STREQUAL "LIBDIR")
      set(path ${libdir})
    else()
      set(path ${CMAKE_INSTALL_INCLUDEDIR})
    endif()
    if(IS_ABSOLUTE "${path}")
      set(KELOCOMMON_PC_${dir} "${path}")
    else()
      set(KELOCOMMON_PC_${dir} "\${prefix}/${path}")
    endif()
  endforeach()
  foreach(name kelocommon kelocommon_c)
    set(KELOCOMMON_PC_NAME ${name})
    if(name STREQUAL "kelocommon_c")
      set(KELOCOMMON_PC_DESCRIPTION "${PROJECT_DESCRIPTION} (C interface)")
    else()
      set(KELOCOMMON_PC_DESCRIPTION "${PROJECT_DESCRIPTION}")
    endif()
    if(name STREQUAL "kelocommon_c" AND TARGET kelocommon_c)
      set(KELOCOMMON_PC_LIB kelocommon_c)
    else()
      set(KELOCOMMON_PC_LIB kelocommon)
    endif()
    configure_file(${PROJECT_SOURCE_DIR}/cmake/kelocommon.pc.in ${out}/pkgconfig/${name}.pc @ONLY)
    install(FILES ${out}/pkgconfig/${name}.pc
      DESTINATION ${libdir}/pkgconfig COMPONENT ${development} ${exclude})
  endforeach()
endfunction()

write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/kelocommonConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
kelocommon_install_libdir(${CMAKE_INSTALL_LIBDIR} kelocommonTargets ${PROJECT_BINARY_DIR}
  runtime development)

# The Debian packages install as Debian's own do: the libraries and their
# files in the multiarch folder (lib/x86_64-linux-gnu), the tool without a
# run path. Their components (deb_runtime, deb_development, deb_tools) are
# installed only into them; a plain install and the .tar.gz keep lib/.
if(NOT WIN32 AND NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KELOCOMMON_DEB_LAYOUT ON)
  set(KELOCOMMON_DEB_MULTIARCH "" CACHE STRING
    "The multiarch triplet of the Debian packages' library folder (by default dpkg-architecture's)")
  if(NOT KELOCOMMON_DEB_MULTIARCH)
    find_program(KELOCOMMON_DPKG_ARCHITECTURE dpkg-architecture)
    if(KELOCOMMON_DPKG_ARCHITECTURE)
      execute_process(COMMAND ${KELOCOMMON_DPKG_ARCHITECTURE} -qDEB_HOST_MULTIARCH
        OUTPUT_VARIABLE multiarch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    if(NOT multiarch)
      set(multiarch ${CMAKE_LIBRARY_ARCHITECTURE})
    endif()
  else()
    set(multiarch ${KELOCOMMON_DEB_MULTIARCH})
  endif()
  if(multiarch)
    set(KELOCOMMON_DEB_LIBDIR lib/${multiarch})
  else()
    set(KELOCOMMON_DEB_LIBDIR lib)
  endif()
  install(FILES ${KELOCOMMON_INSTALL_HEADERS}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT deb_development EXCLUDE_FROM_ALL)
  set(KELOCOMMON_PC_SYSTEM_PREFIX /usr)
  kelocommon_install_libdir(${KELOCOMMON_DEB_LIBDIR} kelocommonDebTargets
    ${PROJECT_BINARY_DIR}/debian-layout deb_runtime deb_development EXCLUDE_FROM_ALL)
  unset(KELOCOMMON_PC_SYSTEM_PREFIX)
else()
  set(KELOCOMMON_DEB_LAYOUT OFF)
endif()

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
