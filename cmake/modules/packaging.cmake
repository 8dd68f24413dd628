# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# The release artefacts, made by CPack from the install components:
#
#   Linux    one Debian package per component, a -dbgsym package for each
#            binary, and the install tree as a tarball;
#   Windows  one zip with the DLL, the tool, both import libraries and the
#            CMake package, and one with their debug files.
#
# A release build (QELT_CONF_RELEASE) splits each binary's debug information
# off at link time (cmake/modules/debug-files.cmake), so that what the tests run is
# what ships. Packaging copies the artefacts to dist/ in the source tree and
# rewrites dist/SHA256SUMS.

# --- The licence and the project's documents --------------------------------
# At the top of a zip, as Windows users expect; in the tarball under
# share/doc. The Debian packages carry theirs in Debian's form instead.
if(WIN32)
  set(QELT_CONF_NOTICE_DIR .)
else()
  set(QELT_CONF_NOTICE_DIR ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES LICENSE README.md CHANGELOG.md
  DESTINATION ${QELT_CONF_NOTICE_DIR} COMPONENT notice)

# --- CPack ------------------------------------------------------------------
set(CPACK_PACKAGE_NAME qelt_conf)
set(CPACK_PACKAGE_VENDOR ${QELT_CONF_AUTHORS})
set(QELT_CONF_PACKAGE_CONTACT "${QELT_CONF_AUTHORS} <qelt-conf@example.org>"
  CACHE STRING "The maintainer named in the Debian packages")
set(CPACK_PACKAGE_CONTACT ${QELT_CONF_PACKAGE_CONTACT})
set(QELT_CONF_URL "https://example.org/qelt_conf" CACHE STRING "The project's home page, for the packages")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES OFF) # the release build has stripped them already
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win64)
  elseif(QELT_CONF_STDCALL)
    set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win32-stdcall)
  else()
    set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win32)
  endif()
else()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_PACKAGE_FILE_NAME
    ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
endif()
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack/publish.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack/debian-docs.cmake
  ${PROJECT_SOURCE_DIR}/cmake/cpack/system-pc.cmake ${PROJECT_SOURCE_DIR}/cmake/cpack/rpm/file-times.cmake
  ${PROJECT_SOURCE_DIR}/cmake/cpack/sign-windows.cmake)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack/cpack-per-generator.cmake)
# Read by the scripts above, which run inside cpack.
set(CPACK_QELT_DIST_DIR ${PROJECT_SOURCE_DIR}/dist)
set(CPACK_QELT_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_QELT_SOURCE_DATE_EPOCH ${QELT_CONF_SOURCE_DATE_EPOCH})
set(CPACK_QELT_GZIP ${QELT_CONF_GZIP})
set(CPACK_QELT_COPYRIGHT ${QELT_CONF_COPYRIGHT})
set(CPACK_QELT_SOURCE_COMMIT ${QELT_CONF_SOURCE_COMMIT})
set(CPACK_QELT_VERSION ${PROJECT_VERSION})
set(CPACK_QELT_DESCRIPTION ${PROJECT_DESCRIPTION})
set(CPACK_QELT_URL ${QELT_CONF_URL})
set(CPACK_QELT_LIBRARY_GLIBC ${QELT_CONF_LIBRARY_GLIBC})
set(CPACK_QELT_TOOL_GLIBC ${QELT_CONF_TOOL_GLIBC})
set(CPACK_QELT_WINDOWS_IMPORTS ${QELT_CONF_WINDOWS_IMPORTS})

# Zip: the group "main" is the user's archive, "debug" the debug files. The
# tarball is one archive.
if(WIN32)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
endif()
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
foreach(component RUNTIME DEVELOPMENT TOOL NOTICE)
  set(CPACK_COMPONENT_${component}_GROUP main)
endforeach()
foreach(component RUNTIME_DEBUG TOOL_DEBUG)
  set(CPACK_COMPONENT_${component}_GROUP debug)
endforeach()
set(CPACK_ARCHIVE_MAIN_FILE_NAME ${CPACK_PACKAGE_FILE_NAME})
set(CPACK_ARCHIVE_DEBUG_FILE_NAME ${CPACK_PACKAGE_FILE_NAME}-debug)

