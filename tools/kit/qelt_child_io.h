/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* The side of a case's child process that qelt-getkey's --child and the
 * tests' probe host share: taking the case's environment, writing a
 * buffer's bytes so that the parent reads them back exactly, and memory
 * laid out so that a module's stray access shows. */
#ifndef QELT_CHILD_IO_H
#define QELT_CHILD_IO_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#if !defined(_WIN32)
/* Makes the process's environment exactly `entries[0...count-1]`, in that
 * order, which an emulator may have handed over in another (qemu-user
 * reverses it), and the order decides which entry is first. Even with no
 * entries the environment is an empty list, as a host started with an
 * empty environment has, never none. The entries must live as long as the
 * process. Returns 0, or -1 when they cannot be set. */
int qelt_take_environment(char **entries, int count);
#endif

/* Writes `bytes` to `out` in lower-case hex, two digits a byte. */
void qelt_write_hex(FILE *out, const unsigned char *bytes, size_t length);

/* A buffer of `size` bytes (none for 0 or less) between QELT_GUARD or more
 * fill bytes before it and QELT_GUARD after it, and an inaccessible page
 * on either side of those: an access near the buffer shows as damage to
 * the fill, one further off crashes the process. */
struct qelt_guarded {
  unsigned char *base; /* the mapping, the inaccessible pages with it */
  size_t length;
  unsigned char *data; /* the buffer */
  size_t size;
};
int qelt_guard_buffer(struct qelt_guarded *guarded, long size);
/* A copy of the NUL-terminated `key` in a read-only page, its NUL the last
 * byte before an inaccessible one: as a host's literal is, and a read past
 * the NUL crashes. */
int qelt_guard_key(struct qelt_guarded *guarded, const char *key);
/* QELT_WROTE_BEFORE and QELT_WROTE_AFTER, for the fill bytes before and
 * after a buffer that are no longer the fill. */
int qelt_guard_damage(const struct qelt_guarded *guarded);
void qelt_unguard(struct qelt_guarded *guarded);

#ifdef __cplusplus
}
#endif

#endif /* QELT_CHILD_IO_H */
