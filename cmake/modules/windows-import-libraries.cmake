# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# qelt_conf_import_libraries(TARGET DEFINITION): the import libraries of the
# DLL TARGET beside MinGW's, made from its module definition DEFINITION:
# MinGW's own again for the stdcall build, and qelt_conf.lib for the
# Microsoft toolchain. MinGW's libqelt_conf.dll.a does not do there:
# lld-link refuses it as not SEH-safe.
function(qelt_conf_import_libraries target definition)
  set(def ${definition})
  set(kill_at "")
  if(QELT_CONF_STDCALL)
    # A stdcall host asks for _qelt_GetKeyValue@12, which the import
    # libraries map to the undecorated export (-k).
    file(READ ${def} text)
    string(REPLACE "qelt_GetKeyValue @" "qelt_GetKeyValue@12 @" text "${text}")
    set(def ${PROJECT_BINARY_DIR}/qelt_conf_stdcall.def)
    file(WRITE ${def} "${text}")
    set(kill_at -k)
    # dlltool names the archive's members and symbols after the library's
    # path as given, so it is given the bare file name, in its folder: a
    # path would put the build directory into the shipped file.
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_DLLTOOL} -k -d ${def} -D $<TARGET_FILE_NAME:${target}>
        -l $<TARGET_LINKER_FILE_NAME:${target}>
      WORKING_DIRECTORY $<TARGET_LINKER_FILE_DIR:${target}>
      COMMENT "Making MinGW's import library for the stdcall export"
      VERBATIM)
  endif()
  find_program(QELT_CONF_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14)
  if(QELT_CONF_LLVM_DLLTOOL)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      set(machine i386)
    else()
      set(machine i386:x86-64)
    endif()
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/qelt_conf.lib
      COMMAND ${QELT_CONF_LLVM_DLLTOOL} -m ${machine} ${kill_at}
        -d ${def} -l ${PROJECT_BINARY_DIR}/qelt_conf.lib
      DEPENDS ${def}
      COMMENT "Making the import library qelt_conf.lib for Visual C++"
      VERBATIM)
    add_custom_target(qelt_conf_msvc_lib ALL DEPENDS ${PROJECT_BINARY_DIR}/qelt_conf.lib)
    install(FILES ${PROJECT_BINARY_DIR}/qelt_conf.lib
      DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  elseif(QELT_CONF_RELEASE)
    message(FATAL_ERROR "llvm-dlltool was not found; a release needs it for qelt_conf.lib")
  else()
    message(STATUS "llvm-dlltool was not found: no qelt_conf.lib for Visual C++")
  endif()
endfunction()
