/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* The growing buffer both spawners keep a child's output in (and on Windows
 * build its command line and environment block with). */
#ifndef QELT_SPAWN_TEXT_H
#define QELT_SPAWN_TEXT_H

#include <stddef.h>

struct qelt_text {
  char *data;
  size_t length;
  size_t capacity;
};

/* Appends `n` bytes, or n NULs for `bytes` NULL, and keeps the whole NUL-
 * terminated; -1 when there is no memory for it. */
int qelt_text_append(struct qelt_text *text, const char *bytes, size_t n);

struct qelt_child;
/* Gives `child` what was read, `report` only where there was a channel; or,
 * when reading failed for want of memory (`lost`), frees it and returns
 * QELT_SPAWN_NO_MEMORY. */
int qelt_hand_over(struct qelt_text *out, struct qelt_text *report, int channel, int lost,
                   struct qelt_child *child);

#endif /* QELT_SPAWN_TEXT_H */
