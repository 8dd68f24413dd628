/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* GetEnvironmentStringsW failing, as it may when the system is out of
 * memory: linked into a test-only copy of the DLL, this import slot takes the
 * place of kernel32's, so that the module's call gets NULL. */
#include <windows.h>

static LPWCH WINAPI no_environment(void) { return NULL; }

#if defined(_WIN64)
#  define SLOT "__imp_GetEnvironmentStringsW"
#else
#  define SLOT "__imp__GetEnvironmentStringsW@0"
#endif
LPWCH(WINAPI *const null_environment_slot)(void) __asm__(SLOT) = no_environment;
