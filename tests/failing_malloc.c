/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* Preloaded into a probe host, this malloc refuses requests of one narrow
 * range of sizes, as an exhausted heap would, and serves all others. The
 * range is a few bytes wide so that the test does not depend on how much
 * slack the module asks for beyond the value it copies. */
#include <stddef.h>

void *__libc_malloc(size_t size);

void *malloc(size_t size) {
  if (size >= FAILING_MALLOC_SIZE && size <= FAILING_MALLOC_SIZE + 16) {
    return NULL;
  }
  return __libc_malloc(size);
}
