# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# Run by cpack after it has staged the files and before it builds the
# packages. A system's package, Debian's or an RPM, installs to one prefix,
# so its qelt_conf.pc names that prefix plainly, as the system's tools
# expect, where the archives' is relative to where they are unpacked.
cmake_policy(VERSION 3.25)
if(NOT CPACK_GENERATOR MATCHES "^(DEB|RPM)$")
  return()
endif()
file(GLOB_RECURSE pc_files ${CPACK_TEMPORARY_DIRECTORY}/development/*.pc)
foreach(pc IN LISTS pc_files)
  file(READ ${pc} text)
  string(REGEX REPLACE "(^|\n)prefix=[^\n]*" "\\1prefix=${CPACK_PACKAGING_INSTALL_PREFIX}" text "${text}")
  file(WRITE ${pc} "${text}")
endforeach()
