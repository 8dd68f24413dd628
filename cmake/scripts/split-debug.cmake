# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# Run after a binary is linked: moves its debug information into a file of its
# own and strips the binary, which then names that file in .gnu_debuglink (with
# its CRC), so that a debugger finds it beside the binary.
#
#   cmake -DOBJCOPY=... -DBINARY=... -DSTRIP=--strip-unneeded|--strip-all
#         -DSOURCE_DATE_EPOCH=... [-DREADELF=... -DBUILD_ID_DIR=...]
#         [-DPDB=... -DPYTHON=... -DTREE=...]
#         -P split-debug.cmake
#
# objcopy stamps the PE files it writes with SOURCE_DATE_EPOCH, or else with
# the time it runs.
#
# With PDB, the binary is a PE file and PDB its PDB, which mend-pe.py
# finishes: the binary padded as signing pads it, stamped from its contents
# and given its checksum; the PDB given the same stamp, and the paths it
# records below the build tree TREE made relative.
#
# With BUILD_ID_DIR, the debug file is also placed at
# BUILD_ID_DIR/.build-id/xx/yyyy.debug, where debuggers on Linux look it up by
# the binary's build ID. The directory is emptied first, so it only ever holds
# the current build's file.
cmake_policy(VERSION 3.25)
foreach(var OBJCOPY BINARY STRIP SOURCE_DATE_EPOCH)
  if(NOT ${var})
    message(FATAL_ERROR "split-debug.cmake: ${var} is not set")
  endif()
endforeach()

set(ENV{SOURCE_DATE_EPOCH} ${SOURCE_DATE_EPOCH})

get_filename_component(dir "${BINARY}" DIRECTORY)
get_filename_component(name "${BINARY}" NAME)
set(debug "${BINARY}.debug")
execute_process(COMMAND "${OBJCOPY}" --only-keep-debug "${BINARY}" "${debug}"
  COMMAND_ERROR_IS_FATAL ANY)
# objcopy stores the name as given, so it runs beside the binary.
execute_process(
  COMMAND "${OBJCOPY}" ${STRIP} --remove-section=.comment
    "--add-gnu-debuglink=${name}.debug" "${name}"
  WORKING_DIRECTORY "${dir}" COMMAND_ERROR_IS_FATAL ANY)

if(BUILD_ID_DIR)
  execute_process(COMMAND "${READELF}" -n "${BINARY}" OUTPUT_VARIABLE notes
    COMMAND_ERROR_IS_FATAL ANY)
  if(NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "split-debug.cmake: ${BINARY} has no build ID")
  endif()
  file(REMOVE_RECURSE "${BUILD_ID_DIR}")
  file(MAKE_DIRECTORY "${BUILD_ID_DIR}/.build-id/${CMAKE_MATCH_1}")
  file(COPY_FILE "${debug}" "${BUILD_ID_DIR}/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug")
endif()

if(PDB)
  execute_process(
    COMMAND "${PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/mend-pe.py" "${BINARY}" "${PDB}" "${TREE}"
    COMMAND_ERROR_IS_FATAL ANY)
endif()
