/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* What every part of qelt-getkey reads and writes the same way: its
 * messages, text from outside shown safely, the end of its output, and a
 * number of seconds. */
#include "getkey.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Messages on stderr are the last resort: if even they cannot be written
 * there is no one left to tell, so their results are deliberately ignored. */
void complain(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  (void)fputs("qelt-getkey: ", stderr);
  (void)vfprintf(stderr, format, arguments);
  va_end(arguments);
  (void)fputc('\n', stderr);
}

/* The length of the UTF-8 character at `p` (of `left` bytes) that may be
 * printed as it is, or 0: none where the bytes are not UTF-8, nor for the
 * C1 controls (U+0080 to U+009F), which terminals obey as ESC sequences. */
static size_t printable_utf8(const unsigned char *p, size_t left) {
  size_t n;
  size_t i;
  unsigned long c;
  if (p[0] >= 0xC2 && p[0] <= 0xDF) {
    n = 2;
  } else if (p[0] >= 0xE0 && p[0] <= 0xEF) {
    n = 3;
  } else if (p[0] >= 0xF0 && p[0] <= 0xF4) {
    n = 4;
  } else {
    return 0;
  }
  if (left < n) {
    return 0;
  }
  c = p[0] & (0x7F >> n);
  for (i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) {
      return 0;
    }
    c = c << 6 | (p[i] & 0x3F);
  }
  /* Overlong forms, surrogates and past U+10FFFF are not UTF-8. */
  if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
      (c >= 0xD800 && c <= 0xDFFF) || c <= 0x9F) {
    return 0;
  }
  return n;
}

/* Escapes `length` bytes of `text` into `out` (`room` bytes, the worst
 * case being four for each), quoting and cutting them as asked. Quoted text
 * is a module's bytes, shown byte for byte: every byte outside ASCII as
 * \xNN, and the quote and the backslash escaped. */
static void escape(char *out, size_t room, const char *text, size_t length, int quote,
                   size_t limit) {
  const unsigned char *p = (const unsigned char *)text;
  size_t at = 0;
  size_t i = 0;
  if (quote) {
    out[at++] = '"';
  }
  while (i < length && i < limit && at + 8 < room) {
    const size_t n = p[i] >= 0x80 && !quote ? printable_utf8(p + i, length - i) : 0;
    if (n > 0) {
      const size_t end = i + n;
      while (i < end) {
        out[at++] = (char)p[i++];
      }
    } else if (quote && (p[i] == '"' || p[i] == '\\')) {
      out[at++] = '\\';
      out[at++] = (char)p[i++];
    } else if (p[i] >= 0x20 && p[i] < 0x7F) {
      out[at++] = (char)p[i++];
    } else {
      out[at++] = '\\';
      out[at++] = 'x';
      out[at++] = "0123456789abcdef"[p[i] >> 4];
      out[at++] = "0123456789abcdef"[p[i++] & 15];
    }
  }
  if (quote) {
    out[at++] = '"';
  }
  if (i < length) {
    out[at++] = '.';
    out[at++] = '.';
    out[at++] = '.';
  }
  out[at] = '\0';
}

/* Four at a time, each large enough for the longest path. */
static char *next_buffer(void) {
  static char buffers[4][4 * kPathRoom + 16];
  static int next;
  next = (next + 1) % 4;
  return buffers[next];
}

const char *shown(const char *text) {
  char *out = next_buffer();
  escape(out, 4 * kPathRoom + 16, text, strlen(text), 0, (size_t)-1);
  return out;
}

const char *quoted(const char *text, size_t length, size_t limit) {
  char *out = next_buffer();
  escape(out, 4 * kPathRoom + 16, text, length, 1, limit);
  return out;
}

int output_lost(void) {
  complain("cannot write to standard output: %s", strerror(errno));
  return 1;
}

/* Everything this program prints goes through stdout's buffer, so a full disk
 * or a closed pipe may only show when it is flushed: a value that did not
 * reach its reader is a failure, not a success. */
int finish_output(int status) {
  const int lost = ferror(stdout);
  if (fclose(stdout) != 0 || lost) {
    return output_lost();
  }
  return status;
}

int parse_seconds(const char *text, long *milliseconds) {
  long whole = 0;
  long thousandths = 0;
  int decimals = 0;
  int round_up = 0;
  const char *p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (whole > 86400) {
      return 0;
    }
    whole = whole * 10 + (*p - '0');
  }
  if (*p == '.') {
    for (++p; *p >= '0' && *p <= '9'; ++p, ++decimals) {
      if (decimals < 3) {
        thousandths = thousandths * 10 + (*p - '0');
      } else if (decimals == 3) {
        round_up = *p >= '5'; /* to the nearest millisecond, a half up */
      }
    }
  }
  for (; decimals < 3; ++decimals) {
    thousandths *= 10;
  }
  if (p == text || (p == text + 1 && *text == '.') || *p != '\0' || whole > 86400) {
    return 0;
  }
  *milliseconds = whole * 1000 + thousandths + round_up;
  return *milliseconds >= 1 && *milliseconds <= 86400L * 1000;
}
