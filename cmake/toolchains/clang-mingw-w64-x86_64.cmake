# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(QELT_MINGW_TRIPLET x86_64-w64-mingw32)
set(QELT_MINGW_PACKAGE_ARCH x86-64)
include(${CMAKE_CURRENT_LIST_DIR}/clang-mingw-w64.cmake)
