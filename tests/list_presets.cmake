# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# Prints, one a line, the presets of one kind that the test command runs in
# one way, as CMakePresets.json marks them ("vendor": {"qelt_conf/run-all":
# WAY}), in the file's order: the test command's lists live there, with the
# presets themselves.
# With -DSTEPS=WORKFLOW, it prints that workflow's steps instead, as "TYPE
# PRESET", for the test command to run one by one.
#
#   cmake -DKIND=testPresets -DWAY=parallel -P tests/list_presets.cmake
#   cmake -DSTEPS=release-linux -P tests/list_presets.cmake
file(READ ${CMAKE_CURRENT_LIST_DIR}/../CMakePresets.json presets)
if(DEFINED STEPS)
  string(JSON count LENGTH "${presets}" workflowPresets)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name GET "${presets}" workflowPresets ${i} name)
    if(name STREQUAL STEPS)
      string(JSON steps LENGTH "${presets}" workflowPresets ${i} steps)
      math(EXPR steps "${steps} - 1")
      foreach(s RANGE ${steps})
        string(JSON type GET "${presets}" workflowPresets ${i} steps ${s} type)
        string(JSON preset GET "${presets}" workflowPresets ${i} steps ${s} name)
        execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${type} ${preset}")
      endforeach()
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "no workflow preset ${STEPS}")
endif()
string(JSON count LENGTH "${presets}" ${KIND})
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON way ERROR_VARIABLE none GET "${presets}" ${KIND} ${i} vendor qelt_conf/run-all)
  if(NOT none AND way STREQUAL WAY)
    string(JSON name GET "${presets}" ${KIND} ${i} name)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${name})
  endif()
endforeach()
