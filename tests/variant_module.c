/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* A module that keeps the contract but for one fault, chosen by VARIANT, for
 * proving that qelt-getkey's --check and --compare see each fault. Built only
 * for the tests, never installed.
 *
 *   VARIANT_EXACT_FIT       a value of exactly size bytes is accepted
 *   VARIANT_SINGLE_NUL      one NUL after the value instead of the fill
 *   VARIANT_CASE_SENSITIVE  the variable's name matched by case
 *   VARIANT_EVERY_CALL      the environment read at every call
 *   VARIANT_OTHER_CONVENTION  on 32-bit Windows, the convention that this
 *                           build's module does not have
 *   VARIANT_ORDINAL         on Windows, ordinal 100 is another function
 *                           (its own module definition)
 */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L /* strncasecmp, environ */
#endif
#if defined(VARIANT_OTHER_CONVENTION) && defined(QELT_CONF_STDCALL)
#define QELT_CALL __cdecl
#elif defined(VARIANT_OTHER_CONVENTION)
#define QELT_CALL __stdcall
#endif
#include <qelt_conf.h>

#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <strings.h>
#include <unistd.h>
#endif

#if !defined(_WIN32)
extern char **environ;
#endif

static char *loaded; /* the value at load, or NULL for the default */

static int names_variable(const char *entry) {
#if defined(VARIANT_CASE_SENSITIVE)
  return strncmp(entry, "QELT_TBLPATH=", 13) == 0;
#elif defined(_WIN32)
  return _strnicmp(entry, "QELT_TBLPATH=", 13) == 0;
#else
  return strncasecmp(entry, "QELT_TBLPATH=", 13) == 0;
#endif
}

/* A copy of the variable's value as the environment holds it now, or NULL. */
static char *read_environment(void) {
  const char *found = NULL;
  char *copy = NULL;
#if defined(_WIN32)
  char *block = GetEnvironmentStringsA();
  const char *entry;
  for (entry = block; entry != NULL && *entry != '\0' && found == NULL;
       entry += strlen(entry) + 1) {
    found = names_variable(entry) ? entry + 13 : NULL;
  }
#else
  char **entry;
  for (entry = environ; *entry != NULL && found == NULL; ++entry) {
    found = names_variable(*entry) ? *entry + 13 : NULL;
  }
#endif
  if (found != NULL) {
    copy = (char *)malloc(strlen(found) + 1);
    if (copy != NULL) {
      memcpy(copy, found, strlen(found) + 1);
    }
  }
#if defined(_WIN32)
  FreeEnvironmentStringsA(block);
#endif
  return copy;
}

__attribute__((constructor)) static void take(void) { loaded = read_environment(); }
__attribute__((destructor)) static void release(void) { free(loaded); }

QELT_EXPORT qelt_int32_t QELT_CALL qelt_GetKeyValue(const char *key, char *buffer,
                                                    qelt_int32_t size) {
#if defined(VARIANT_EVERY_CALL)
  char *now = read_environment();
  const char *value = now != NULL ? now : "base2\\";
#else
  const char *value = loaded != NULL ? loaded : "base2\\";
#endif
  const qelt_int32_t n = (qelt_int32_t)strlen(value);
  qelt_int32_t result = 0;
#if defined(VARIANT_EXACT_FIT)
  const int fits = n <= size && size > 0;
#else
  const int fits = n < size;
#endif
  if (strcmp(key, QELT_KEY_CHARSETPATH) == 0 && fits) {
    memcpy(buffer, value, (size_t)n);
#if defined(VARIANT_SINGLE_NUL)
    buffer[n] = '\0';
#else
    memset(buffer + n, 0, (size_t)(size - n));
#endif
    result = n;
  }
#if defined(VARIANT_EVERY_CALL)
  free(now);
#endif
  return result;
}

#if defined(VARIANT_ORDINAL)
/* Ordinal 100 here: it answers every key with "ordinal\", so that what a host
 * reached by ordinal is plain to see. */
QELT_EXPORT qelt_int32_t QELT_CALL qelt_Other(const char *key, char *buffer,
                                              qelt_int32_t size) {
  (void)key;
  if (size < 9) {
    return 0;
  }
  memcpy(buffer, "ordinal\\", 8);
  memset(buffer + 8, 0, (size_t)(size - 8));
  return 8;
}
#endif
