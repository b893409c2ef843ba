# Import libraries in MSVC's format (kelocommon.lib, kelocommon_c.lib) for
# the DLLs that export the C interface, made by llvm-dlltool from their
# module-definition files, so that an MSVC client links without making its
# own. kelocommon_c.def is kelocommon.def's list under the other DLL's name.
set(KELOCOMMON_DEF ${PROJECT_SOURCE_DIR}/capi/kelocommon.def)
set(KELOCOMMON_C_DEF ${PROJECT_BINARY_DIR}/kelocommon_c.def)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KELOCOMMON_DEF})
file(STRINGS ${KELOCOMMON_DEF} def_lines)
set(exports "")
set(in_exports OFF)
foreach(line IN LISTS def_lines)
  if(line MATCHES "^EXPORTS")
    set(in_exports ON)
  elseif(in_exports AND line MATCHES "^[ \t]+([A-Za-z_][A-Za-z0-9_]*)")
    string(APPEND exports "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
string(CONCAT def_text
  "; The C interface of kelocommon_c.dll (kelocommon_c.h), for toolchains that\n"
  "; make an import library from a module-definition file, MSVC's for one:\n"
  ";   lib /def:kelocommon_c.def /machine:x86 /out:kelocommon_c.lib\n"
  "; The names are undecorated; the functions use __cdecl.\n"
  "LIBRARY kelocommon_c.dll\n"
  "EXPORTS\n"
  "${exports}")
set(old_text "")
if(EXISTS ${KELOCOMMON_C_DEF})
  file(READ ${KELOCOMMON_C_DEF} old_text)
endif()
if(NOT old_text STREQUAL def_text)
  file(WRITE ${KELOCOMMON_C_DEF} "${def_text}")
endif()

find_program(KELOCOMMON_LLVM_DLLTOOL
  NAMES llvm-dlltool llvm-dlltool-19 llvm-dlltool-18 llvm-dlltool-17
        llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14
  DOC "llvm-dlltool, which makes the MSVC-format import libraries")
set(KELOCOMMON_MSVC_IMPORT_LIBRARIES "")
# A release (a Release build, the default) must hold them: without them the
# package's MSVC clients, CMake's among them, cannot link.
if(NOT KELOCOMMON_LLVM_DLLTOOL OR NOT EXISTS "${KELOCOMMON_LLVM_DLLTOOL}")
  if(CMAKE_BUILD_TYPE STREQUAL "Release" OR CMAKE_CONFIGURATION_TYPES)
    message(FATAL_ERROR "kelocommon: llvm-dlltool not found (Debian: the llvm "
      "package); a Release build of the Windows package needs it for the "
      "MSVC-format import libraries (kelocommon.lib, kelocommon_c.lib)")
  endif()
  message(WARNING "kelocommon: llvm-dlltool not found (Debian: the llvm "
    "package); the MSVC-format import libraries are not made")
  return()
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(machine i386:x86-64)
else()
  set(machine i386)
endif()
set(pairs "${KELOCOMMON_DEF}|kelocommon")
if(TARGET kelocommon_c)
  list(APPEND pairs "${KELOCOMMON_C_DEF}|kelocommon_c")
endif()
foreach(pair IN LISTS pairs)
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 def)
  list(GET pair 1 name)
  set(lib ${PROJECT_BINARY_DIR}/${name}.lib)
  add_custom_command(OUTPUT ${lib}
    COMMAND ${KELOCOMMON_LLVM_DLLTOOL} -m ${machine} -d ${def} -l ${lib}
    DEPENDS ${def}
    COMMENT "MSVC import library ${name}.lib"
    VERBATIM)
  list(APPEND KELOCOMMON_MSVC_IMPORT_LIBRARIES ${lib})
endforeach()
add_custom_target(kelocommon_msvc_import_libraries ALL
  DEPENDS ${KELOCOMMON_MSVC_IMPORT_LIBRARIES})