# Debian: the library policy's split, with computed dependencies.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SOURCE qelt-conf)
set(soname libqelt-conf${PROJECT_VERSION_MAJOR})
set(CPACK_QELT_DEBIAN_PACKAGES)
# MULTI_ARCH is the package's Multi-Arch field, or "no" for none. CPack has
# no variable for that field, so it follows the Section field's value on a
# line of its own.
macro(qelt_conf_deb component name section multi_arch summary description)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${name})
  if(multi_arch STREQUAL "no")
    set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${section})
  else()
    set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION "${section}\nMulti-Arch: ${multi_arch}")
  endif()
  set(CPACK_DEBIAN_${upper}_DESCRIPTION "${summary}\n${description}")
  list(APPEND CPACK_QELT_DEBIAN_PACKAGES ${component}=${name})
endmacro()
set(about "qelt_conf is a configuration library that a host program loads at run
time and asks for named values through one exported C function,
qelt_GetKeyValue. It answers the key Charsetpath with the directory of the
host's character-set tables, taken from the environment variable QELT_TBLPATH
when the library is loaded, or a built-in default.
.")
qelt_conf_deb(runtime ${soname} libs same
  "configuration values for a host program, asked for by key"
  "${about}\nThis package holds the shared library.")
qelt_conf_deb(development libqelt-conf-dev libdevel same
  "configuration values for a host program - development files"
  "${about}\nThis package holds the header, the CMake package, the pkg-config file
and the manual page, for building hosts against the library.")
qelt_conf_deb(tool qelt-getkey utils foreign
  "print what the qelt_conf library answers for a key"
  "${about}\nThis package holds qelt-getkey, which loads the library as a host does
and prints the value of a key.")
qelt_conf_deb(runtime_debug ${soname}-dbgsym debug same
  "debug symbols for ${soname}"
  "The debug information of the qelt_conf library, found by build ID.")
qelt_conf_deb(tool_debug qelt-getkey-dbgsym debug no
  "debug symbols for qelt-getkey"
  "The debug information of qelt-getkey, found by build ID.")
set(exact "(= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${soname} ${exact}")
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${soname} (>= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_RUNTIME_DEBUG_PACKAGE_DEPENDS "${soname} ${exact}")
set(CPACK_DEBIAN_TOOL_DEBUG_PACKAGE_DEPENDS "qelt-getkey ${exact}")
set(CPACK_DEBIAN_RUNTIME_DEBUG_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_TOOL_DEBUG_PACKAGE_SHLIBDEPS OFF)
# Cross-built, the packages are for the target: dpkg on its own would name the
# build machine's architecture, and dpkg-shlibdeps finds the target's C
# library only in the cross compiler's sysroot, where the cross toolchain's
# package owns it and gives its shlibs. Without dpkg-dev to name the target
# there are no Debian packages, only the tarball.
if(CMAKE_CROSSCOMPILING AND NOT WIN32)
  find_program(QELT_CONF_DPKG_ARCHITECTURE dpkg-architecture)
  if(QELT_CONF_DPKG_ARCHITECTURE)
    execute_process(COMMAND ${QELT_CONF_DPKG_ARCHITECTURE}
        -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
      OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
      OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=libc.so.6
      OUTPUT_VARIABLE libc OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    file(REAL_PATH ${libc} libc)
    get_filename_component(libc_dir ${libc} DIRECTORY)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${libc_dir})
  else()
    message(STATUS "No dpkg-architecture (dpkg-dev): packaging the tarball only")
    set(CPACK_GENERATOR TGZ)
  endif()
endif()
# What a host's package depends on, and ldconfig run by trigger rather than by
# maintainer scripts.
configure_file(cmake/cpack/debian/shlibs.in debian/shlibs @ONLY)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${PROJECT_BINARY_DIR}/debian/shlibs ${PROJECT_SOURCE_DIR}/cmake/cpack/debian/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)

if(QELT_CONF_RPM)
  include(cmake/modules/rpm.cmake)
endif()

include(CPack)
