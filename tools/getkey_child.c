/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/*
 * A case's child process: qelt-getkey --child MODULE [N ENTRY...] STEP...
 * (on POSIX the N entries of the case's environment come first). It loads
 * MODULE, prints "loaded" (on Windows then "exports SAME BASE ENTRIES"),
 * runs the steps of qelt_cases.h, a line each, unloads the module and prints
 * "done": the parent takes a case as run only when it reads that last line
 * from a child that then exits 0.
 *   get KEY SIZE       "get RESULT POPPED GUARD HEX": POPPED the bytes of
 *                      arguments the export popped, GUARD 1 when the bytes
 *                      after the buffer are as they were, HEX the buffer
 *   sweep KEY FROM TO  a get for each size from FROM to TO
 *   set NAME VALUE     "set"
 *   reload             "reloaded"
 * Exits 1 when the module cannot be loaded, 2 when the words are malformed.
 */
#include "getkey.h"

#include "qelt_child_io.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kGuard = 16, kFill = 0xEE };

/* One call with a buffer of `size` bytes filled with kFill, then guard
 * bytes, and its reply line. */
static int child_get(qelt_GetKeyValue_fn fn, const char *key, qelt_int32_t size) {
  const size_t bytes = size > 0 ? (size_t)size : 0;
  unsigned char *buffer = (unsigned char *)malloc(bytes + kGuard);
  long popped;
  qelt_int32_t result;
  size_t i;
  int guard = 1;
  if (buffer == NULL) {
    complain("cannot allocate %s", "a buffer");
    return 0;
  }
  memset(buffer, kFill, bytes + kGuard);
  result = call_module(fn, key, (char *)buffer, size, &popped);
  for (i = bytes; i < bytes + kGuard; ++i) {
    guard = guard && buffer[i] == kFill;
  }
  (void)printf("get %ld %ld %d ", (long)result, popped, guard);
  qelt_write_hex(stdout, buffer, bytes);
  (void)putchar('\n');
  free(buffer);
  /* Each reply is out before the next call, which may never return. */
  return fflush(stdout) == 0;
}

static int malformed(const char *what) {
  complain("bad words for --child: %s", what);
  return 2;
}

int child_main(int argc, char **argv) {
  struct module module;
  const char *path;
  int i = 1;
  child_start();
  if (argc < 1) {
    return malformed("no module");
  }
  path = path_argument(2, argv[0]);
#if !defined(_WIN32)
  {
    qelt_int32_t count = 0;
    if (argc < 2 || !parse_size(argv[1], &count) || count < 0 || count > argc - 2) {
      return malformed("no count of entries");
    }
    if (qelt_take_environment(argv + 2, (int)count) != 0) {
      complain("cannot set the case's environment%s", "");
      return 1;
    }
    i = 2 + (int)count;
  }
#endif
  if (!load_module(&module, path, 0)) {
    return 1;
  }
  (void)puts("loaded");
  print_exports(&module);
  (void)fflush(stdout);
  while (i < argc) {
    const char *op = argv[i];
    const int left = argc - i - 1;
    qelt_int32_t from;
    qelt_int32_t to;
    if (strcmp(op, "get") == 0 && left >= 2 && parse_size(argv[i + 2], &from)) {
      if (!child_get(module.fn, argv[i + 1], from)) {
        return 1;
      }
      i += 3;
    } else if (strcmp(op, "sweep") == 0 && left >= 3 && parse_size(argv[i + 2], &from) &&
               parse_size(argv[i + 3], &to)) {
      for (; from <= to; ++from) {
        if (!child_get(module.fn, argv[i + 1], from)) {
          return 1;
        }
      }
      i += 4;
    } else if (strcmp(op, "set") == 0 && left >= 2) {
      set_variable(argv[i + 1], argv[i + 2]);
      (void)puts("set");
      i += 3;
    } else if (strcmp(op, "reload") == 0) {
      unload_module(&module);
      if (!load_module(&module, path, 0)) {
        return 1;
      }
      (void)puts("reloaded");
      i += 1;
    } else {
      return malformed(op);
    }
  }
  /* Unloaded here, not at exit, so that a module that fails as it goes is
   * seen to fail before "done". */
  unload_module(&module);
  (void)puts("done");
  return fflush(stdout) == 0 ? 0 : 1;
}
