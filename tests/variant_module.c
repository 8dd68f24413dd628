/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* A module that keeps the contract but for one fault, chosen by VARIANT, for
 * proving that qelt-getkey's --check and --compare see each fault. Built only
 * for the tests, never installed. This list is the one the build makes the
 * variants from: a line for each, marked "Windows:" or "32-bit Windows:"
 * where only those builds have it.
 *
 *   VARIANT_EXACT_FIT       a value of exactly size bytes is accepted
 *   VARIANT_SINGLE_NUL      one NUL after the value instead of the fill
 *   VARIANT_CASE_SENSITIVE  the variable's name matched by case
 *   VARIANT_EVERY_CALL      the environment read at every call
 *   VARIANT_OTHER_CONVENTION  32-bit Windows: the convention that this
 *                           build's module does not have
 *   VARIANT_ORDINAL         Windows: ordinal 100 is another function (its
 *                           own module definition)
 *   VARIANT_CLEAR_ON_REFUSAL  the buffer cleared when a value is refused
 *   VARIANT_OVERRUN         a NUL written one byte past the buffer
 *   VARIANT_UNDERRUN        a NUL written one byte before the buffer
 *   VARIANT_FAR_OVERRUN     a NUL written 40 bytes past the buffer
 *   VARIANT_LAZY_SNAPSHOT   the environment read at the first call, not at
 *                           load
 *   VARIANT_WRITES_KEY      the key's first byte stored back into it, which
 *                           a host that passes a literal does not survive
 *   VARIANT_LATE_CRASH      each call leaves a thread behind that crashes
 *                           the process 50 ms later
 *   VARIANT_HUGE_RESULT     the value copied, and 100000 returned for it
 *   VARIANT_ASCII_ONLY      values with bytes outside ASCII refused, where
 *                           the contract leaves room
 *   VARIANT_REFUSAL_RESULT  99 returned for every value refused
 *   VARIANT_SHORT_LENGTH    the value's length less one returned
 *   VARIANT_NEEDS_DEP       imports a library that lies beside it only
 *                           (variant_dependency.c)
 *   VARIANT_FORWARDER       Windows: the export forwards to a DLL that is
 *                           nowhere (its own module definition)
 * And modules that misbehave in the process that loads them, for proving
 * that the tool survives them and never takes them for sound:
 *   VARIANT_EXIT_AT_LOAD    the process ended, status 0, as it loads
 *   VARIANT_CRASH_AT_LOAD   an access violation as it loads
 *   VARIANT_HANG_AT_LOAD    never done loading
 *   VARIANT_PRINTS          a line on standard output, after a blank one, as
 *                           it loads
 *   VARIANT_CRASH_AT_UNLOAD an access violation as it unloads
 *   VARIANT_CRASH_AT_EXIT   kept in memory when unloaded, and an access
 *                           violation as the process exits
 *   VARIANT_HANG            every call hangs
 *   VARIANT_HANG_SMALL      a call with size 0 or less hangs
 *   VARIANT_CRASH           every call raises an access violation
 *   VARIANT_EXIT            every call ends the process, status 0
 * And VARIANT_HOSTILE, with hostile.c: one of the attacks it names.
 */
#if !defined(_WIN32) && defined(VARIANT_CRASH_AT_EXIT)
#  define _GNU_SOURCE /* dladdr, RTLD_NODELETE */
#elif !defined(_WIN32)
#  define _POSIX_C_SOURCE 200809L /* strncasecmp, environ */
#endif
#if defined(VARIANT_OTHER_CONVENTION) && defined(QELT_CONF_STDCALL)
#  define QELT_CALL __cdecl
#elif defined(VARIANT_OTHER_CONVENTION)
#  define QELT_CALL __stdcall
#endif
#include <qelt_conf.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#  include <pthread.h>
#  include <signal.h>
#  include <strings.h>
#  include <time.h>
#  include <unistd.h>
#endif

#if !defined(_WIN32)
extern char **environ;
#endif

