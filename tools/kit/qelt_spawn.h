/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* Starting a program with exactly the environment given, and reading what it
 * prints and reports, with a deadline, contained: how qelt-getkey runs each
 * case of a check in a fresh process, and how the tests start their probe
 * host. The module reads the environment as it loads, so a case's
 * environment must be the process's from its start. And the path of the
 * running program, to start it again or to find what lies beside it.
 *
 * qelt_spawn.c holds what both platforms share, qelt_spawn_posix.c and
 * qelt_spawn_windows.c the starting, the reading and the containment. */
#ifndef QELT_SPAWN_H
#define QELT_SPAWN_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How a child ended. */
enum qelt_ending {
  QELT_EXITED,      /* `code` is its exit status (on Windows an exception's
                       code too, such as 0xC0000005) */
  QELT_SIGNALLED,   /* POSIX: `code` is the signal that ended it */
  QELT_TIMED_OUT,   /* past its deadline: it was killed, with all it started */
  QELT_FLOODED,     /* it printed more than QELT_OUTPUT_LIMIT: killed so */
  QELT_PARENT_ENDED /* POSIX: its supervisor, the process that started and
                       watched it, was killed or stopped by `code`, a
                       signal, which only the child's own processes could
                       send */
};

/* Past this many bytes of output and report together, a child is killed. */
enum { QELT_OUTPUT_LIMIT = 1 << 20 };

struct qelt_child {
  char *output;  /* what it printed, NUL-terminated; the caller frees it */
  size_t length; /* its bytes, without that NUL */
  char *report;  /* with QELT_SPAWN_CHANNEL, what it wrote on its channel,
                    NUL-terminated; the caller frees it */
  size_t report_length;
  enum qelt_ending ending;
  unsigned long code;
};

/* Also what the child writes to its standard error, in `output`. */
#define QELT_SPAWN_STDERR 1
/* A channel of its own, which is neither its standard output nor its
 * standard error: the child reads "TOKEN CHANNEL" and a line end from its
 * standard input, then writes its report to the descriptor (POSIX) or the
 * handle (Windows) CHANNEL, whose value is in decimal. TOKEN is the
 * spawn's `token`. Its standard input is otherwise empty. */
#define QELT_SPAWN_CHANNEL 2

struct qelt_spawn_request {
  const char *const *argv;        /* ends with NULL */
  const char *const *environment; /* each "NAME=value", ends with NULL */
  long timeout_ms;                /* 0: no deadline */
  int flags;
  const char *token; /* with QELT_SPAWN_CHANNEL */
};

enum { QELT_SPAWN_FAILED = -1, QELT_SPAWN_NO_MEMORY = -2 };

/* Runs argv[0] (a path, or on Linux a name looked up on PATH) with the
 * arguments argv[1...] and exactly the entries of `environment`, in that
 * order. On Windows the arguments are UTF-8 and the entries in the ANSI
 * code page, as a program started there reads them. Its standard input is
 * empty (but for the channel's first line); its standard output, and with
 * QELT_SPAWN_STDERR its standard error, is read into `child`; otherwise its
 * standard error is this process's.
 *
 * The child and everything it starts are contained (see
 * qelt_containment()): they end with the child, at its deadline, when it
 * floods its output, and when this process ends, however it ends; and none
 * of them can signal this process. Returns 0; QELT_SPAWN_FAILED when it
 * could not be started; QELT_SPAWN_NO_MEMORY when what it printed could not
 * be kept. */
int qelt_spawn(const struct qelt_spawn_request *spawn, struct qelt_child *child);
void qelt_free_child(struct qelt_child *child);

/* The containment in force, in words: "a PID namespace for each case". */
const char *qelt_containment(void);

/* A text no other spawn gets, for `token`: hex digits and a NUL. */
void qelt_new_token(char token[33]);

/* How `child` ended, in words: "exited 3", "killed by SIGSEGV", "exception
 * 0xC0000005 (access violation)", "no answer in 10 s". */
void qelt_describe_ending(const struct qelt_child *child, long timeout_ms, char *text, size_t room);

/* The running program's own path, NUL-terminated, in `path` (`room` bytes;
 * UTF-8 on Windows). Returns its length, or 0 when it cannot be had or does
 * not fit. */
size_t qelt_program_path(char *path, size_t room);

#ifdef __cplusplus
}
#endif

#endif /* QELT_SPAWN_H */
