/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* What both platforms' spawners share: the output buffer, tokens, a child's
 * ending in words and the program's own path. */
#if !defined(_WIN32)
#  define _POSIX_C_SOURCE 200809L
#endif
#include "qelt_spawn.h"

#include "qelt_spawn_text.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <fcntl.h>
#  include <signal.h>
#  include <unistd.h>
#endif

/* Gathers a child's output and report in growing buffers, passes them to the caller, makes each
   spawn's token and puts a child's ending into words. The platform's spawner appends what it reads
   with qelt_text_append, and qelt_hand_over then moves both buffers into the qelt_child, which
   owns them until qelt_free_child. qelt_describe_ending uses only that child's ending and code
   with the timeout, so it does not need the buffers and works after they are freed. */
int qelt_text_append(struct qelt_text *text, const char *bytes, size_t n) {
  /* The test for NULL makes even an append of no bytes allocate, which turns an untouched buffer
     into an empty string. The extra 1 is room for the NUL: at length 4000 and capacity 4096, 95
     bytes still fit, while 96 double the capacity to 8192. */
  if (text->data == NULL || text->length + n + 1 > text->capacity) {
    size_t capacity = text->capacity ? text->capacity : 4096;
    char *grown;
    while (text->length + n + 1 > capacity) {
      capacity *= 2;
    }
    /* The result is kept apart until it is known to be good: when realloc fails the old block is
       still valid, and the caller still has to free it. */
    grown = (char *)realloc(text->data, capacity);
    if (grown == NULL) {
      return -1;
    }
    text->data = grown;
    text->capacity = capacity;
  }
  /* With no source given, n zero bytes are appended, and they count towards the length. */
  if (bytes == NULL) {
    memset(text->data + text->length, 0, n);
  } else if (n > 0) {
    memcpy(text->data + text->length, bytes, n);
  }
  text->length += n;
  /* The NUL is not counted in the length, so the next append writes over it. */
  text->data[text->length] = '\0';
  return 0;
}

int qelt_hand_over(struct qelt_text *out, struct qelt_text *report, int channel, int lost,
                   struct qelt_child *child) {
  /* Appending nothing gives a silent child an empty string instead of NULL. The report gets this
     only with a channel; without one it stays NULL. */
  if (lost || qelt_text_append(out, "", 0) != 0 ||
      (channel && qelt_text_append(report, "", 0) != 0)) {
    /* Both buffers are freed here, so after a failure the caller has nothing to release, and the
       child's pointers are left as they were. */
    free(out->data);
    free(report->data);
    return QELT_SPAWN_NO_MEMORY;
  }
  child->output = out->data;
  child->length = out->length;
  child->report = report->data;
  child->report_length = report->length;
  return 0;
}

void qelt_free_child(struct qelt_child *child) {
  /* Either pointer may be NULL, which free ignores. Clearing them afterwards makes a second call
     harmless, while the ending and code stay readable. */
  free(child->output);
  free(child->report);
  child->output = NULL;
  child->report = NULL;
}

