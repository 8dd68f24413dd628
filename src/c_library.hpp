// SPDX-FileCopyrightText: 2026 The qelt_conf authors
// SPDX-License-Identifier: MIT
// qelt::clib: strcmp, memcpy and memset, called the cheapest way this platform
// has. On ELF, -fno-plt sends calls through the GOT. Its PE counterpart is a
// call through the import address table, where a plain call goes through a
// jump thunk first; GCC ignores dllimport on the functions it knows as
// builtins, so on Windows the table's slots are named here instead. A copy
// whose length is known when compiled stays a few stores, as it does
// everywhere. The benchmark's floors use the same calls.
#pragma once

#include <cstddef>
#include <cstring>

namespace qelt::clib {
#if defined(_WIN32)
// clang-format would set the stringizing # apart from its operand.
// clang-format off
#  if defined(_WIN64)
#    define QELT_IMPORT_SLOT(name) "__imp_" #name
#  else
#    define QELT_IMPORT_SLOT(name) "__imp__" #name
#  endif
// clang-format on
extern "C" {
extern int(__cdecl *const imported_strcmp)(const char *,
                                           const char *) __asm__(QELT_IMPORT_SLOT(strcmp));
extern void *(__cdecl *const imported_memcpy)(void *, const void *,
                                              std::size_t) __asm__(QELT_IMPORT_SLOT(memcpy));
extern void *(__cdecl *const imported_memset)(void *, int,
                                              std::size_t) __asm__(QELT_IMPORT_SLOT(memset));
}
#  undef QELT_IMPORT_SLOT
inline int strcmp(const char *a, const char *b) { return imported_strcmp(a, b); }
inline void memcpy(void *to, const void *from, std::size_t n) {
  if (__builtin_constant_p(n)) {
    __builtin_memcpy(to, from, n);
  } else {
    imported_memcpy(to, from, n);
  }
}
inline void memset(void *to, int byte, std::size_t n) { imported_memset(to, byte, n); }
#else
using std::memcpy;
using std::memset;
using std::strcmp;
#endif
} // namespace qelt::clib
