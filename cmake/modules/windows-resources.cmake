# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# qelt_conf_version_resource(TARGET FILETYPE DESCRIPTION [MANIFEST FILE]):
# gives the Windows binary TARGET the project's version resource, FILETYPE
# VFT_DLL or VFT_APP, and, for a program, FILE as its embedded manifest.
#
# The two 32-bit builds differ only in how hosts call the export, so their
# resources say which each is: the stdcall build's description names it, and
# on 32-bit Windows the comments give the convention. Explorer, an inventory
# and qelt-getkey --compare then tell them apart without running them.
function(qelt_conf_version_resource target filetype description)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" MANIFEST "")
  set(QELT_RC_FILETYPE ${filetype})
  set(QELT_RC_DESCRIPTION ${description})
  set(QELT_RC_COMMENTS "")
  if(QELT_CONF_STDCALL)
    string(APPEND QELT_RC_DESCRIPTION ", stdcall build")
    set(QELT_RC_COMMENTS
      "VALUE \"Comments\", \"The stdcall build: hosts call qelt_GetKeyValue with __stdcall\"")
  elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(QELT_RC_COMMENTS
      "VALUE \"Comments\", \"The cdecl build: hosts call qelt_GetKeyValue with __cdecl\"")
  endif()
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