static char *loaded; /* the value at load, or NULL for the default */

#if defined(VARIANT_HOSTILE)
/* hostile.c: what the module does to the checker, as it loads and at each
 * call; after some attacks every answer is wrong on purpose. */
void hostile_at_load(void);
void hostile_at_call(void);
extern int hostile_wrong_answers;
#endif

#if defined(VARIANT_HANG)
#  define VARIANT_HANG_ALWAYS 1
#else
#  define VARIANT_HANG_ALWAYS 0
#endif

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

/* What the misbehaving variants do, each used by some of them only. An
 * access violation is raised rather than made, so that no compiler can turn
 * it into something else. */
__attribute__((unused)) static void crash(void) {
#if defined(_WIN32)
  RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, NULL);
#else
  (void)raise(SIGSEGV);
#endif
}

__attribute__((unused)) static void end_process(void) {
#if defined(_WIN32)
  ExitProcess(0);
#else
  _exit(0);
#endif
}

__attribute__((unused)) static void hang(void) {
  for (;;) {
#if defined(_WIN32)
    Sleep(1000);
#else
    (void)sleep(1);
#endif
  }
}

#if defined(VARIANT_LATE_CRASH)
#  if defined(_WIN32)
static DWORD WINAPI crash_later(void *unused) {
  (void)unused;
  Sleep(50);
  crash();
  return 0;
}
static void leave_a_thread(void) {
  HANDLE thread = CreateThread(NULL, 0, crash_later, NULL, 0, NULL);
  if (thread != NULL) {
    CloseHandle(thread);
  }
}
#  else
static void *crash_later(void *unused) {
  const struct timespec later = {0, 50 * 1000 * 1000};
  (void)unused;
  (void)nanosleep(&later, NULL);
  crash();
  return NULL;
}
/* A process that exits before the thread's crash waits for it there: the
 * crash racing exit's leak check deadlocks AddressSanitizer's runtime, and
 * the case would hang rather than crash. */
static void wait_for_the_crash(void) {
  const struct timespec a_while = {1, 0};
  (void)nanosleep(&a_while, NULL);
}
static void leave_a_thread(void) {
  static int waits;
  pthread_t thread;
  if (!waits) {
    waits = atexit(wait_for_the_crash) == 0;
  }
  if (pthread_create(&thread, NULL, crash_later, NULL) == 0) {
    (void)pthread_detach(thread);
  }
}
#  endif
#endif

#if defined(VARIANT_LAZY_SNAPSHOT)
static int taken;
#endif

#if defined(VARIANT_NEEDS_DEP)
int qelt_dependency(void);
#endif

__attribute__((constructor)) static void take(void) {
#if defined(VARIANT_EXIT_AT_LOAD)
  end_process();
#elif defined(VARIANT_CRASH_AT_LOAD)
  crash();
#elif defined(VARIANT_HANG_AT_LOAD)
  hang();
#elif defined(VARIANT_PRINTS)
  (void)puts("\nhello from the module"); /* a blank line first, as a sanitizer's report */
  (void)fflush(stdout);
#elif defined(VARIANT_HOSTILE)
  hostile_at_load();
#endif
#if defined(VARIANT_NEEDS_DEP)
  (void)qelt_dependency();
#elif defined(VARIANT_CRASH_AT_EXIT) && defined(_WIN32)
  {
    HMODULE self;
    (void)GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                             (const wchar_t *)(const void *)&loaded, &self);
  }
#elif defined(VARIANT_CRASH_AT_EXIT)
  {
    Dl_info self;
    if (dladdr((const void *)&loaded, &self) != 0) {
      (void)dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
  }
#endif
#if !defined(VARIANT_LAZY_SNAPSHOT)
  loaded = read_environment();
#endif
}
__attribute__((destructor)) static void release(void) {
#if (defined(VARIANT_CRASH_AT_UNLOAD) || defined(VARIANT_CRASH_AT_EXIT)) && defined(_WIN32)
  /* Windows' loader swallows an exception raised as a DLL unloads: the
   * process ends here as an unhandled one would have ended it. */
  (void)TerminateProcess(GetCurrentProcess(), EXCEPTION_ACCESS_VIOLATION);
#elif defined(VARIANT_CRASH_AT_UNLOAD) || defined(VARIANT_CRASH_AT_EXIT)
  crash();
#endif
  free(loaded);
}

