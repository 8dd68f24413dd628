# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# Cross-compiling for Linux on arm64 with Debian's aarch64-linux-gnu
# toolchain. The tests run under qemu-user, which finds the target's loader
# and C library in the cross sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QELT_AARCH64_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${QELT_AARCH64_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QELT_AARCH64_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${QELT_AARCH64_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/${QELT_AARCH64_TRIPLET})