/* splitmix64: spreads whatever differs between two calls over every bit. */
static unsigned long long mix(unsigned long long x) {
  /* Unsigned arithmetic wraps, and every step can be undone, so two different inputs never give
     the same result. */
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

/* The system's randomness where it can be read without another library;
 * else the clock, the process and a count, which differ between any two
 * spawns, and which a module cannot read from the command line or the
 * environment, where the token never is. */
void qelt_new_token(char token[33]) {
  static unsigned long long count;
  unsigned long long words[2] = {0, 0};
  int i;
#if defined(_WIN32)
  LARGE_INTEGER now;
  (void)QueryPerformanceCounter(&now);
  /* The process id goes into the upper 32 bits, away from the counter's fast-changing low ones. */
  words[0] =
      mix((unsigned long long)now.QuadPart ^ ((unsigned long long)GetCurrentProcessId() << 32));
  words[1] = mix(words[0] ^ ++count ^ GetTickCount());
#else
  struct timespec now;
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  /* A short read counts as a failure too: the clock's values then replace both words, including
     any part already filled. */
  if (fd < 0 || read(fd, words, sizeof words) != (ssize_t)sizeof words) {
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    words[0] = mix((unsigned long long)now.tv_nsec ^ ((unsigned long long)getpid() << 32));
    words[1] = mix(words[0] ^ (unsigned long long)now.tv_sec);
  }
  if (fd >= 0) {
    close(fd);
  }
  /* The count goes in even when the system's randomness was read, so the second word never rests
     on one source alone. */
  words[1] = mix(words[1] ^ ++count);
#endif
  for (i = 0; i < 32; ++i) {
    /* Each word gives 16 digits, its lowest four bits first: a word ending in 0x2F starts its half
       with "f2", and i = 17 takes bits 4 to 7 of the second word. */
    token[i] = "0123456789abcdef"[(words[i / 16] >> (4 * (i % 16))) & 15];
  }
  token[32] = '\0';
}

#if !defined(_WIN32)
/* Signal numbers differ between systems, so the table is searched by the platform's own constants;
   NULL tells the caller to print the number instead. */
static const char *signal_name(unsigned long number) {
  static const struct {
    int number;
    const char *name;
  } names[] = {{SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},   {SIGABRT, "SIGABRT"},
               {SIGILL, "SIGILL"},   {SIGFPE, "SIGFPE"},   {SIGKILL, "SIGKILL"},
               {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"},   {SIGHUP, "SIGHUP"},
               {SIGQUIT, "SIGQUIT"}, {SIGPIPE, "SIGPIPE"}, {SIGTRAP, "SIGTRAP"},
               {SIGSYS, "SIGSYS"},   {SIGALRM, "SIGALRM"}, {SIGUSR1, "SIGUSR1"},
               {SIGUSR2, "SIGUSR2"}, {SIGSTOP, "SIGSTOP"}, {SIGTSTP, "SIGTSTP"}};
  size_t i;
  for (i = 0; i < sizeof names / sizeof names[0]; ++i) {
    if ((unsigned long)names[i].number == number) {
      return names[i].name;
    }
  }
  return NULL;
}
#endif

/* The exceptions that end a Windows program, by their codes. Any code with
 * its top bit set is one (an error or a warning); the C++ runtime's throw,
 * uncaught, is the last of them. */
static const char *exception_name(unsigned long code) {
  static const struct {
    unsigned long code;
    const char *name;
  } names[] = {{0xC0000005UL, "access violation"},
               {0xC00000FDUL, "stack overflow"},
               {0xC0000094UL, "integer division by zero"},
               {0xC000001DUL, "illegal instruction"},
               {0xC0000096UL, "privileged instruction"},
               {0xC0000409UL, "stack buffer overrun"},
               {0xC0000374UL, "heap corruption"},
               {0xC0000135UL, "a DLL was not found"},
               {0xC0000142UL, "a DLL failed to initialise"},
               {0xC0000417UL, "invalid parameter to the C runtime"},
               {0x80000003UL, "breakpoint"},
               {0xE06D7363UL, "a C++ exception"}};
  size_t i;
  for (i = 0; i < sizeof names / sizeof names[0]; ++i) {
    if (names[i].code == code) {
      return names[i].name;
    }
  }
  return NULL;
}

void qelt_describe_ending(const struct qelt_child *child, long timeout_ms, char *text,
                          size_t room) {
  if (child->ending == QELT_FLOODED) {
    (void)snprintf(text, room, "printed more than %d MiB", QELT_OUTPUT_LIMIT >> 20);
  } else if (child->ending == QELT_PARENT_ENDED) {
#if !defined(_WIN32)
    const char *name = signal_name(child->code);
    /* A stopped supervisor still exists, unlike a killed one, so the wording tells the two apart. */
    const int stopped = child->code == SIGSTOP || child->code == SIGTSTP;
#else
    const char *name = NULL;
    const int stopped = 0;
#endif
    if (name != NULL) {
      (void)snprintf(text, room, "its supervisor was %s by %s", stopped ? "stopped" : "killed",
                     name);
    } else {
      (void)snprintf(text, room, "its supervisor was ended by signal %lu", child->code);
    }
  } else if (child->ending == QELT_TIMED_OUT) {
    /* Seconds as they were given: 10, 0.5, 1.25. */
    long fraction = timeout_ms % 1000;
    /* The fraction starts as three digits and loses one for each trailing zero; the width then
       puts leading zeros back. 1250 ms gives 25 in two digits, "1.25", and 50 ms gives 5 in two
       digits, "0.05". */
    int digits = 3;
    /* Without the test for zero, a whole number of seconds would loop forever, as 0 / 10 stays 0. */
    for (; fraction != 0 && fraction % 10 == 0; fraction /= 10) {
      --digits;
    }
    if (fraction == 0) {
      (void)snprintf(text, room, "no answer in %ld s", timeout_ms / 1000);
    } else {
      (void)snprintf(text, room, "no answer in %ld.%0*ld s", timeout_ms / 1000, digits, fraction);
    }
  } else if (child->ending == QELT_SIGNALLED) {
#if !defined(_WIN32)
    const char *name = signal_name(child->code);
    if (name != NULL) {
      (void)snprintf(text, room, "killed by %s", name);
    } else
#endif
    {
      (void)snprintf(text, room, "killed by signal %lu", child->code);
    }
  } else if ((child->code & 0x80000000UL) != 0) {
    /* Only codes with the top bit set come here: 0xC0000005 is named, while 3 is printed as
       "exited 3". A POSIX exit status is at most 255 and never does. */
    const char *name = exception_name(child->code);
    (void)snprintf(text, room, name ? "exception 0x%08lX (%s)" : "exception 0x%08lX%s", child->code,
                   name ? name : "");
  } else {
    (void)snprintf(text, room, "exited %lu", child->code);
  }
}