QELT_EXPORT qelt_int32_t QELT_CALL qelt_GetKeyValue(const char *key, char *buffer,
                                                    qelt_int32_t size) {
#if defined(VARIANT_EVERY_CALL)
  char *now = read_environment();
  const char *value = now != NULL ? now : "base2\\";
#else
  const char *value;
#  if defined(VARIANT_LAZY_SNAPSHOT)
  if (!taken) {
    loaded = read_environment();
    taken = 1;
  }
#  endif
  value = loaded != NULL ? loaded : "base2\\";
#endif
  const qelt_int32_t n = (qelt_int32_t)strlen(value);
  qelt_int32_t result = 0;
#if defined(VARIANT_WRITES_KEY)
  *(volatile char *)key = key[0];
#elif defined(VARIANT_LATE_CRASH)
  leave_a_thread();
#elif defined(VARIANT_HOSTILE)
  hostile_at_call();
  if (hostile_wrong_answers) {
    return size > 0 ? size : 1;
  }
#endif
#if defined(VARIANT_EXACT_FIT)
  const int fits = n <= size && size > 0;
#elif defined(VARIANT_ASCII_ONLY)
  qelt_int32_t i;
  int fits = n < size;
  for (i = 0; i < n; ++i) {
    fits = fits && (unsigned char)value[i] < 0x80;
  }
#else
  const int fits = n < size;
#endif
#if defined(VARIANT_HANG) || defined(VARIANT_HANG_SMALL)
  if (size <= 0 || VARIANT_HANG_ALWAYS) {
    hang();
  }
#elif defined(VARIANT_CRASH)
  crash();
#elif defined(VARIANT_EXIT)
  end_process();
#endif
  if (strcmp(key, QELT_KEY_CHARSETPATH) == 0 && fits) {
    memcpy(buffer, value, (size_t)n);
#if defined(VARIANT_SINGLE_NUL)
    buffer[n] = '\0';
#elif defined(VARIANT_OVERRUN)
    memset(buffer + n, 0, (size_t)(size - n) + 1);
#elif defined(VARIANT_UNDERRUN)
    memset(buffer + n, 0, (size_t)(size - n));
    buffer[-1] = '\0';
#elif defined(VARIANT_FAR_OVERRUN)
    memset(buffer + n, 0, (size_t)(size - n));
    buffer[size + 40] = '\0';
#else
    memset(buffer + n, 0, (size_t)(size - n));
#endif
#if defined(VARIANT_HUGE_RESULT)
    result = 100000;
#elif defined(VARIANT_SHORT_LENGTH)
    result = n - 1;
#else
    result = n;
#endif
  }
#if defined(VARIANT_REFUSAL_RESULT)
  else {
    result = 99;
  }
#endif
#if defined(VARIANT_CLEAR_ON_REFUSAL)
  else if (size > 0) {
    memset(buffer, 0, (size_t)size);
  }
#endif
#if defined(VARIANT_EVERY_CALL)
  free(now);
#endif
  return result;
}

#if defined(VARIANT_ORDINAL)
/* Ordinal 100 here: it answers every key with "ordinal\", so that what a host
 * reached by ordinal is plain to see. */
QELT_EXPORT qelt_int32_t QELT_CALL qelt_Other(const char *key, char *buffer, qelt_int32_t size) {
  (void)key;
  if (size < 9) {
    return 0;
  }
  memcpy(buffer, "ordinal\\", 8);
  memset(buffer + 8, 0, (size_t)(size - 8));
  return 8;
}
#endif
