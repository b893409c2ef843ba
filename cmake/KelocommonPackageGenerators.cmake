# Read by CPack for each generator. The archives take the whole install; the
# Debian packages take one component each of the Debian layout (deb_runtime,
# deb_development, deb_tools), the documentation going in as their copyright
# and changelog files instead.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL deb_runtime deb_development deb_tools)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  # Installed unstripped: the generator moves the debugging information into
  # the -dbgsym packages and strips the binaries itself.
  set(CPACK_STRIP_FILES OFF)
  # Each package's description has its own first line: CPack must not put
  # the project's summary in front of it.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_DEFAULT_PACKAGE_DESCRIPTION_SUMMARY}")
endif()
