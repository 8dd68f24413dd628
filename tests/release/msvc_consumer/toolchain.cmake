# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# clang-cl and lld-link as Visual C++ stand-ins, for the target triple in
# QELT_MSVC_TARGET (i686-pc-windows-msvc, x86_64-pc-windows-msvc). With no
# Microsoft libraries here, CMake's checks compile without linking, and no
# library is linked unless a target names it.
set(CMAKE_SYSTEM_NAME Windows)
find_program(CMAKE_C_COMPILER NAMES clang-cl clang-cl-14 REQUIRED)
set(CMAKE_C_COMPILER_TARGET ${QELT_MSVC_TARGET})
set(CMAKE_LINKER lld-link)
set(CMAKE_MT llvm-mt)
set(CMAKE_RC_COMPILER llvm-rc)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
set(CMAKE_EXE_LINKER_FLAGS_INIT /manifest:no)
