# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# qelt_conf_split_debug(TARGET STRIP-OPTION COMPONENT): in a release build,
# moves the debug information of TARGET into a file of its own right after it
# is linked, strips TARGET with STRIP-OPTION, and installs the debug file in
# COMPONENT: beside the binary on Windows, under lib/debug/.build-id on Linux.
# Outside a release build it does nothing. Call it where TARGET is made.
function(qelt_conf_split_debug target strip component)
  if(NOT QELT_CONF_RELEASE)
    return()
  endif()
  set(args -DOBJCOPY=${CMAKE_OBJCOPY} -DBINARY=$<TARGET_FILE:${target}> -DSTRIP=${strip}
    -DSOURCE_DATE_EPOCH=${QELT_CONF_SOURCE_DATE_EPOCH})
  if(NOT WIN32)
    set(build_id_dir ${PROJECT_BINARY_DIR}/debug/${target})
    list(APPEND args -DREADELF=${CMAKE_READELF} -DBUILD_ID_DIR=${build_id_dir})
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} ${args} -P ${PROJECT_SOURCE_DIR}/cmake/split-debug.cmake
    COMMENT "Splitting off the debug information of ${target}"
    VERBATIM)
  # Installed only when asked for by name: the tarball leaves them out.
  if(WIN32)
    install(FILES $<TARGET_FILE:${target}>.debug
      DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component} EXCLUDE_FROM_ALL)
  else()
    install(DIRECTORY ${build_id_dir}/ DESTINATION lib/debug
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
      COMPONENT ${component} EXCLUDE_FROM_ALL)
  endif()
endfunction()
