# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# Host programs of each kind that --host tells apart, from host_program.c,
# in hosts/ of the build tree: test-only, never installed. check_host.sh
# judges each against the modules of this tree and, where a run can tell,
# runs it.
set(hosts_dir ${CMAKE_CURRENT_BINARY_DIR}/hosts)
file(MAKE_DIRECTORY ${hosts_dir})

# qelt_host(NAME [OPTIMISE -O2] [DEFINES ...] [LINK ...])
function(qelt_host name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OPTIMISE" "DEFINES;LINK")
  add_executable(host_${name} host_program.c)
  target_include_directories(host_${name} PRIVATE ${PROJECT_SOURCE_DIR}/include)
  target_compile_options(host_${name} PRIVATE ${arg_OPTIMISE})
  target_compile_definitions(host_${name} PRIVATE ${arg_DEFINES})
  target_link_libraries(host_${name} PRIVATE ${arg_LINK})
  set_target_properties(host_${name} PROPERTIES OUTPUT_NAME ${name}
    RUNTIME_OUTPUT_DIRECTORY ${hosts_dir})
endfunction()

if(WIN32)
  # Import libraries by ordinal 100 alone and for delay-loading, from the
  # module definition, with the decorated name a stdcall host asks for.
  set(import_name qelt_GetKeyValue)
  set(kill_at "")
  if(QELT_CONF_STDCALL)
    set(import_name qelt_GetKeyValue@12)
    set(kill_at -k)
  endif()
  file(WRITE ${hosts_dir}/by_ordinal.def
    "LIBRARY qelt_conf.dll\nEXPORTS\n    ${import_name} @100 NONAME\n")
  file(WRITE ${hosts_dir}/delayed.def
    "LIBRARY qelt_conf.dll\nEXPORTS\n    ${import_name} @100\n")
  add_custom_command(OUTPUT ${hosts_dir}/libby_ordinal.a ${hosts_dir}/libdelayed.a
    COMMAND ${CMAKE_DLLTOOL} ${kill_at} -d by_ordinal.def -l libby_ordinal.a
    COMMAND ${CMAKE_DLLTOOL} ${kill_at} -d delayed.def -y libdelayed.a
    WORKING_DIRECTORY ${hosts_dir}
    COMMENT "Making the hosts' import libraries: by ordinal, and delay-loading"
    VERBATIM)
  add_custom_target(host_import_libraries DEPENDS ${hosts_dir}/libby_ordinal.a
    ${hosts_dir}/libdelayed.a)
  foreach(level O0 O2 Os)
    qelt_host(by_name_${level} OPTIMISE -${level} LINK qelt_conf)
  endforeach()
  qelt_host(two_sites OPTIMISE -O2 DEFINES SITES=2 LINK qelt_conf)
  qelt_host(by_ordinal OPTIMISE -O2 LINK ${hosts_dir}/libby_ordinal.a)
  qelt_host(delayed OPTIMISE -O2 LINK ${hosts_dir}/libdelayed.a)
  add_dependencies(host_by_ordinal host_import_libraries)
  add_dependencies(host_delayed host_import_libraries)
  qelt_host(run_time OPTIMISE -O2 DEFINES HOST_RUN_TIME)
  qelt_host(run_time_wide OPTIMISE -O2 DEFINES HOST_RUN_TIME HOST_WIDE_NAME)
  qelt_host(run_time_built OPTIMISE -O2 DEFINES HOST_RUN_TIME HOST_BUILT_NAME)
  qelt_host(run_time_ordinal OPTIMISE -O2 DEFINES HOST_RUN_TIME HOST_BY_ORDINAL)
  qelt_host(decoy OPTIMISE -O2 DEFINES HOST_DECOY)

  # As Visual C++ builds them: clang-cl and lld-link, at /O2 and /Od, through
  # the import library and with /delayload; kernel32 from a .def, as the
  # release's check does. Where those tools are missing, check_host.sh says
  # so and judges the others.
  find_program(QELT_CLANG_CL NAMES clang-cl clang-cl-14)
  find_program(QELT_LLD_LINK NAMES lld-link lld-link-14)
  find_program(QELT_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14)
  if(QELT_CLANG_CL AND QELT_LLD_LINK AND QELT_LLVM_DLLTOOL)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      set(msvc_target i686-pc-windows-msvc)
      set(msvc_machine i386)
    else()
      set(msvc_target x86_64-pc-windows-msvc)
      set(msvc_machine i386:x86-64)
    endif()
    file(READ ${PROJECT_SOURCE_DIR}/tests/release/kernel32.def kernel32)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      string(REGEX REPLACE "@[0-9]+\n" "\n" kernel32 "${kernel32}")
    endif()
    file(WRITE ${hosts_dir}/kernel32.def "${kernel32}")
    set(msvc_defines)
    if(QELT_CONF_STDCALL)
      set(msvc_defines -DQELT_CONF_STDCALL)
    endif()
    set(msvc_libraries ${hosts_dir}/kernel32.lib ${hosts_dir}/qelt_conf.lib)
    add_custom_command(OUTPUT ${msvc_libraries}
      COMMAND ${QELT_LLVM_DLLTOOL} -m ${msvc_machine} -k -d kernel32.def -l kernel32.lib
      COMMAND ${QELT_LLVM_DLLTOOL} -m ${msvc_machine} ${kill_at} -d delayed.def -l qelt_conf.lib
      WORKING_DIRECTORY ${hosts_dir}
      COMMENT "Making the Visual C++ hosts' import libraries"
      VERBATIM)
    set(msvc_hosts)
    foreach(host msvc_O2:/O2 msvc_Od:/Od msvc_delayed:/O2)
      string(REPLACE ":" ";" host ${host})
      list(GET host 0 name)
      list(GET host 1 level)
      set(delay)
      if(name STREQUAL msvc_delayed)
        set(delay /delayload:qelt_conf.dll)
      endif()
      add_custom_command(OUTPUT ${hosts_dir}/${name}.exe
        COMMAND ${QELT_CLANG_CL} --target=${msvc_target} /nologo /c ${level} /W4 /WX /GS- /X
          /clang:-ffreestanding -I${PROJECT_SOURCE_DIR}/include ${msvc_defines}
          /Fo${name}.obj -- ${CMAKE_CURRENT_SOURCE_DIR}/host_program_msvc.c
        COMMAND ${QELT_LLD_LINK} /nologo /entry:entry /subsystem:console /nodefaultlib
          /manifest:no ${delay} /out:${name}.exe ${name}.obj ${msvc_libraries}
        WORKING_DIRECTORY ${hosts_dir}
        DEPENDS host_program_msvc.c ${msvc_libraries}
        COMMENT "Building the Visual C++ host ${name}"
        VERBATIM)
      list(APPEND msvc_hosts ${hosts_dir}/${name}.exe)
    endforeach()
    add_custom_target(msvc_hosts ALL DEPENDS ${msvc_hosts})
  endif()
else()
  # Linux: by RUNPATH and by RPATH, each to a lib/ beside it; linked to a
  # module without symbol versions; and by dlopen.
  qelt_host(by_runpath OPTIMISE -O2 LINK qelt_conf)
  qelt_host(by_rpath OPTIMISE -O2 LINK qelt_conf)
  target_link_options(host_by_rpath PRIVATE LINKER:--disable-new-dtags)
  set_target_properties(host_by_runpath host_by_rpath PROPERTIES
    BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN/lib")
  add_custom_command(TARGET host_by_runpath POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${hosts_dir}/lib
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:qelt_conf> ${hosts_dir}/lib/$<TARGET_SONAME_FILE_NAME:qelt_conf>
    VERBATIM)
  add_library(unversioned_module SHARED variant_module.c)
  target_link_libraries(unversioned_module PRIVATE qelt_conf_loader)
  set_target_properties(unversioned_module PROPERTIES OUTPUT_NAME qelt_conf
    SOVERSION ${PROJECT_VERSION_MAJOR}
    LIBRARY_OUTPUT_DIRECTORY ${hosts_dir}/unversioned_lib)
  qelt_host(unversioned OPTIMISE -O2 LINK unversioned_module)
  set_target_properties(host_unversioned PROPERTIES
    BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN/unversioned_lib")
  qelt_host(run_time OPTIMISE -O2 DEFINES HOST_RUN_TIME LINK ${CMAKE_DL_LIBS})
  qelt_host(decoy OPTIMISE -O2 DEFINES HOST_DECOY)
endif()
