# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# Run by cpack after it has staged the files and before it zips them. When the
# environment names a PKCS#12 file in QELT_CONF_SIGN_PKCS12, with its password
# in QELT_CONF_SIGN_PASSWORD (empty or unset for none), every Windows binary staged
# is signed with Authenticode (SHA-256) and, when QELT_CONF_SIGN_TIMESTAMP_URL
# is set, timestamped by that RFC 3161 server. Without them nothing is signed
# and the zip stays reproducible. A failure stops cpack before any zip is made.
cmake_policy(VERSION 3.25)
if(NOT CPACK_GENERATOR STREQUAL "ZIP" OR NOT DEFINED ENV{QELT_CONF_SIGN_PKCS12})
  return()
endif()
# cpack goes on to zip after a script's error, though it then fails: what is
# staged is removed first, so that no unsigned binary is ever zipped.
macro(fail why)
  file(REMOVE_RECURSE "${CPACK_TEMPORARY_DIRECTORY}")
  message(FATAL_ERROR "Signing: ${why}")
endmacro()

set(pkcs12 "$ENV{QELT_CONF_SIGN_PKCS12}")
if(NOT EXISTS "${pkcs12}" OR IS_DIRECTORY "${pkcs12}")
  fail("cannot read the PKCS#12 file '${pkcs12}'")
endif()
find_program(OSSLSIGNCODE osslsigncode)
if(NOT OSSLSIGNCODE)
  fail("osslsigncode was not found (Debian: apt-get install osslsigncode)")
endif()

# The password goes to osslsigncode in a file of our own, never on a command
# line, where any user of the machine could read it. osslsigncode reads one
# line, so an empty password is a lone newline.
set(secrets "${CPACK_TEMPORARY_DIRECTORY}-signing")
file(MAKE_DIRECTORY "${secrets}")
file(CHMOD "${secrets}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(WRITE "${secrets}/password" "$ENV{QELT_CONF_SIGN_PASSWORD}\n")
set(timestamp "")
if(NOT "$ENV{QELT_CONF_SIGN_TIMESTAMP_URL}" STREQUAL "")
  set(timestamp -ts "$ENV{QELT_CONF_SIGN_TIMESTAMP_URL}")
endif()

file(GLOB_RECURSE binaries LIST_DIRECTORIES false
  "${CPACK_TEMPORARY_DIRECTORY}/*.dll" "${CPACK_TEMPORARY_DIRECTORY}/*.exe")
list(SORT binaries)
set(failure "")
if(NOT binaries)
  set(failure "nothing to sign in ${CPACK_TEMPORARY_DIRECTORY}")
endif()
foreach(binary IN LISTS binaries)
  execute_process(
    COMMAND "${OSSLSIGNCODE}" sign -pkcs12 "${pkcs12}" -readpass "${secrets}/password"
      -h sha256 -n "${CPACK_PACKAGE_NAME}" ${timestamp}
      -in "${binary}" -out "${binary}.signed"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    get_filename_component(name "${binary}" NAME)
    string(STRIP "${output}" output)
    set(failure "osslsigncode could not sign ${name} with '${pkcs12}' (a wrong password or not a PKCS#12 file with a key?): ${output}")
    break()
  endif()
  file(RENAME "${binary}.signed" "${binary}")
  message(STATUS "Signed ${binary}")
endforeach()
file(REMOVE_RECURSE "${secrets}")
if(failure)
  fail("${failure}")
endif()
