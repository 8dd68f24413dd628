# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# What everything built here is compiled and linked with: the warnings, the
# sanitizers a preset asks for, each platform's hardening, a release's
# path maps and link stamps, and the stdcall build's convention.
add_compile_options(-Wall -Wextra -Wpedantic)
if(QELT_CONF_SANITIZE)
  add_compile_options(-fsanitize=${QELT_CONF_SANITIZE} -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${QELT_CONF_SANITIZE})
endif()
if(WIN32)
  # libgcc, libstdc++ and winpthread linked in: the DLL and the programs need
  # nothing beside them but what Windows ships. ASLR (with 64-bit entropy on
  # win64) and DEP are asked for, not left to the linker's defaults. On win32
  # the binaries also say that they register no SEH handler (GCC and clang
  # unwind with DWARF there and never touch the SEH chain), which scanners
  # that look for SafeSEH accept in its place.
  add_link_options(-static LINKER:--dynamicbase LINKER:--nxcompat
    $<$<EQUAL:${CMAKE_SIZEOF_VOID_P},8>:LINKER:--high-entropy-va>
    $<$<EQUAL:${CMAKE_SIZEOF_VOID_P},4>:LINKER:--no-seh>)
  # What lld, which links clang's C++ in the release builds, would mark
  # otherwise: Windows Vista and later (6.0), and a DLL for the GUI
  # subsystem. GNU ld's values instead, which XP and Server 2003 load: 4.0,
  # and 5.2 on win64, whose first release that is.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(subsystem 5.2)
  else()
    set(subsystem 4.0)
  endif()
  set(lld $<LINK_LANG_AND_ID:CXX,Clang>)
  add_link_options($<${lld}:LINKER:--subsystem,console:${subsystem}>
    $<${lld}:LINKER:--major-os-version,4> $<${lld}:LINKER:--minor-os-version,0>)
  # clang's C++ gets debug information in both of the formats that the
  # debuggers read: CodeView, from which lld writes the PDB with its line
  # records for Microsoft's debuggers, and DWARF, which lld keeps in the
  # image for the .debug file that gdb reads.
  add_compile_options($<$<COMPILE_LANG_AND_ID:CXX,Clang>:-gcodeview>
    $<$<AND:$<COMPILE_LANG_AND_ID:CXX,Clang>,$<CONFIG:Debug,RelWithDebInfo>>:-gdwarf>)
else()
  # Debian's hardening flags. _FORTIFY_SOURCE needs the optimiser, and the
  # sanitizers bring checks of their own in its place.
  add_compile_options(-fstack-protector-strong -fstack-clash-protection
    -Wformat -Werror=format-security)
  if(NOT QELT_CONF_SANITIZE)
    add_compile_options($<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  endif()
  # Control-flow protection: CET on x86; on arm64 PAC return-address signing
  # and BTI landing pads (BTI takes effect only when every object linked has
  # it, and Debian 12's C runtime start files have not).
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
    add_compile_options(-fcf-protection)
  elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    add_compile_options(-mbranch-protection=standard)
  endif()
  add_link_options(LINKER:-z,relro,-z,now,-z,noexecstack)
  # The SysV symbol hash beside GNU's, which RPM-based systems' checks ask of
  # a shared library.
  if(QELT_CONF_RPM)
    add_link_options(LINKER:--hash-style=both)
  endif()
endif()
if(QELT_CONF_RELEASE)
  # Where the tree was checked out must not show in what is built from it: the
  # paths in the debug information become relative, so that two checkouts
  # give the same bytes. The later map wins where both match.
  add_compile_options(
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
    -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
  # clang's CodeView would also record each compiler's command line, with
  # the paths it was given, and the object's path, made absolute against the
  # directory the compiler ran in unless that is given relative: as "build",
  # which the map above makes of it anyway.
  if(WIN32)
    add_compile_options($<$<COMPILE_LANG_AND_ID:CXX,Clang>:-gno-codeview-command-line>
      $<$<COMPILE_LANG_AND_ID:CXX,Clang>:-fdebug-compilation-dir=build>)
  endif()
  # The PE linker stamps the headers and the export table with
  # SOURCE_DATE_EPOCH, or else with the time it runs.
  set(CMAKE_C_LINKER_LAUNCHER
    ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${QELT_CONF_SOURCE_DATE_EPOCH})
  set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_C_LINKER_LAUNCHER})
endif()

# The stdcall build: the header's QELT_CALL becomes __stdcall for everything
# built here, the module, its tests and the tool, and for the hosts that the
# CMake package and qelt_conf.pc reach.
set(QELT_CONF_STDCALL OFF)
if(QELT_CONF_WIN32_STDCALL)
  if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(QELT_CONF_STDCALL ON)
    add_compile_definitions(QELT_CONF_STDCALL)
    # Module definitions name the export undecorated, as the cdecl build's
    # do; the linker finds it under its stdcall name.
    add_link_options(LINKER:--enable-stdcall-fixup)
  else()
    message(STATUS "QELT_CONF_WIN32_STDCALL has no effect here: only 32-bit Windows has stdcall")
  endif()
endif()
