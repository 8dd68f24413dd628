/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* A malloc that refuses requests of one range of sizes, FAILING_MALLOC_FROM
 * to FAILING_MALLOC_TO bytes, as an exhausted heap would, and serves all
 * others from the C library's own.
 *
 * On Linux it is preloaded into a probe host. A range a few bytes wide keeps
 * the test from depending on how much slack the module asks for beyond the
 * value it copies; a range of just 0 is an allocator that returns NULL for a
 * zero-byte request, as C allows.
 *
 * On Windows it is linked into a test-only copy of the DLL, whose calls to
 * malloc then come here; the shipped DLL is built without it. */
#include <stddef.h>

/* FROM <= size <= TO, written so that a range from 0 draws no warning. */
#define REFUSED(size)                                                                              \
  ((size_t)(size) - (FAILING_MALLOC_FROM) <= (size_t)(FAILING_MALLOC_TO) - (FAILING_MALLOC_FROM))

#if defined(_WIN32)
#  include <windows.h>

typedef void *(__cdecl *malloc_fn)(size_t size);

void *__cdecl malloc(size_t size) {
  static malloc_fn real;
  if (REFUSED(size)) {
    return NULL;
  }
  if (real == NULL) {
    /* The C runtime's own, so that its free releases what this returns. */
    real = (malloc_fn)(void (*)(void))GetProcAddress(GetModuleHandleA("msvcrt.dll"), "malloc");
  }
  return real(size);
}
#else
void *__libc_malloc(size_t size);

void *malloc(size_t size) {
  if (REFUSED(size)) {
    return NULL;
  }
  return __libc_malloc(size);
}
#endif
