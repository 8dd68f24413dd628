/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* A host that links against the installed library and prints the table
 * directory. */
#include <qelt_conf.h>

#include <stdio.h>

int main(void) {
  char buffer[260];
  if (qelt_GetKeyValue(QELT_KEY_CHARSETPATH, buffer, (int32_t)sizeof buffer) == 0) {
    return 1;
  }
  puts(buffer);
  return 0;
}
