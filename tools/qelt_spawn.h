/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* Starting a program with exactly the environment given, and reading what it
 * prints: how qelt-getkey runs each case of a check in a fresh process, and
 * how the tests start their probe host. The module reads the environment as
 * it loads, so a case's environment must be the process's from its start.
 * And the path of the running program, to start it again or to find what
 * lies beside it. */
#ifndef QELT_SPAWN_H
#define QELT_SPAWN_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Runs argv[0] (a path, or on Linux a name looked up on PATH) with the
 * arguments argv[1...] and exactly the entries of `environment`, each
 * "NAME=value", in that order; both lists end with NULL. Its standard input
 * and error are this process's; what it writes to its standard output is
 * returned in *output, NUL-terminated, *length bytes, to be freed by the
 * caller. Its exit status goes to *status, a signal that ended it as 128
 * plus the signal's number. Returns 0, or -1 if it could not be started or
 * its output could not be read (then *output is NULL). */
int qelt_spawn(const char *const *argv, const char *const *environment, char **output,
               size_t *length, int *status);

/* The running program's own path, NUL-terminated, in `path` (`room` bytes).
 * Returns its length, or 0 when it cannot be had or does not fit. */
size_t qelt_program_path(char *path, size_t room);

#ifdef __cplusplus
}
#endif

#endif /* QELT_SPAWN_H */
