# Run by CPack after each generator, before it copies the packages it made
# (CPACK_PACKAGE_FILES) to CPACK_PACKAGE_DIRECTORY: enters them in the
# SHA256SUMS there (the format `sha256sum -c` reads), replacing the lines of
# earlier packages of the same names.
set(sums "${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS")
foreach(file IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${file}" NAME)
  set(lines "")
  if(EXISTS "${sums}")
    file(STRINGS "${sums}" old)
    foreach(line IN LISTS old)
      if(NOT line MATCHES "^[0-9a-f]+  (.*)$" OR NOT CMAKE_MATCH_1 STREQUAL name)
        list(APPEND lines "${line}")
      endif()
    endforeach()
  endif()
  file(SHA256 "${file}" hash)
  list(APPEND lines "${hash}  ${name}")
  string(REPLACE ";" "\n" text "${lines}")
  file(WRITE "${sums}" "${text}\n")
endforeach()
