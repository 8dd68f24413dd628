# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# The install rules, and the files that let a host's build find the
# library: the CMake package and qelt_conf.pc.
#
# Installed in components, one per Debian package: runtime (the module),
# development (what a host builds against), tool (qelt-getkey).
install(TARGETS qelt_conf EXPORT qelt_confTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT runtime NAMELINK_COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
set(QELT_CONF_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/qelt_conf)
install(EXPORT qelt_confTargets NAMESPACE qelt_conf::
  DESTINATION ${QELT_CONF_CMAKEDIR} COMPONENT development)
include(CMakePackageConfigHelpers)
configure_package_config_file(cmake/templates/qelt_confConfig.cmake.in
  ${PROJECT_BINARY_DIR}/qelt_confConfig.cmake
  INSTALL_DESTINATION ${QELT_CONF_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qelt_confConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/qelt_confConfig.cmake
  ${PROJECT_BINARY_DIR}/qelt_confConfigVersion.cmake
  DESTINATION ${QELT_CONF_CMAKEDIR} COMPONENT development)
# Relative to the .pc file, so that the package can be installed under any
# prefix (cmake --install --prefix) and still be found where it lands.
file(RELATIVE_PATH QELT_CONF_PC_PREFIX
  /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(cmake/templates/qelt_conf.pc.in ${PROJECT_BINARY_DIR}/qelt_conf.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qelt_conf.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
