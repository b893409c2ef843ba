# Read by CPack for each generator. The archives take the whole install; the
# Debian packages take one component each (runtime, development, tools), the
# documentation going in as their copyright files instead.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL runtime development tools)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  # Each package's description has its own first line: CPack must not put
  # the project's summary in front of it.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_DEFAULT_PACKAGE_DESCRIPTION_SUMMARY}")
endif()
