/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* qelt-getkey's rooms, as its files divide them. At the top, the tool:
 *   getkey_main.c            main, the options, asking for a key
 *   getkey_text.c            messages, escaped text, the end of the output,
 *                            seconds
 *   getkey_platform_posix.c  what the tool asks of the system: paths,
 *                            files, folders, a child's channel and pauses
 *   getkey_platform_windows.c  the same on Windows, in wide characters,
 *                            with getkey_windows.h for the two Windows rooms
 *   getkey_module_posix.c    finding, vetting and loading a module: POSIX
 *   getkey_module_windows.c  the same on Windows
 *   getkey_child.c           a case's child process (--child)
 *   getkey_runner.c          starting a case's child and reading its report
 *   getkey_report.c          --check and --compare: the runs judged, printed
 *   getkey_facts_windows.c   what only a Windows module is checked for: its
 *                            export table and its convention
 * and its three wings, one folder each:
 *   formats/   the readers of a file's bytes, one per format: pe_file.c,
 *              elf_file.c, and x86_decode.c for the few 32-bit x86
 *              instructions a call site shows
 *   host/      --host: host_file.c searches a program through the readers,
 *              host_fit.c decides the verdict, host_search.c where the
 *              loader finds the module, getkey_host.c prints them
 *   kit/       what the tool shares with the tests: the cases
 *              (qelt_cases.c), the child's side of a case (qelt_child_io.c)
 *              and the spawner (qelt_spawn*.c) */
#ifndef GETKEY_H
#define GETKEY_H

#include <qelt_conf.h>

#include <stddef.h>
#include <stdio.h>

#include "qelt_cases.h"
#include "qelt_spawn.h"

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

