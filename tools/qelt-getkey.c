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

/* The functions have external linkage, though only this file calls them: a
 * PDB's public symbols name only such functions, and a stack in a crash dump
 * should show each of them by name. */

#if defined(_WIN32)
#include <windows.h>
#define MODULE "qelt_conf.dll"
#define OPTIONS "[--ordinal] "
#define WHERE "beside this program, or on the DLL search path"
#else
#include <dlfcn.h>
#include <signal.h>
#define MODULE "libqelt_conf.so.1"
#define OPTIONS ""
#define WHERE "beside this program, or on the library path"
#endif

static const char usage[] =
    "usage: qelt-getkey " OPTIONS "[KEY [SIZE]]\n"
    "       qelt-getkey --help | --version\n"
    "Loads " MODULE " (" WHERE "), asks it for KEY\n"
    "(default " QELT_KEY_CHARSETPATH ") with a buffer of SIZE bytes (default 260)\n"
    "and prints the value.\n"
#if defined(_WIN32)
    "--ordinal resolves the function by its ordinal, 100, instead of by name.\n"
#endif
    "Exit status: 0 value printed, 1 no value, no module or output lost,\n"
    "2 bad arguments.\n";

/* Messages on stderr are the last resort: if even they cannot be written
 * there is no one left to tell, so their results are deliberately ignored. */
void complain(const char *format, const char *what) {
  (void)fputs("qelt-getkey: ", stderr);
  (void)fprintf(stderr, format, what);
  (void)fputc('\n', stderr);
}

int usage_error(const char *format, const char *what) {
  complain(format, what);
  (void)fputs("Try 'qelt-getkey --help'.\n", stderr);
  return 2;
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

/* Prints a text of our own and ends the program's output. Through fwrite, as
 * the value is: a C runtime that buffers puts for one call only may drop the
 * error of its flush. */
int print(const char *text) {
  const size_t length = strlen(text);
  if (fwrite(text, 1, length, stdout) != length) {
    return output_lost();
  }
  return finish_output(0);
}

#if defined(_WIN32)
qelt_GetKeyValue_fn load(int by_ordinal) {
  HMODULE module = LoadLibraryA("qelt_conf");
  FARPROC fn;
  if (module == NULL) {
    (void)fprintf(stderr, "qelt-getkey: cannot load " MODULE ": error %lu\n",
                  (unsigned long)GetLastError());
    return NULL;
  }
  fn = GetProcAddress(module, by_ordinal ? MAKEINTRESOURCEA(QELT_GETKEYVALUE_ORDINAL)
                                         : "qelt_GetKeyValue");
  if (fn == NULL) {
    (void)fprintf(stderr, "qelt-getkey: " MODULE " has no %s: error %lu\n",
                  by_ordinal ? "ordinal 100" : "qelt_GetKeyValue",
                  (unsigned long)GetLastError());
    return NULL;
  }
  /* Through a generic function pointer, as FARPROC is one. */
  return (qelt_GetKeyValue_fn)(void (*)(void))fn;
}
#else
qelt_GetKeyValue_fn load(int by_ordinal) {
  void *module = dlopen(MODULE, RTLD_NOW | RTLD_LOCAL);
  qelt_GetKeyValue_fn fn;
  (void)by_ordinal;
  if (module == NULL) {
    complain("cannot load " MODULE ": %s", dlerror());
    return NULL;
  }
  /* The cast through void ** is how POSIX turns dlsym's result into a
   * function pointer without a pedantic warning. */
  *(void **)&fn = dlsym(module, "qelt_GetKeyValue");
  if (fn == NULL) {
    complain(MODULE " has no qelt_GetKeyValue: %s", dlerror());
  }
  return fn;
}
#endif

int parse_size(const char *text, int32_t *size) {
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

#if !defined(_WIN32)
  /* A reader that went away is reported like any other lost output. */
  (void)signal(SIGPIPE, SIG_IGN);
#endif
  for (; first < argc && argv[first][0] == '-' && argv[first][1] != '\0'; ++first) {
    const char *option = argv[first];
    if (strcmp(option, "--") == 0) {
      ++first;
      break;
    }
    if (strcmp(option, "-h") == 0 || strcmp(option, "--help") == 0) {
      return print(usage);
    }
    if (strcmp(option, "--version") == 0) {
      return print("qelt-getkey " QELT_GETKEY_VERSION "\n");
    }
#if defined(_WIN32)
    if (strcmp(option, "--ordinal") == 0) {
      by_ordinal = 1;
      continue;
    }
#endif
    return usage_error("unknown option '%s'", option);
  }
  if (argc - first > 2) {
    return usage_error("unexpected argument '%s'", argv[first + 2]);
  }
  if (argc - first == 2 && !parse_size(argv[first + 1], &size)) {
    return usage_error("invalid size '%s'", argv[first + 1]);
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
    (void)fprintf(stderr, "qelt-getkey: cannot allocate %ld bytes\n", (long)size);
    return 1;
  }
  buffer[0] = '\x7f';
  length = get_key_value(key, buffer, size);
  /* 0 with a NUL written is an empty value, not a refusal: a refusal leaves
   * the buffer untouched. */
  found = length > 0 || (size > 0 && buffer[0] == '\0');
  if (found) {
    if (fwrite(buffer, 1, (size_t)length, stdout) != (size_t)length ||
        putchar('\n') == EOF) {
      const int status = output_lost(); /* before free can touch errno */
      free(buffer);
      return status;
    }
  } else {
    (void)fprintf(stderr,
                  "qelt-getkey: no value for \"%s\": the key is unknown, or its "
                  "value does not fit in %ld bytes with its terminating NUL\n",
                  key, (long)size);
  }
  free(buffer);
  return finish_output(found ? 0 : 1);
}
