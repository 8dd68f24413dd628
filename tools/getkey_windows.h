/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* What the two Windows rooms share (getkey_platform_windows.c): paths
 * between UTF-8 and wide characters, and the system's words for an error. */
#ifndef GETKEY_WINDOWS_H
#define GETKEY_WINDOWS_H

#include <windows.h>

#include <stddef.h>

/* UTF-8 of `wide`, in a buffer the caller frees; NULL when out of memory. */
char *narrow(const wchar_t *wide);
/* `utf8` in wide characters, in a buffer the caller frees. */
wchar_t *widen(const char *utf8);
/* Wide `wide` as UTF-8 into `path`; 0 when it does not fit. */
int to_path(const wchar_t *wide, char *path, size_t room);
/* "WHAT PATH: REASON (error N)", the system's reason for `error` on one
 * line, in UTF-8, into `out`. The message is taken without its inserts,
 * whose places ("%1") read as "the module". */
void windows_message(char *out, size_t room, const char *what, const char *path, DWORD error);
/* The same as a complaint. */
void complain_windows(const char *what, const char *path, DWORD error);

#endif /* GETKEY_WINDOWS_H */
