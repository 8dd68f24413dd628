/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* qelt-getkey's parts, as its files divide them:
 *   getkey_main.c            main, the options, messages, asking for a key
 *   getkey_module_posix.c    finding, vetting and loading a module: POSIX
 *   getkey_module_windows.c  the same on Windows, in wide characters
 *   getkey_child.c           a case's child process (--child)
 *   getkey_report.c          --check and --compare: cases run and judged
 *   getkey_text.c            messages, the end of the output, sizes
 * The cases themselves are in qelt_cases.c, shared with the tests. */
#ifndef GETKEY_H
#define GETKEY_H

#include <qelt_conf.h>

#include <stddef.h>

#if defined(_WIN32)
#  define MODULE "qelt_conf.dll"
#else
#  define MODULE "libqelt_conf.so.1"
#endif

/* Longest path this tool handles, in bytes (UTF-8 on Windows). */
enum { kPathRoom = 4096 };

/* What the options asked for. */
struct options {
  const char *module; /* --module PATH, or NULL for the one found by name */
  int by_ordinal;     /* --ordinal */
  long popped;        /* bytes of arguments the export must pop: 0 for cdecl,
                         12 for stdcall (32-bit Windows only) */
  long timeout_ms;    /* each child's deadline */
};

/* getkey_text.c: messages on stderr, the end of stdout, and a size in
 * decimal, as the command line and the child's words give it. */
void complain(const char *format, const char *what);
int output_lost(void);
int finish_output(int status);
int parse_size(const char *text, qelt_int32_t *size);

/* getkey_module_*.c */
struct module {
  qelt_GetKeyValue_fn fn;
  void *handle;
};
/* Gathers what the platform gives only at start: on Windows the arguments
 * in wide characters and the error mode that keeps a crash's dialog away. */
void platform_start(int argc);
/* Argument `index` of the command line as a path: on Windows UTF-8 from the
 * wide command line, elsewhere `narrow` itself. */
const char *path_argument(int index, const char *narrow);
/* The absolute path of the module to use: `given` as the user typed it, a
 * bare name being a file in the current directory, or with NULL the one
 * found by name, never in the current directory. Complains and returns 0
 * when there is none. */
int resolve_module(const char *given, char *path, size_t room);
/* Whether `path` names a regular file that is a module for this tool's
 * platform and machine, read without loading it; complains with why not,
 * naming it `name`, as the user gave it. */
int vet_module(const char *path, const char *name);
/* Loads the module at the absolute `path` into this process. */
int load_module(struct module *module, const char *path, int by_ordinal);
void unload_module(struct module *module);
/* One call, and how many bytes of arguments the callee popped (see there). */
qelt_int32_t call_module(qelt_GetKeyValue_fn fn, const char *key, char *buffer, qelt_int32_t size,
                         long *popped);
/* Windows: the FileDescription of the module's version resource, which
 * names its build, read from the file without loading it, in UTF-8; 0 when
 * it has none. */
int module_build(const char *path, char *text, size_t room);
/* Windows: prints what the loaded image says of its exports. */
void print_exports(const struct module *module);
/* In a case's child: ends it with its parent, where the platform lets it. */
void child_start(void);
/* Sets a variable in the process's environment, as a host would. */
void set_variable(const char *name, const char *value);

/* getkey_child.c */
int child_main(int argc, char **argv);

/* getkey_report.c */
int list_cases(void);
int check(const char *path, const struct options *options);
int compare(const char *path_a, const char *path_b, const struct options *options);

#endif /* GETKEY_H */
