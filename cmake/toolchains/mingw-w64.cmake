# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# Cross-compiling for Windows with MinGW-w64, for the triplet that the including
# toolchain file names. The tests run under wine.
set(CMAKE_SYSTEM_NAME Windows)
# The posix thread model: std::thread in the tests needs it.
set(CMAKE_C_COMPILER ${QELT_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QELT_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QELT_MINGW_TRIPLET}-windres)
set(CMAKE_DLLTOOL ${QELT_MINGW_TRIPLET}-dlltool)
set(CMAKE_FIND_ROOT_PATH /usr/${QELT_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