/* getkey_text.c */
/* A message on stderr, after "qelt-getkey: ", on one line. */
void complain(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* `text` as it may be printed: a newline, every other control byte, ESC
 * and a byte that is not UTF-8 as \xNN. In one of a few buffers that the
 * next calls reuse, so that a message may show several. */
const char *shown(const char *text);
/* `length` bytes of a module's, quoted, with every byte outside printable
 * ASCII as \xNN and the quote and backslash escaped, cut at `limit` bytes
 * ("..."). */
const char *quoted(const char *text, size_t length, size_t limit);
int output_lost(void);
int finish_output(int status);
/* SECONDS, any number of decimals, rounded to milliseconds, from 0.001 to
 * 86400. */
int parse_seconds(const char *text, long *milliseconds);

/* getkey_platform_*.c: what the tool asks of the system, apart from
 * finding and loading the module. */
/* Gathers what the platform gives only at start: on Windows the arguments
 * in wide characters and the error mode that keeps a crash's dialog away. */
void platform_start(int argc);
/* Argument `index` of the command line as a path: on Windows UTF-8 from the
 * wide command line, elsewhere `narrow` itself. */
const char *path_argument(int index, const char *narrow);
/* `given` as an absolute path, a bare name being a file in the current
 * directory; complains and returns 0 where it cannot be made one. */
int full_path(const char *given, char *path, size_t room);
/* The whole file at `path`, up to 1 GiB, in memory the caller frees; NULL
 * where it cannot be read (errno, or on Windows the last error, says why:
 * on POSIX EINVAL for a file that is not a regular one, EFBIG for one too
 * large). */
unsigned char *read_file(const char *path, size_t *length);
/* Whether the folder `folder` holds `name` (in any letter case where
 * `any_case`, as Windows' own file systems match names); its path then in
 * `path`. */
int file_in_folder(const char *folder, const char *name, int any_case, char *path, size_t room);
/* In a case's child: what the platform sets up first (Windows: a crash ends
 * it with the exception's code). */
void child_start(void);
/* In a case's child: the channel the spawner named by `number`, after which
 * standard input is empty. */
FILE *open_channel(const char *number);
/* In a case's child: makes the environment exactly `entries` (POSIX; on
 * Windows the spawner gave it so). */
int take_case_environment(const char *const *entries);
void pause_ms(long milliseconds);
/* Sets a variable in the process's environment, as a host would. */
void set_variable(const char *name, const char *value);

/* getkey_module_*.c: finding, vetting and loading the module. */
struct module {
  qelt_GetKeyValue_fn fn;
  void *handle;
};
/* The module found by name, as each platform's search has it, never in the
 * current directory; 0 when there is none. `module_search` says where it
 * looked. */
int find_module_by_name(char *path, size_t room);
extern const char *const module_search;
/* The absolute path of the module to use: `given` as full_path makes it,
 * or with NULL the one found by name. Complains and returns 0 when there is
 * none. */
int resolve_module(const char *given, char *path, size_t room);
/* Whether `path` names a regular file that is a module for this tool's
 * platform and machine, read without loading it; complains with why not,
 * naming it `name`, as the user gave it. */
int vet_module(const char *path, const char *name);
/* Resolve, then vet: the module that plain get loads and --check and
 * --compare examine, as an absolute path (getkey_report.c). */
int module_path(const char *given, char *path, size_t room);
/* How a load failed, in what a case's child can report on one line: the
 * words come later, from whoever knows the path as the user gave it. */
struct load_failure {
  int no_export;       /* loaded, but without the function asked for */
  unsigned long error; /* the system's error number (Windows), or 0 */
  char detail[512];    /* the loader's own words (POSIX), or "" */
};
/* Loads the module at the absolute `path` into this process; when it
 * cannot, says how in `failure`. */
int load_module(struct module *module, const char *path, int by_ordinal,
                struct load_failure *failure);
/* The message for `failure` of the module at `path`, without the tool's
 * name; on Windows it also names, from the files, a missing import or the
 * target of a forwarded export. */
void explain_load_failure(const struct load_failure *failure, const char *path, int by_ordinal,
                          char *text, size_t room);
void unload_module(struct module *module);
/* One call, and how many bytes of arguments the callee popped (see there). */
qelt_int32_t call_module(qelt_GetKeyValue_fn fn, const char *key, char *buffer, qelt_int32_t size,
                         long *popped);
/* Windows: the FileDescription of the module's version resource, which
 * names its build, read from the file without loading it, in UTF-8; 0 when
 * it has none. */
int module_build(const char *path, char *text, size_t room);
/* Windows: reports what the loaded image says of its exports, "exports
 * SAME BASE ENTRIES" (see getkey_child.c); elsewhere nothing. */
int report_exports(const struct module *module, int (*report)(const char *format, ...));

/* getkey_child.c */
int child_main(int argc, char **argv);

/* getkey_runner.c: a case run in a child, and its report read. */
struct report_line {
  const char *text; /* without the token; NUL-terminated */
  size_t length;
};
struct run {
  struct qelt_child child;
  struct report_line *lines;
  size_t count;
  struct qelt_action *actions; /* the case's, and for each get its reply */
  struct qelt_reply *replies;  /* as read, where the report got that far */
  size_t action_count;
  size_t first_reply;              /* the line after "loaded" and, on Windows, "exports" */
  struct load_failure *unloadable; /* what an "unloadable" line said, or NULL */
  char why[400];                   /* how the case did not run to its end, or "" */
};
/* Runs `c` on the module at `path`; returns 0, after a message, when no
 * process could be started or what it printed could not be kept. */
int run_case(const struct qelt_case *c, const char *path, const struct options *options,
             struct run *run);
void free_run(struct run *run);
/* The containment line that --check and --compare print. */
void print_containment(void);

/* getkey_host.c: --host PROGRAM */
int host(const char *program, const struct options *options, int and_check);

/* getkey_report.c */
int list_cases(void);
int check(const char *path, const struct options *options);
int compare(const char *path_a, const char *path_b, const struct options *options);

#endif /* GETKEY_H */
