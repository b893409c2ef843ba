# Install rules: the header, the library and a CMake package, so that
#   find_package(kelocommon CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE kelocommon::kelocommon)
# works from the install prefix.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS kelocommon
  EXPORT kelocommonTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/kelocommon.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(KELOCOMMON_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kelocommon)
install(EXPORT kelocommonTargets
  NAMESPACE kelocommon::
  DESTINATION ${KELOCOMMON_CMAKE_DIR})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/kelocommonConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/kelocommonConfig.cmake
  INSTALL_DESTINATION ${KELOCOMMON_CMAKE_DIR})
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/kelocommonConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/kelocommonConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/kelocommonConfigVersion.cmake
  DESTINATION ${KELOCOMMON_CMAKE_DIR})
