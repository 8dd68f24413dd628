# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# QELT_CONF_SOURCE_DATE_EPOCH: the one clock of the release. Every time stamp
# in the artefacts is this: the archives' entries, the Debian changelog's
# date, the PE headers that objcopy writes. It is the caller's
# SOURCE_DATE_EPOCH, or else the last commit's time, so that a rebuild of the
# same commit is identical.
set(git_said "")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(QELT_CONF_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  find_package(Git QUIET)
  if(Git_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE QELT_CONF_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE result ERROR_VARIABLE git_said ERROR_STRIP_TRAILING_WHITESPACE)
    if(NOT result EQUAL 0)
      unset(QELT_CONF_SOURCE_DATE_EPOCH)
    endif()
  endif()
endif()
if(QELT_CONF_RELEASE AND NOT QELT_CONF_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  # git's own reason, such as a checkout that another user owns, is the one
  # that helps.
  if(git_said)
    set(git_said "\ngit says: ${git_said}")
  endif()
  message(FATAL_ERROR
    "A release needs SOURCE_DATE_EPOCH, or a git checkout to take it from${git_said}")
endif()

# QELT_CONF_SOURCE_COMMIT: the commit the release is built from, for its build
# record: the caller's QELT_CONF_SOURCE_COMMIT (a tree copied out of its
# checkout has no git to ask), or else git's HEAD.
if(DEFINED ENV{QELT_CONF_SOURCE_COMMIT})
  set(QELT_CONF_SOURCE_COMMIT $ENV{QELT_CONF_SOURCE_COMMIT})
else()
  find_package(Git QUIET)
  if(Git_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE QELT_CONF_SOURCE_COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE result ERROR_QUIET)
    if(NOT result EQUAL 0)
      set(QELT_CONF_SOURCE_COMMIT unknown)
    endif()
  else()
    set(QELT_CONF_SOURCE_COMMIT unknown)
  endif()
endif()
