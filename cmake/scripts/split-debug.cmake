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
# With PDB, the binary is a PE file and PDB its PDB. The binary is then padded
# to a multiple of 8 bytes and given its correct checksum, which is what
# Authenticode signing would do to it: so a signed binary, with its signature
# removed again, is this file byte for byte. mend-pdb.py gives the PDB
# SOURCE_DATE_EPOCH as its time stamp, in place of the time the linker ran,
# and writes the paths it records below the build tree TREE as relative ones.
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
  include(${CMAKE_CURRENT_LIST_DIR}/binary-words.cmake)

  file(READ "${BINARY}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "(${digits} / 2 + 7) / 8 * 8")
  math(EXPR pad "${size} - ${digits} / 2")
  string(REPEAT "00" ${pad} padding)
  string(APPEND hex "${padding}")
  # The checksum is at e_lfanew + 88, and is summed as 0.
  qelt_read_u32("${hex}" 60 pe_header)
  math(EXPR at "${pe_header} + 88")
  math(EXPR digit "${at} * 2")
  string(SUBSTRING "${hex}" 0 ${digit} head)
  math(EXPR digit "${digit} + 8")
  string(SUBSTRING "${hex}" ${digit} -1 tail)
  # The 16-bit little-endian words added with end-around carry, a thousand
  # at a time so that the sum stays far from overflow, then the file's size.
  string(REGEX REPLACE "(..)(..)" "+0x\\2\\1" terms "${head}00000000${tail}")
  string(LENGTH "${terms}" length)
  set(sum 0)
  foreach(start RANGE 0 ${length} 7000)
    string(SUBSTRING "${terms}" ${start} 7000 part)
    if(part)
      math(EXPR sum "${sum}${part}")
      math(EXPR sum "(${sum} & 0xffff) + (${sum} >> 16)")
      math(EXPR sum "(${sum} & 0xffff) + (${sum} >> 16)")
    endif()
  endforeach()
  math(EXPR sum "${sum} + ${size}")
  execute_process(COMMAND truncate -s ${size} "${BINARY}" COMMAND_ERROR_IS_FATAL ANY)
  qelt_write_u32("${BINARY}" ${at} ${sum})

  execute_process(
    COMMAND "${PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/mend-pdb.py" "${PDB}" "${TREE}" ${SOURCE_DATE_EPOCH}
    COMMAND_ERROR_IS_FATAL ANY)
endif()
