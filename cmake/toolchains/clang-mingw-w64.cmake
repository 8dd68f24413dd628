# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# Cross-compiling for Windows, for the triplet that the including toolchain
# file names, as the releases do: C++ with clang 19, linked by lld 19, which
# writes the PDBs with the line records that GNU ld cannot; C with MinGW-w64
# GCC, as mingw-w64.cmake has it. The DLL is this project's C++ (with the
# unit tests that drive it); the tool, the test hosts and the fault modules
# are C. Both compile against MinGW-w64's headers and import libraries and
# link the runtime of Debian's MinGW-w64 GCC. The tests run under wine.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
set(CMAKE_CXX_COMPILER clang++-19)
set(CMAKE_CXX_COMPILER_TARGET ${QELT_MINGW_TRIPLET})

# GCC's runtime of the posix thread model for clang too. clang takes the
# highest version under lib/gcc/TRIPLET, and Debian's "12-win32" sorts above
# "12-posix", so the posix one is named: its C++ headers, its directory
# searched first for crtbegin.o (-B) and the libraries. Its libstdc++ and
# unwinder need winpthread, which GCC of that model links into every
# program, as -pthread does here.
file(GLOB QELT_MINGW_GCC_DIRS LIST_DIRECTORIES true /usr/lib/gcc/${QELT_MINGW_TRIPLET}/*-posix)
if(NOT QELT_MINGW_GCC_DIRS)
  message(FATAL_ERROR "No posix runtime of MinGW-w64 GCC in /usr/lib/gcc/${QELT_MINGW_TRIPLET}: "
    "install g++-mingw-w64-${QELT_MINGW_PACKAGE_ARCH}-posix")
endif()
list(SORT QELT_MINGW_GCC_DIRS COMPARE NATURAL ORDER DESCENDING)
list(GET QELT_MINGW_GCC_DIRS 0 QELT_MINGW_GCC_DIR)
set(cxx ${QELT_MINGW_GCC_DIR}/include/c++)
# CMake passes these to every C++ compile and link; the libraries' folder,
# which would be an unused argument to every compile, only to the links.
set(CMAKE_CXX_FLAGS_INIT "-stdlib++-isystem ${cxx} -stdlib++-isystem ${cxx}/${QELT_MINGW_TRIPLET} \
-stdlib++-isystem ${cxx}/backward -fuse-ld=lld-19 -B${QELT_MINGW_GCC_DIR} -pthread")
add_link_options($<$<LINK_LANGUAGE:CXX>:-L${QELT_MINGW_GCC_DIR}>)
