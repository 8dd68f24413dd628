# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# Prints, one a line, the presets of one kind that the test command runs in
# one way, as CMakePresets.json marks them ("vendor": {"qelt_conf/run-all":
# WAY}), in the file's order: the test command's lists live there, with the
# presets themselves.
#
#   cmake -DKIND=testPresets -DWAY=parallel -P tests/list_presets.cmake
file(READ ${CMAKE_CURRENT_LIST_DIR}/../CMakePresets.json presets)
string(JSON count LENGTH "${presets}" ${KIND})
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON way ERROR_VARIABLE none GET "${presets}" ${KIND} ${i} vendor qelt_conf/run-all)
  if(NOT none AND way STREQUAL WAY)
    string(JSON name GET "${presets}" ${KIND} ${i} name)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${name})
  endif()
endforeach()
