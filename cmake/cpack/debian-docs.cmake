# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# Run by cpack after it has staged the files and before it builds the
# packages. Each Debian package gets the two documents that Debian requires of
# it, in Debian's form: usr/share/doc/<package>/copyright, with the licence,
# and changelog.gz. They are for the packages alone, so they are not install
# rules, which would put them into every other artefact too.
cmake_policy(VERSION 3.25)
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

file(READ ${CPACK_QELT_SOURCE_DIR}/LICENSE licence)
# The permission notice, from its first sentence on, as a copyright-format
# paragraph: each line indented by one space and each empty one a lone dot.
string(FIND "${licence}" "Permission is hereby granted" start)
string(SUBSTRING "${licence}" ${start} -1 licence)
string(STRIP "${licence}" licence)
string(REGEX REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REGEX REPLACE "\n" "\n " licence "${licence}")
set(copyright "\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: qelt_conf
Upstream-Contact: ${CPACK_PACKAGE_CONTACT}

Files: *
Copyright: ${CPACK_QELT_COPYRIGHT}
License: Expat
 ${licence}
")

# RFC 2822 in UTC; string(TIMESTAMP) reads SOURCE_DATE_EPOCH.
string(TIMESTAMP QELT_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(staging ${CPACK_TEMPORARY_DIRECTORY})
foreach(entry IN LISTS CPACK_QELT_DEBIAN_PACKAGES)
  string(REPLACE "=" ";" entry ${entry})
  list(GET entry 0 component)
  list(GET entry 1 package)
  if(NOT component IN_LIST CPACK_COMPONENTS_ALL)
    continue()
  endif()
  set(doc ${staging}/${component}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${package})
  file(MAKE_DIRECTORY ${doc})
  file(WRITE ${doc}/copyright "${copyright}")
  configure_file(${CPACK_QELT_SOURCE_DIR}/cmake/cpack/debian/changelog.in ${doc}/changelog @ONLY)
  execute_process(COMMAND ${CPACK_QELT_GZIP} -9n ${doc}/changelog RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${doc}/changelog")
  endif()
endforeach()

