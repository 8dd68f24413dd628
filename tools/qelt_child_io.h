/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* The side of a case's child process that qelt-getkey's --child and the
 * tests' probe host share: taking the case's environment, and writing a
 * buffer's bytes so that the parent reads them back exactly. */
#ifndef QELT_CHILD_IO_H
#define QELT_CHILD_IO_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* POSIX: makes the process's environment exactly `entries[0...count-1]`,
 * in that order, which an emulator may have handed over in another
 * (qemu-user reverses it), and the order decides which entry is first. Even
 * with no entries the environment is an empty list, as a host started with
 * an empty environment has, never none. The entries must live as long as
 * the process (argv does). Windows keeps the order it is given, so there
 * the entries are only counted. Returns 0, or -1 when they cannot be set. */
int qelt_take_environment(char **entries, int count);

/* Writes `bytes` to `out` in lower-case hex, two digits a byte. */
void qelt_write_hex(FILE *out, const unsigned char *bytes, size_t length);

#ifdef __cplusplus
}
#endif

#endif /* QELT_CHILD_IO_H */
