/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* The public header as Visual C++ compiles it, from 6.0 on, as C and as C++:
 * check_msvc_header.sh builds this for each version and default calling
 * convention, the versions before 2010 with no <stdint.h> to be found. The
 * function has the same type everywhere: int, the 32-bit integer of every
 * Visual C++, under the header's convention. In C++ a function pointer of
 * another type does not convert, and in C the warning is an error. */
#include <qelt_conf.h>

typedef int(QELT_CALL *expected_fn)(const char *key, char *buffer, int size);

expected_fn by_prototype(void) { return qelt_GetKeyValue; }
qelt_GetKeyValue_fn by_typedef(expected_fn fn) { return fn; }
