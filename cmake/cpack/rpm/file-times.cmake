# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# Run by cpack after it has staged the files and before it builds the RPMs:
# every staged file gets SOURCE_DATE_EPOCH as its time. rpmbuild only clamps
# later times down to it, so a file older than the commit, in a build tree
# that outlived it, would keep its own.
cmake_policy(VERSION 3.25)
if(NOT CPACK_GENERATOR STREQUAL "RPM")
  return()
endif()
file(GLOB_RECURSE staged LIST_DIRECTORIES true ${CPACK_TEMPORARY_DIRECTORY}/*)
if(staged)
  execute_process(COMMAND touch -h -d @${CPACK_QELT_SOURCE_DATE_EPOCH} ${staged}
    COMMAND_ERROR_IS_FATAL ANY)
endif()
