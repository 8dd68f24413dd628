/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* The child's side of a case, shared with the tests' probe host. */
#if !defined(_WIN32)
#  define _DEFAULT_SOURCE /* environ, putenv, MAP_ANONYMOUS */
#endif
#include "qelt_child_io.h"

#include "qelt_cases.h"

#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <sys/mman.h>
#  include <unistd.h>
extern char **environ;

int qelt_take_environment(char **entries, int count) {
  /* Not clearenv(), which leaves environ NULL: no process starts so. */
  static char *none[1] = {NULL};
  int i;
  environ = none;
  for (i = 0; i < count; ++i) {
    if (putenv(entries[i]) != 0) {
      return -1;
    }
  }
  return 0;
}
#endif

void qelt_write_hex(FILE *out, const unsigned char *bytes, size_t length) {
  static const char digits[] = "0123456789abcdef";
  size_t i;
  for (i = 0; i < length; ++i) {
    (void)putc(digits[bytes[i] >> 4], out);
    (void)putc(digits[bytes[i] & 15], out);
  }
}

static size_t page_size(void) {
#if defined(_WIN32)
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
#else
  return (size_t)sysconf(_SC_PAGESIZE);
#endif
}

/* `pages` pages, inaccessible but for `usable` bytes from the second page
 * on, which are readable and writable. */
static unsigned char *map_pages(size_t pages, size_t usable) {
  const size_t page = page_size();
#if defined(_WIN32)
  unsigned char *base =
      (unsigned char *)VirtualAlloc(NULL, pages * page, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
  DWORD old;
  if (base != NULL && !VirtualProtect(base + page, usable, PAGE_READWRITE, &old)) {
    VirtualFree(base, 0, MEM_RELEASE);
    base = NULL;
  }
  return base;
#else
  void *base = mmap(NULL, pages * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) {
    return NULL;
  }
  if (mprotect((unsigned char *)base + page, usable, PROT_READ | PROT_WRITE) != 0) {
    (void)munmap(base, pages * page);
    return NULL;
  }
  return (unsigned char *)base;
#endif
}

/* `bytes` of data, with `before` bytes ahead of them and `after` behind,
 * rounded up to whole pages between two inaccessible ones; the data ends
 * `after` bytes before the second. */
static int guard(struct qelt_guarded *guarded, size_t before, size_t bytes, size_t after) {
  const size_t page = page_size();
  const size_t usable = (before + bytes + after + page - 1) / page * page;
  memset(guarded, 0, sizeof *guarded);
  guarded->base = map_pages(usable / page + 2, usable);
  if (guarded->base == NULL) {
    return 0;
  }
  guarded->length = usable + 2 * page;
  guarded->size = bytes;
  guarded->data = guarded->base + page + usable - after - bytes;
  return 1;
}

int qelt_guard_buffer(struct qelt_guarded *guarded, long size) {
  if (!guard(guarded, QELT_GUARD, size > 0 ? (size_t)size : 0, QELT_GUARD)) {
    return 0;
  }
  memset(guarded->base + page_size(), QELT_FILL, guarded->length - 2 * page_size());
  return 1;
}

int qelt_guard_key(struct qelt_guarded *guarded, const char *key) {
  const size_t page = page_size();
  int sealed;
  if (!guard(guarded, 0, strlen(key) + 1, 0)) {
    return 0;
  }
  memcpy(guarded->data, key, guarded->size);
#if defined(_WIN32)
  {
    DWORD old;
    sealed = VirtualProtect(guarded->base + page, guarded->length - 2 * page, PAGE_READONLY, &old);
  }
#else
  sealed = mprotect(guarded->base + page, guarded->length - 2 * page, PROT_READ) == 0;
#endif
  if (!sealed) {
    qelt_unguard(guarded);
    return 0;
  }
  return 1;
}

int qelt_guard_damage(const struct qelt_guarded *guarded) {
  const unsigned char *start = guarded->base + page_size();
  const unsigned char *p;
  int damage = 0;
  for (p = start; p < guarded->data; ++p) {
    damage |= *p != QELT_FILL ? QELT_WROTE_BEFORE : 0;
  }
  for (p = guarded->data + guarded->size; p < guarded->data + guarded->size + QELT_GUARD; ++p) {
    damage |= *p != QELT_FILL ? QELT_WROTE_AFTER : 0;
  }
  return damage;
}

void qelt_unguard(struct qelt_guarded *guarded) {
  if (guarded->base != NULL) {
#if defined(_WIN32)
    VirtualFree(guarded->base, 0, MEM_RELEASE);
#else
    (void)munmap(guarded->base, guarded->length);
#endif
  }
  memset(guarded, 0, sizeof *guarded);
}
