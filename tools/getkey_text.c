/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* What every part of qelt-getkey reads and writes the same way: its
 * messages, the end of its output, and a size. */
#include "getkey.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Messages on stderr are the last resort: if even they cannot be written
 * there is no one left to tell, so their results are deliberately ignored. */
void complain(const char *format, const char *what) {
  (void)fputs("qelt-getkey: ", stderr);
  (void)fprintf(stderr, format, what);
  (void)fputc('\n', stderr);
}

int output_lost(void) {
  complain("cannot write to standard output: %s", strerror(errno));
  return 1;
}

/* Everything this program prints goes through stdout's buffer, so a full disk
 * or a closed pipe may only show when it is flushed: a value that did not
 * reach its reader is a failure, not a success. */
int finish_output(int status) {
  const int lost = ferror(stdout);
  if (fclose(stdout) != 0 || lost) {
    return output_lost();
  }
  return status;
}

int parse_size(const char *text, qelt_int32_t *size) {
  char *end;
  long value;
  errno = 0;
  value = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < INT32_MIN || value > INT32_MAX) {
    return 0;
  }
  *size = (qelt_int32_t)value;
  return 1;
}
