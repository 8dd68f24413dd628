# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# qelt_conf_version_resource(TARGET FILETYPE DESCRIPTION [MANIFEST FILE]):
# gives the Windows binary TARGET the project's version resource, FILETYPE
# VFT_DLL or VFT_APP, and, for a program, FILE as its embedded manifest.
function(qelt_conf_version_resource target filetype description)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" MANIFEST "")
  set(QELT_RC_FILETYPE ${filetype})
  set(QELT_RC_DESCRIPTION ${description})
  set(QELT_RC_NAME ${target})
  if(filetype STREQUAL "VFT_DLL")
    set(QELT_RC_FILE_NAME ${target}.dll)
  else()
    set(QELT_RC_FILE_NAME ${target}.exe)
  endif()
  set(QELT_RC_MANIFEST "")
  if(arg_MANIFEST)
    # Resource 1 of type 24: the manifest that CreateProcess reads.
    set(QELT_RC_MANIFEST "1 24 \"${arg_MANIFEST}\"")
    set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc
      APPEND PROPERTY OBJECT_DEPENDS ${arg_MANIFEST})
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/templates/version.rc.in
    ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
endfunction()
