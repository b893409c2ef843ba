# Run by CPack after the Debian generator, before the checksums: mends what
# the generator makes otherwise than Debian's own tools would.
#   - The library's package has ldconfig run by its trigger alone; the
#     generator adds maintainer scripts that call ldconfig as well, which
#     are dropped.
#   - A debug-symbols package (.ddeb) gets its md5sums listed by paths
#     inside the package, and the documentation folder of the package it
#     serves, as a link (Debian's dbgsym packages have the same).
#   - Every package names its source (Source: kelocommon); the library's
#     and its debug symbols' are Multi-Arch: same, so that the library of
#     several architectures may be installed at once.
#   - Every package is packed again by dpkg-deb, which sorts the entries,
#     gives them to root and, with SOURCE_DATE_EPOCH set, that time.
foreach(file IN LISTS CPACK_PACKAGE_FILES)
  if(NOT file MATCHES "\\.d?deb$")
    continue()
  endif()
  get_filename_component(name "${file}" NAME)
  set(dir "${file}.unpacked")
  file(REMOVE_RECURSE "${dir}")
  execute_process(COMMAND dpkg-deb -R "${file}" "${dir}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "kelocommon: cannot unpack ${name}")
  endif()
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(COMMAND find "${dir}" -exec touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" {} +
      RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "kelocommon: cannot set the times of ${name}'s files")
    endif()
  endif()
  file(READ "${dir}/DEBIAN/control" control)
  if(NOT control MATCHES "\nSource: ")
    string(REGEX REPLACE "(\nSection: [^\n]*\n)" "\\1Source: ${CPACK_PACKAGE_NAME}\n" control "\n${control}")
    string(SUBSTRING "${control}" 1 -1 control)
  endif()
  if(control MATCHES "(^|\n)Package: ${CPACK_DEBIAN_DEB_RUNTIME_PACKAGE_NAME}(-dbgsym)?\n")
    string(REGEX REPLACE "(\nMaintainer: [^\n]*\n)" "\\1Multi-Arch: same\n" control "\n${control}")
    string(SUBSTRING "${control}" 1 -1 control)
  endif()
  file(WRITE "${dir}/DEBIAN/control" "${control}")
  if(EXISTS "${dir}/DEBIAN/triggers")
    foreach(script postinst postrm)
      if(EXISTS "${dir}/DEBIAN/${script}")
        file(READ "${dir}/DEBIAN/${script}" text)
        string(REGEX REPLACE "#![^\n]*|set -e|if \\[ \"\\$1\" = \"[a-z]+\" \\]; then|ldconfig|fi|[ \t\n]" "" rest "${text}")
        if(NOT rest STREQUAL "")
          message(FATAL_ERROR "kelocommon: ${name}: ${script} does more than call ldconfig")
        endif()
        file(REMOVE "${dir}/DEBIAN/${script}")
      endif()
    endforeach()
  endif()
  if(name MATCHES "\\.ddeb$")
    file(STRINGS "${dir}/DEBIAN/control" package REGEX "^Package: ")
    string(REGEX REPLACE "^Package: " "" package "${package}")
    string(REGEX REPLACE "-dbgsym$" "" served "${package}")
    file(MAKE_DIRECTORY "${dir}/usr/share/doc")
    file(CREATE_LINK "${served}" "${dir}/usr/share/doc/${package}" SYMBOLIC)
    file(GLOB_RECURSE members LIST_DIRECTORIES false RELATIVE "${dir}" "${dir}/usr/*")
    list(SORT members)
    set(sums "")
    foreach(member IN LISTS members)
      if(NOT IS_SYMLINK "${dir}/${member}")
        file(MD5 "${dir}/${member}" md5)
        string(APPEND sums "${md5}  ${member}\n")
      endif()
    endforeach()
    file(WRITE "${dir}/DEBIAN/md5sums" "${sums}")
  endif()
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip -b "${dir}" "${file}"
    OUTPUT_QUIET RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "kelocommon: cannot pack ${name} again")
  endif()
  file(REMOVE_RECURSE "${dir}")
endforeach()
