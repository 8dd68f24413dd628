# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# The RPM packages, for Fedora, RHEL and openSUSE, made by CPack from the same
# install components as the Debian packages (the release-rpm preset, whose
# library directory is lib64):
#
#   qelt-conf              the runtime library
#   qelt-conf-devel        header, .so link, .pc, CMake package, section-3 page
#   qelt-getkey            the tool and its page
#   qelt-conf-debuginfo, qelt-getkey-debuginfo
#                          the debug files under /usr/lib/debug/.build-id, where
#                          gdb and debuginfod find them by build ID
#
# Dependencies come from rpm's own generators; ldconfig runs by the file
# triggers of today's distributions, and by scriptlets for the older ones.
set(CPACK_GENERATOR RPM)
set(CPACK_RPM_COMPONENT_INSTALL ON)
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_URL ${QELT_CONF_URL})
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_VENDOR ${QELT_CONF_AUTHORS})
set(CPACK_RPM_DEBUGINFO_PACKAGE OFF) # the release build splits its own
set(CPACK_RPM_PACKAGE_AUTOREQPROV ON)

macro(qelt_conf_rpm component name summary description)
  string(TOUPPER ${component} upper)
  set(CPACK_RPM_${upper}_PACKAGE_NAME ${name})
  set(CPACK_RPM_${upper}_PACKAGE_SUMMARY ${summary})
  set(CPACK_RPM_${upper}_PACKAGE_DESCRIPTION "${description}")
  list(APPEND CPACK_QELT_RPM_PACKAGES ${component}=${name})
endmacro()
string(REPLACE "\n." "" rpm_about "${about}")
qelt_conf_rpm(runtime qelt-conf "Configuration values for a host program, asked for by key"
  "${rpm_about}\n\nThis package holds the shared library.")
qelt_conf_rpm(development qelt-conf-devel "Development files for qelt-conf"
  "${rpm_about}\n\nThis package holds the header, the CMake package, the pkg-config file
and the manual page, for building hosts against the library.")
qelt_conf_rpm(tool qelt-getkey "Print what the qelt_conf library answers for a key"
  "${rpm_about}\n\nThis package holds qelt-getkey, which loads the library as a host does
and prints the value of a key, and checks a module against its contract.")
qelt_conf_rpm(runtime_debug qelt-conf-debuginfo "Debug information for qelt-conf"
  "The debug information of the qelt_conf library, found by build ID.")
qelt_conf_rpm(tool_debug qelt-getkey-debuginfo "Debug information for qelt-getkey"
  "The debug information of qelt-getkey, found by build ID.")
set(full "${PROJECT_VERSION}-${CPACK_RPM_PACKAGE_RELEASE}")
set(CPACK_RPM_DEVELOPMENT_PACKAGE_REQUIRES "qelt-conf = ${full}")
# The tool loads the library at run time, which no generator can see.
set(CPACK_RPM_TOOL_PACKAGE_REQUIRES "qelt-conf >= ${PROJECT_VERSION}")
set(CPACK_RPM_RUNTIME_DEBUG_PACKAGE_REQUIRES "qelt-conf = ${full}")
set(CPACK_RPM_TOOL_DEBUG_PACKAGE_REQUIRES "qelt-getkey = ${full}")
foreach(component RUNTIME_DEBUG TOOL_DEBUG)
  set(CPACK_RPM_${component}_PACKAGE_AUTOREQPROV OFF)
endforeach()

# The directories that the system's own packages own.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
  /usr/share/man /usr/share/man/man1 /usr/share/man/man3 /usr/share/licenses
  /usr/lib64/pkgconfig /usr/lib64/cmake /usr/lib/debug /usr/lib/debug/.build-id)

# The same bytes from every rebuild: the build time and every file's time are
# SOURCE_DATE_EPOCH, the build host a constant, and rpm adds nothing of its
# own (no build-ID links, no post-install processing of the files).
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${QELT_CONF_PACKAGE_CONTACT}
%define _buildhost reproducible
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _build_id_links none
%define __os_install_post %{nil}")

# %changelog, from CHANGELOG.md: an entry for each release, with its items,
# each on a line of its own.
file(READ ${PROJECT_SOURCE_DIR}/CHANGELOG.md text)
string(REPLACE ";" "," text "${text}")
string(REPLACE "`" "" text "${text}")
string(REPLACE "%" "%%" text "${text}")
string(REGEX MATCHALL "[^\n]*\n" lines "${text}")
set(rpm_changelog "")
set(in_release OFF)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "\n$" "" line "${line}")
  if(line MATCHES "^## \\[([0-9.]+)\\] - ([0-9-]+)")
    set(version ${CMAKE_MATCH_1})
    execute_process(COMMAND date -u -d ${CMAKE_MATCH_2} "+%a %b %d %Y"
      OUTPUT_VARIABLE day OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(APPEND rpm_changelog "\n* ${day} ${QELT_CONF_PACKAGE_CONTACT} - ${version}-1")
    set(in_release ON)
  elseif(line MATCHES "^## ")
    set(in_release OFF)
  elseif(in_release AND line MATCHES "^- ")
    string(APPEND rpm_changelog "\n${line}")
  elseif(in_release AND line MATCHES "^  +(.*)")
    string(APPEND rpm_changelog " ${CMAKE_MATCH_1}")
  endif()
endforeach()
string(STRIP "${rpm_changelog}" rpm_changelog)
file(WRITE ${PROJECT_BINARY_DIR}/rpm/changelog "${rpm_changelog}\n")
set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_BINARY_DIR}/rpm/changelog)

# ldconfig after the library comes and goes, for the distributions that have
# no file trigger for it (RHEL 7); elsewhere it does no harm.
set(CPACK_RPM_RUNTIME_POST_INSTALL_SCRIPT_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack/rpm/ldconfig.sh)
set(CPACK_RPM_RUNTIME_POST_UNINSTALL_SCRIPT_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack/rpm/ldconfig.sh)
set(CPACK_RPM_DEVELOPMENT_PACKAGE_GROUP "Development/Libraries")

# The licence in each package, where Fedora's %license puts it.
foreach(entry IN LISTS CPACK_QELT_RPM_PACKAGES)
  string(REPLACE "=" ";" entry ${entry})
  list(GET entry 0 component)
  list(GET entry 1 package)
  string(TOUPPER ${component} upper)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION share/licenses/${package}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
  set(CPACK_RPM_${upper}_USER_FILELIST "%license /usr/share/licenses/${package}/LICENSE")
endforeach()
