# Release packages, made by `cmake --build BUILD --target package` (CPack)
# from a Release build, binaries stripped, with a SHA256SUMS file beside them:
#   Windows (MinGW): kelocommon-VERSION-win32.zip or -win64.zip;
#   Linux: kelocommon-VERSION-linux-ARCH.tar.gz and the Debian packages
#     libkelocommonMAJOR (the shared library), libkelocommon-dev (headers,
#     development link, CMake and pkg-config files) and kelo (the tool).
# The archives hold everything installed; each Debian package holds its
# component and its own copyright and changelog files.

set(CPACK_PACKAGE_NAME kelocommon)
set(CPACK_PACKAGE_VENDOR "The kelocommon authors")
set(CPACK_PACKAGE_CONTACT "The kelocommon authors <kelocommon@example.org>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
else()
  set(CPACK_GENERATOR TGZ DEB)
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" CPACK_SYSTEM_NAME)
endif()
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/KelocommonPackageGenerators.cmake)
if(NOT CMAKE_VERSION VERSION_LESS 3.19)
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/KelocommonChecksums.cmake)
endif()

# The Debian packages, one per component.
set(KELOCOMMON_DEB_RUNTIME libkelocommon${PROJECT_VERSION_MAJOR})
set(KELOCOMMON_DEB_DEVELOPMENT libkelocommon-dev)
set(KELOCOMMON_DEB_TOOLS kelo)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds the tool's libkelocommon.so.1 in the build; the
# tool's package names its dependency on the library itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${KELOCOMMON_DEB_RUNTIME})
# The library's package declares it (shlibs, for the packages that link it)
# and has ldconfig run by a trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
# What both library packages' descriptions say after their first line.
set(KELOCOMMON_DEB_ABOUT
  "kelocommon offers a thread-safe, ordered key/value text record with a
compact key=value; text form, a positional reader of date-and-time texts
and a scoped guard over a critical section, to C++ and, through a C
interface, to C and other languages.")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "thread-safe keyed text records and time texts, shared library
${KELOCOMMON_DEB_ABOUT}

This package holds the shared library.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${KELOCOMMON_DEB_DEVELOPMENT})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "${KELOCOMMON_DEB_RUNTIME} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "thread-safe keyed text records and time texts, development files
${KELOCOMMON_DEB_ABOUT}

This package holds the C++ and C headers, the development link and the
CMake and pkg-config files.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${KELOCOMMON_DEB_TOOLS})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS
  "${KELOCOMMON_DEB_RUNTIME} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "reads kelocommon record texts and time texts from the shell
kelo writes what the kelocommon library makes of a record text (all of it,
its entries, one value) or of a date-and-time text, for scripts and for
looking at texts by hand.")

# Each Debian package's copyright and changelog files, installed only into
# its own package (not by a plain install, nor into the archives).
if(NOT WIN32)
  string(TIMESTAMP KELOCOMMON_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  set(debian_docs ${PROJECT_BINARY_DIR}/debian)
  foreach(component RUNTIME DEVELOPMENT TOOLS)
    string(TOLOWER ${component} name)
    set(package ${KELOCOMMON_DEB_${component}})
    file(MAKE_DIRECTORY ${debian_docs}/${package})
    file(WRITE ${debian_docs}/${package}/changelog
      "kelocommon (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
      "  * Release ${PROJECT_VERSION}.\n\n"
      " -- ${CPACK_PACKAGE_CONTACT}  ${KELOCOMMON_PACKAGE_DATE}\n")
    execute_process(COMMAND gzip -9nf ${debian_docs}/${package}/changelog
      RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "kelocommon: cannot compress ${debian_docs}/${package}/changelog")
    endif()
    file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
    file(WRITE ${debian_docs}/${package}/copyright
      "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
      "Upstream-Name: kelocommon\n\n"
      "Files: *\n"
      "Copyright: 2026 The kelocommon authors\n"
      "License: Expat\n\n"
      "License: Expat\n")
    string(REGEX REPLACE "^MIT License\n\nCopyright[^\n]*\n\n" "" terms "${license}")
    string(REGEX REPLACE "\n\n" "\n.\n" terms "${terms}")
    string(REGEX REPLACE "\n$" "" terms "${terms}")
    string(REPLACE "\n" "\n " terms "${terms}")
    file(APPEND ${debian_docs}/${package}/copyright " ${terms}\n")
    install(FILES ${debian_docs}/${package}/copyright ${debian_docs}/${package}/changelog.gz
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
      COMPONENT ${name} EXCLUDE_FROM_ALL)
  endforeach()
endif()

include(CPack)
