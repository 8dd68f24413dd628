/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* Starting a program with exactly the environment given, and reading what it
 * prints, with a deadline: how qelt-getkey runs each case of a check in a
 * fresh process, and how the tests start their probe host. The module reads
 * the environment as it loads, so a case's environment must be the process's
 * from its start. And the path of the running program, to start it again or
 * to find what lies beside it. */
#ifndef QELT_SPAWN_H
#define QELT_SPAWN_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How a child ended. */
enum qelt_ending {
  QELT_EXITED,    /* `code` is its exit status (on Windows an exception's
                     code too, such as 0xC0000005) */
  QELT_SIGNALLED, /* POSIX: `code` is the signal that ended it */
  QELT_TIMED_OUT  /* past its deadline: it was killed, with all it started */
};

struct qelt_child {
  char *output;  /* what it printed, NUL-terminated; the caller frees it */
  size_t length; /* its bytes, without that NUL */
  enum qelt_ending ending;
  unsigned long code;
};

/* Also what the child writes to its standard error, in the same output. */
#define QELT_SPAWN_STDERR 1

/* Runs argv[0] (a path, or on Linux a name looked up on PATH) with the
 * arguments argv[1...] and exactly the entries of `environment`, each
 * "NAME=value", in that order; both lists end with NULL. On Windows the
 * arguments are UTF-8 and the entries in the ANSI code page, as a program
 * started there reads them. Its standard input is empty; its standard
 * output, and with QELT_SPAWN_STDERR in `flags` its standard error, is read
 * into `child`; otherwise its standard error is this process's.
 *
 * A child still running `timeout_ms` milliseconds after its start (0: no
 * deadline) is killed, and so is everything it started: its process group
 * on POSIX, its job on Windows. If this process is interrupted or killed,
 * the child goes too. Returns 0, or -1 if it could not be started or its
 * output could not be read (then child->output is NULL). */
int qelt_spawn(const char *const *argv, const char *const *environment, long timeout_ms, int flags,
               struct qelt_child *child);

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
