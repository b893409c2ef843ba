# Release packages, made by `cmake --build BUILD --target package` (CPack)
# from a Release build, binaries stripped, with a SHA256SUMS file beside them:
#   Windows (MinGW): kelocommon-VERSION-win32.zip or -win64.zip;
#   Linux: kelocommon-VERSION-linux-ARCH.tar.gz and the Debian packages
#     libkelocommonMAJOR (the shared library), libkelocommon-dev (headers,
#     development link, static library, CMake and pkg-config files) and
#     kelo (the tool), with the debug-symbols packages of the first and the
#     last (-dbgsym, .ddeb).
# The archives hold everything installed; each Debian package holds its
# component (the Debian layout's: deb_runtime, deb_development, deb_tools)
# and its own copyright and changelog files.

set(CPACK_PACKAGE_NAME kelocommon)
set(CPACK_PACKAGE_VENDOR "The kelocommon authors")
set(CPACK_PACKAGE_CONTACT "The kelocommon authors <kelocommon@example.org>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
# Stripped as they are installed; on Windows the Release build strips its
# binaries as it links them (cmake/KelocommonHardening.cmake), as strip
# would write a fresh time into each PE file.
if(WIN32)
  set(CPACK_STRIP_FILES OFF)
else()
  set(CPACK_STRIP_FILES ON)
endif()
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
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/KelocommonDebianPackages.cmake
    ${CMAKE_CURRENT_LIST_DIR}/KelocommonPackageArchives.cmake
    ${CMAKE_CURRENT_LIST_DIR}/KelocommonChecksums.cmake)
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
# Binaries go in unstripped: the Debian generator splits their debugging
# information into the -dbgsym packages, by build id, and strips them.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# dpkg-shlibdeps finds the tool's libkelocommon.so.1 in the build; the
# tool's package names its dependency on the library itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_DEB_RUNTIME_PACKAGE_NAME ${KELOCOMMON_DEB_RUNTIME})
# The library's package declares it (shlibs, and a symbols file that gives
# each symbol the version that brought it, so that a program depends on the
# version it needs) and has ldconfig run by a trigger; no maintainer script
# of its own. KelocommonDebianPackages.cmake marks it Multi-Arch: same.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_DEB_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers
  ${PROJECT_BINARY_DIR}/debian/control/symbols)
# What both library packages' descriptions say after their first line.
set(KELOCOMMON_DEB_ABOUT
  "kelocommon offers a thread-safe, ordered key/value text record with a
compact key=value; text form, a positional reader of date-and-time texts
and a scoped guard over a critical section, to C++ and, through a C
interface, to C and other languages.")
set(CPACK_COMPONENT_DEB_RUNTIME_DESCRIPTION
  "thread-safe keyed text records and time texts, shared library
${KELOCOMMON_DEB_ABOUT}

This package holds the shared library.")
set(CPACK_DEBIAN_DEB_DEVELOPMENT_PACKAGE_NAME ${KELOCOMMON_DEB_DEVELOPMENT})
set(CPACK_DEBIAN_DEB_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEB_DEVELOPMENT_PACKAGE_DEPENDS
  "${KELOCOMMON_DEB_RUNTIME} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEB_DEVELOPMENT_DESCRIPTION
  "thread-safe keyed text records and time texts, development files
${KELOCOMMON_DEB_ABOUT}

This package holds the C++ and C headers, the development link, the static
library and the CMake and pkg-config files.")
set(CPACK_DEBIAN_DEB_TOOLS_PACKAGE_NAME ${KELOCOMMON_DEB_TOOLS})
set(CPACK_DEBIAN_DEB_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_DEB_TOOLS_PACKAGE_DEPENDS
  "${KELOCOMMON_DEB_RUNTIME} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEB_TOOLS_DESCRIPTION
  "reads kelocommon record texts and time texts from the shell
kelo writes what the kelocommon library makes of a record text (all of it,
its entries, one value) or of a date-and-time text, for scripts and for
looking at texts by hand.")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.org/kelocommon")

# Each Debian package's copyright and changelog files, installed only into
# its own package (not by a plain install, nor into the archives). The
# changelog is CHANGELOG.md's released versions in Debian's form, newest
# first; the version being built must be among them.
if(KELOCOMMON_DEB_LAYOUT)
  set(debian_docs ${PROJECT_BINARY_DIR}/debian)
  # The symbols file: abi/libkelocommon1.symbols, the lines of this word
  # size (arch-bits=32 or 64) without their tag, the symbols of this
  # version and earlier ones.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/abi/libkelocommon1.symbols)
  file(STRINGS ${PROJECT_SOURCE_DIR}/abi/libkelocommon1.symbols symbols_lines)
  math(EXPR bits "${CMAKE_SIZEOF_VOID_P} * 8")
  set(symbols "")
  foreach(line IN LISTS symbols_lines)
    if(line MATCHES "^ (\\(arch-bits=([0-9]+)\\))?([^ ]+) ([0-9.]+)$")
      if((CMAKE_MATCH_2 STREQUAL "" OR CMAKE_MATCH_2 STREQUAL bits)
          AND NOT CMAKE_MATCH_4 VERSION_GREATER PROJECT_VERSION)
        string(APPEND symbols " ${CMAKE_MATCH_3} ${CMAKE_MATCH_4}\n")
      endif()
    else()
      string(APPEND symbols "${line}\n")
    endif()
  endforeach()
  file(WRITE ${debian_docs}/control/symbols "${symbols}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
  file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md changelog_lines)
  set(changelog "")
  set(entry_open OFF)
  set(entry_end "")
  set(found_version OFF)
  foreach(line IN LISTS changelog_lines)
    if(line MATCHES "^## ")
      string(APPEND changelog "${entry_end}")
      set(entry_end "")
      set(entry_open OFF)
      if(line MATCHES "^## \\[([0-9][0-9.]*)\\] - ([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])$")
        set(version ${CMAKE_MATCH_1})
        execute_process(COMMAND date -u -R -d "${CMAKE_MATCH_2} 12:00:00"
          OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
        if(failed)
          message(FATAL_ERROR "kelocommon: CHANGELOG.md: no date in '${line}'")
        endif()
        if(version STREQUAL PROJECT_VERSION)
          set(found_version ON)
        endif()
        string(APPEND changelog "kelocommon (${version}) unstable; urgency=medium\n\n")
        set(entry_open ON)
        set(entry_end "\n -- ${CPACK_PACKAGE_CONTACT}  ${date}\n\n")
      endif()
    elseif(entry_open AND line MATCHES "^- (.*)$")
      string(APPEND changelog "  * ${CMAKE_MATCH_1}\n")
    elseif(entry_open AND line MATCHES "^  +(.*)$")
      string(APPEND changelog "    ${CMAKE_MATCH_1}\n")
    endif()
  endforeach()
  string(APPEND changelog "${entry_end}")
  string(REGEX REPLACE "\n\n$" "\n" changelog "${changelog}")
  if(NOT found_version)
    message(FATAL_ERROR "kelocommon: CHANGELOG.md has no section for ${PROJECT_VERSION} "
      "(## [${PROJECT_VERSION}] - YYYY-MM-DD)")
  endif()
  foreach(component DEB_RUNTIME DEB_DEVELOPMENT DEB_TOOLS)
    string(TOLOWER ${component} name)
    set(package ${KELOCOMMON_${component}})
    file(MAKE_DIRECTORY ${debian_docs}/${package})
    file(WRITE ${debian_docs}/${package}/changelog "${changelog}")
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
