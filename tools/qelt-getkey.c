/*
 * qelt-getkey: asks the qelt_conf module for a key the way a host does (load
 * it at run time, resolve the export, call it with a buffer) and prints the
 * value. Use it to see what a deployed module answers.
 */
#include <qelt_conf.h>

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MODULE "libqelt_conf.so.1"

static const char usage[] =
    "usage: qelt-getkey [KEY [SIZE]]\n"
    "Loads " MODULE " (beside this program, or on the library path), asks it\n"
    "for KEY (default " QELT_KEY_CHARSETPATH ") with a buffer of SIZE bytes\n"
    "(default 260) and prints the value.\n"
    "Exit status: 0 value printed, 1 no value or no module, 2 bad arguments.\n";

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
  void *module;
  qelt_GetKeyValue_fn get_key_value;
  char *buffer;
  int32_t length;
  int found;

  if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) {
    fputs(usage, stdout);
    return 0;
  }
  if (argc > 3 || (argc == 3 && !parse_size(argv[2], &size))) {
    fputs(usage, stderr);
    return 2;
  }
  if (argc >= 2) {
    key = argv[1];
  }

  module = dlopen(MODULE, RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) {
    fprintf(stderr, "qelt-getkey: cannot load %s: %s\n", MODULE, dlerror());
    return 1;
  }
  /* The cast through void ** is how POSIX turns dlsym's result into a
   * function pointer without a pedantic warning. */
  *(void **)&get_key_value = dlsym(module, "qelt_GetKeyValue");
  if (get_key_value == NULL) {
    fprintf(stderr, "qelt-getkey: %s has no qelt_GetKeyValue: %s\n", MODULE,
            dlerror());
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
  dlclose(module);
  return found ? 0 : 1;
}
