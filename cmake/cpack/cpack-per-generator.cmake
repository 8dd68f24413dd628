# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# Read by cpack once for each generator, before it installs anything.
cmake_policy(VERSION 3.25)

# The archives' entry times, and the zip's DOS times, which are local time.
set(ENV{SOURCE_DATE_EPOCH} ${CPACK_QELT_SOURCE_DATE_EPOCH})
set(ENV{TZ} UTC)

if(CPACK_GENERATOR STREQUAL "DEB" OR CPACK_GENERATOR STREQUAL "RPM")
  set(CPACK_COMPONENTS_ALL runtime development tool runtime_debug tool_debug)
  # One package per component, whatever the zip's groups, each with a synopsis
  # of its own: the first line of its description.
  set(CPACK_COMPONENTS_GROUPING IGNORE)
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
elseif(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_COMPONENTS_ALL runtime development tool notice)
else()
  set(CPACK_COMPONENTS_ALL runtime development tool notice runtime_debug tool_debug)
endif()
