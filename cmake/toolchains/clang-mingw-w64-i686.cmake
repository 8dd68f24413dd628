# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
set(CMAKE_SYSTEM_PROCESSOR x86)
set(QELT_MINGW_TRIPLET i686-w64-mingw32)
set(QELT_MINGW_PACKAGE_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/clang-mingw-w64.cmake)
