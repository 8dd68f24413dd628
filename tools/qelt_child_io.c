/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
#if !defined(_WIN32)
#  define _DEFAULT_SOURCE /* environ, putenv */
#endif
#include "qelt_child_io.h"

#include <stdlib.h>

#if !defined(_WIN32)
#  include <unistd.h>
extern char **environ;
#endif

int qelt_take_environment(char **entries, int count) {
#if defined(_WIN32)
  (void)entries;
  return count >= 0 ? 0 : -1;
#else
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
#endif
}

void qelt_write_hex(FILE *out, const unsigned char *bytes, size_t length) {
  static const char digits[] = "0123456789abcdef";
  size_t i;
  for (i = 0; i < length; ++i) {
    (void)putc(digits[bytes[i] >> 4], out);
    (void)putc(digits[bytes[i] & 15], out);
  }
}
