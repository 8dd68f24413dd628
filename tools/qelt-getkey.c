/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/*
 * qelt-getkey: asks the qelt_conf module for a key the way a host does (load
 * it at run time, resolve the export, call it with a buffer) and prints the
 * value. Use it to see what a deployed module answers.
 */
#include <qelt_conf.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#define MODULE "qelt_conf.dll"
#define OPTIONS "[--ordinal] "
#define WHERE "beside this program, or on the DLL search path"
#else
#include <dlfcn.h>
#define MODULE "libqelt_conf.so.1"
#define OPTIONS ""
#define WHERE "beside this program, or on the library path"
#endif

static const char usage[] =
    "usage: qelt-getkey " OPTIONS "[KEY [SIZE]]\n"
    "Loads " MODULE " (" WHERE "), asks it for KEY\n"
    "(default " QELT_KEY_CHARSETPATH ") with a buffer of SIZE bytes (default 260)\n"
    "and prints the value.\n"
#if defined(_WIN32)
    "--ordinal resolves the function by its ordinal, 100, instead of by name.\n"
#endif
    "Exit status: 0 value printed, 1 no value or no module, 2 bad arguments.\n";

#if defined(_WIN32)
static qelt_GetKeyValue_fn load(int by_ordinal) {
  HMODULE module = LoadLibraryA("qelt_conf");
  FARPROC fn;
  if (module == NULL) {
    fprintf(stderr, "qelt-getkey: cannot load " MODULE ": error %lu\n",
            (unsigned long)GetLastError());
    return NULL;
  }
  fn = GetProcAddress(module, by_ordinal ? MAKEINTRESOURCEA(QELT_GETKEYVALUE_ORDINAL)
                                         : "qelt_GetKeyValue");
  if (fn == NULL) {
    fprintf(stderr, "qelt-getkey: " MODULE " has no %s: error %lu\n",
            by_ordinal ? "ordinal 100" : "qelt_GetKeyValue", (unsigned long)GetLastError());
    return NULL;
  }
  /* Through a generic function pointer, as FARPROC is one. */
  return (qelt_GetKeyValue_fn)(void (*)(void))fn;
}
#else
static qelt_GetKeyValue_fn load(int by_ordinal) {
  void *module = dlopen(MODULE, RTLD_NOW | RTLD_LOCAL);
  qelt_GetKeyValue_fn fn;
  (void)by_ordinal;
  if (module == NULL) {
    fprintf(stderr, "qelt-getkey: cannot load %s: %s\n", MODULE, dlerror());
    return NULL;
  }
  /* The cast through void ** is how POSIX turns dlsym's result into a
   * function pointer without a pedantic warning. */
  *(void **)&fn = dlsym(module, "qelt_GetKeyValue");
  if (fn == NULL) {
    fprintf(stderr, "qelt-getkey: " MODULE " has no qelt_GetKeyValue: %s\n", dlerror());
  }
  return fn;
}
#endif

static int parse_size(const char *text, int32_t *size) {
  char *end;
  long value;
  errno = 0;
  value = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < INT32_MIN ||
      value > INT32_MAX) {
    return 0;
  }
  *size = (int32_t)value;
  return 1;
}

int main(int argc, char **argv) {
  const char *key = QELT_KEY_CHARSETPATH;
  int32_t size = 260;
  int by_ordinal = 0;
  int first = 1;
  qelt_GetKeyValue_fn get_key_value;
  char *buffer;
  int32_t length;
  int found;

  if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) {
    fputs(usage, stdout);
    return 0;
  }
#if defined(_WIN32)
  if (argc > 1 && strcmp(argv[1], "--ordinal") == 0) {
    by_ordinal = 1;
    first = 2;
  }
#endif
  if (argc - first > 2 || (argc - first == 2 && !parse_size(argv[first + 1], &size))) {
    fputs(usage, stderr);
    return 2;
  }
  if (argc - first >= 1) {
    key = argv[first];
  }

  get_key_value = load(by_ordinal);
  if (get_key_value == NULL) {
    return 1;
  }

  /* A size of 0 or less still gets a real buffer: the module is called with
   * exactly what was asked for, and must not touch it. */
  buffer = malloc(size > 0 ? (size_t)size : 1);
  if (buffer == NULL) {
    fprintf(stderr, "qelt-getkey: cannot allocate %ld bytes\n", (long)size);
    return 1;
  }
  buffer[0] = '\x7f';
  length = get_key_value(key, buffer, size);
  /* 0 with a NUL written is an empty value, not a refusal: a refusal leaves
   * the buffer untouched. */
  found = length > 0 || (size > 0 && buffer[0] == '\0');
  if (found) {
    fwrite(buffer, 1, (size_t)length, stdout);
    putchar('\n');
  } else {
    fprintf(stderr,
            "qelt-getkey: no value for \"%s\": the key is unknown, or its "
            "value does not fit in %ld bytes with its terminating NUL\n",
            key, (long)size);
  }
  free(buffer);
  return found ? 0 : 1;
}
