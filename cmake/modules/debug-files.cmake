# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# qelt_conf_split_debug(TARGET STRIP-OPTION COMPONENT): in a release build,
# moves the debug information of TARGET into a file of its own right after it
# is linked, strips TARGET with STRIP-OPTION, and installs the debug file in
# COMPONENT: beside the binary on Windows, under lib/debug/.build-id on Linux.
# On Windows TARGET also gets a PDB for Microsoft's debuggers, installed beside
# the debug file. Outside a release build it does nothing. Call it where
# TARGET is made.
#
# The linker writes TARGET.pdb, with the public symbols of every function of
# external linkage (and, from lld, clang's line records), and names it in a
# CodeView entry of the debug directory by its file name alone. The GUID that
# ties the two is a digest of the image (GNU ld's --build-id=sha1; lld's own
# hash), not a random one, so that a rebuild gives the same bytes.
# The PDB also records the time of the link and the absolute paths of the
# objects and of the build tree, which split-debug.cmake mends after the link.
if(QELT_CONF_RELEASE AND WIN32)
  find_package(Python3 3.9 REQUIRED COMPONENTS Interpreter)
endif()
function(qelt_conf_split_debug target strip component)
  if(NOT QELT_CONF_RELEASE)
    return()
  endif()
  set(args -DOBJCOPY=${CMAKE_OBJCOPY} -DBINARY=$<TARGET_FILE:${target}> -DSTRIP=${strip}
    -DSOURCE_DATE_EPOCH=${QELT_CONF_SOURCE_DATE_EPOCH})
  if(WIN32)
    # The linker writes the PDB in the directory it runs in: the target's own,
    # with the Makefile generator that the presets use.
    set(pdb ${CMAKE_CURRENT_BINARY_DIR}/${target}.pdb)
    # lld, for clang's C++, derives the GUID itself and is told to name the
    # PDB by its file name alone, and the sources relative to the checkout,
    # as the compiler's path map leaves them.
    set(lld $<LINK_LANG_AND_ID:CXX,Clang>)
    target_link_options(${target} PRIVATE LINKER:--pdb=${target}.pdb
      $<${lld}:LINKER:-Xlink=-pdbaltpath:%_PDB%> $<${lld}:LINKER:-Xlink=-pdbsourcepath:.>
      $<$<NOT:${lld}>:LINKER:--build-id=sha1>)
    list(APPEND args -DPDB=${pdb} -DPYTHON=${Python3_EXECUTABLE} -DTREE=${PROJECT_BINARY_DIR})
  else()
    set(build_id_dir ${PROJECT_BINARY_DIR}/debug/${target})
    list(APPEND args -DREADELF=${CMAKE_READELF} -DBUILD_ID_DIR=${build_id_dir})
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} ${args} -P ${PROJECT_SOURCE_DIR}/cmake/scripts/split-debug.cmake
    COMMENT "Splitting off the debug information of ${target}"
    VERBATIM)
  # Installed only when asked for by name: the tarball leaves them out.
  if(WIN32)
    install(FILES $<TARGET_FILE:${target}>.debug ${pdb}
      DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component} EXCLUDE_FROM_ALL)
  else()
    install(DIRECTORY ${build_id_dir}/ DESTINATION lib/debug
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
      COMPONENT ${component} EXCLUDE_FROM_ALL)
  endif()
endfunction()
