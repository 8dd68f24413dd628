/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* The contract's cases, and the one reading of them: a row into its
 * actions, a reply line into its parts, and the reply the contract gives. */
#include "qelt_cases.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

/* clang-format off */
#define GET(size, expect) {{"get", QELT_KEY_CHARSETPATH, size}, expect}
#define GET_KEY(key, size) {{"get", key, size}, QELT_REFUSED}
#define SWEEP(to, expect) {{"sweep", QELT_KEY_CHARSETPATH, "1", to}, expect}
#define SET(name, value) {{"set", name, value}, QELT_REFUSED}
#define RELOAD {{"reload"}, QELT_REFUSED}
#define WAIT(ms) {{"wait", ms}, QELT_REFUSED}

const struct qelt_case qelt_cases[] = {
    {"default", "the default, the variable absent", {0}, {GET("16", "base2\\")}, 0},
    {"value", "a value", {"QELT_TBLPATH=C:\\qelt\\tables\\"}, {GET("260", "C:\\qelt\\tables\\")}, 0},
    {"empty_value", "an empty value: all bytes NUL", {"QELT_TBLPATH="}, {GET("8", "")}, 0},
    {"size_minus_one", "a value of size - 1 bytes", {"QELT_TBLPATH=/tables/"},
     {GET("9", "/tables/")}, 0},
    {"exact_fit", "the exact fit is refused", {"QELT_TBLPATH=/tables/"}, {GET("8", QELT_REFUSED)}, 0},
    {"too_long", "a longer value is refused", {"QELT_TBLPATH=/tables/"}, {GET("5", QELT_REFUSED)}, 0},
    {"size_zero", "size 0 is refused", {0}, {GET("0", QELT_REFUSED)}, 0},
    {"size_negative", "size -1 is refused", {0}, {GET("-1", QELT_REFUSED)}, 0},
    {"size_most_negative", "the most negative size is refused", {"QELT_TBLPATH=/tables/"},
     {GET("-2147483648", QELT_REFUSED)}, 0},
    {"key_case", "the key in another letter case", {0}, {GET_KEY("charsetpath", "16")}, 0},
    {"key_trailing_space", "the key with a trailing space", {0}, {GET_KEY("Charsetpath ", "16")}, 0},
    {"key_prefix", "a prefix of the key", {0}, {GET_KEY("Charset", "16")}, 0},
    {"key_empty", "the empty key", {0}, {GET_KEY("", "16")}, 0},
    {"name_lower_case", "the variable's name in lower case", {"qelt_tblpath=/lower/"},
     {GET("16", "/lower/")}, 0},
    {"name_mixed_case", "the variable's name in mixed case", {"Qelt_TblPath=/mixed/"},
     {GET("16", "/mixed/")}, 0},
    {"first_match", "the first of two matching entries",
     {"qelt_TBLPATH=/first/", "QELT_TBLPATH=/second/"}, {GET("16", "/first/")}, 0},
    {"near_names", "near names are other variables",
     {"QELT_TBLPATHS=/a/", "QELT_TBLPAT=/b/", "QELT_TBLPATX=/c/", "XELT_TBLPATH=/d/"},
     {GET("16", "base2\\")}, 0},
    {"snapshot", "a change after load changes nothing", {"QELT_TBLPATH=/at/load/"},
     {GET("32", "/at/load/"), SET("QELT_TBLPATH", "/later/"), GET("32", "/at/load/")}, 0},
    {"change_before_call", "a change before the first call changes nothing",
     {"QELT_TBLPATH=/at/load/"}, {SET("QELT_TBLPATH", "/later/"), GET("32", "/at/load/")}, 0},
    {"fresh_load", "a fresh load sees the new value", {"QELT_TBLPATH=/at/load/"},
     {SET("QELT_TBLPATH", "/later/"), RELOAD, GET("32", "/later/")}, 0},
    {"kept_loaded", "the module kept loaded 0.5 s after a call", {0},
     {GET("16", "base2\\"), WAIT("500")}, 0},
    {"sweep_default", "every size from 1 to 300, the default", {0}, {SWEEP("300", "base2\\")}, 1},
    {"sweep_value", "every size from 1 to 300, a value", {"QELT_TBLPATH=/opt/qelt/tables/"},
     {SWEEP("300", "/opt/qelt/tables/")}, 1},
    {"sweep_outside_ascii", "a value with bytes outside ASCII",
     {"QELT_TBLPATH=/t\xe4" "bles/\xe9t\xe9/\xff"},
     {SWEEP("20", "/t\xe4" "bles/\xe9t\xe9/\xff")}, 1},
};
/* clang-format on */

const size_t qelt_case_count = sizeof qelt_cases / sizeof qelt_cases[0];

#if defined(_WIN32)
static const struct qelt_case probe = {"probe", "", {0}, {GET_KEY(QELT_KEY_CHARSETPATH, "16")}, 0};
#else
static const struct qelt_case probe = {"probe", "", {0}, {{{0}, QELT_REFUSED}}, 0};
#endif

const struct qelt_case *qelt_find_case(const char *id) {
  size_t i;
  for (i = 0; i < qelt_case_count; ++i) {
    if (strcmp(qelt_cases[i].id, id) == 0) {
      return &qelt_cases[i];
    }
  }
  return strcmp(id, probe.id) == 0 ? &probe : NULL;
}

int qelt_parse_size(const char *text, qelt_int32_t *size) {
  char *end;
  long value;
  if (text == NULL) {
    return 0;
  }
  errno = 0;
  value = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < INT32_MIN || value > INT32_MAX) {
    return 0;
  }
  *size = (qelt_int32_t)value;
  return 1;
}

static void add(struct qelt_action *actions, size_t room, size_t *n, struct qelt_action action) {
  if (*n < room) {
    actions[*n] = action;
  }
  ++*n;
}

size_t qelt_case_actions(const struct qelt_case *c, struct qelt_action *actions, size_t room) {
  size_t n = 0;
  int s;
  for (s = 0; s < QELT_MAX_STEPS && c->steps[s].words[0] != NULL; ++s) {
    const struct qelt_step *step = &c->steps[s];
    const char *const *words = step->words;
    struct qelt_action action;
    memset(&action, 0, sizeof action);
    action.step = step;
    if (strcmp(words[0], "get") == 0 && words[1] != NULL &&
        qelt_parse_size(words[2], &action.size)) {
      action.kind = QELT_GET;
      action.key = words[1];
      action.value = step->expect;
      add(actions, room, &n, action);
    } else if (strcmp(words[0], "sweep") == 0 && words[1] != NULL && step->expect != NULL) {
      qelt_int32_t from;
      qelt_int32_t to;
      if (!qelt_parse_size(words[2], &from) || !qelt_parse_size(words[3], &to) || from > to) {
        return 0;
      }
      action.kind = QELT_GET;
      action.key = words[1];
      for (action.size = from;; ++action.size) {
        const size_t length = strlen(step->expect);
        action.value =
            action.size > 0 && length < (size_t)action.size ? step->expect : QELT_REFUSED;
        add(actions, room, &n, action);
        if (action.size == to) {
          break;
        }
      }
    } else if (strcmp(words[0], "set") == 0 && words[1] != NULL && words[2] != NULL) {
      action.kind = QELT_SET;
      action.key = words[1];
      action.value = words[2];
      add(actions, room, &n, action);
    } else if (strcmp(words[0], "reload") == 0) {
      action.kind = QELT_RELOAD;
      add(actions, room, &n, action);
    } else if (strcmp(words[0], "wait") == 0 && qelt_parse_size(words[1], &action.size) &&
               action.size >= 0) {
      action.kind = QELT_WAIT;
      add(actions, room, &n, action);
    } else {
      return 0;
    }
  }
  return n;
}

struct qelt_action *qelt_case_action_list(const struct qelt_case *c, size_t *count) {
  struct qelt_action *list;
  *count = qelt_case_actions(c, NULL, 0);
  if (*count == 0 && c->steps[0].words[0] != NULL) {
    return NULL;
  }
  list = (struct qelt_action *)calloc(*count + 1, sizeof *list);
  if (list != NULL) {
    (void)qelt_case_actions(c, list, *count);
  }
  return list;
}

/* The next number in `*p`, before `end`, and the blank after it. */
static int next_number(const char **p, const char *end, long *value) {
  int negative = 0;
  int digits = 0;
  *value = 0;
  if (*p < end && **p == '-') {
    negative = 1;
    ++*p;
  }
  for (; *p < end && **p >= '0' && **p <= '9' && digits < 12; ++*p, ++digits) {
    *value = *value * 10 + (**p - '0');
  }
  if (digits == 0 || digits == 12 || *p >= end || **p != ' ') {
    return 0;
  }
  ++*p;
  *value = negative ? -*value : *value;
  return 1;
}

static int hex_digit(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

int qelt_parse_reply(const char *line, size_t length, struct qelt_reply *reply) {
  const char *end = line + length;
  const char *p = line + 4;
  long damage;
  size_t i;
  memset(reply, 0, sizeof *reply);
  if (length < 4 || memcmp(line, "get ", 4) != 0 || !next_number(&p, end, &reply->result) ||
      !next_number(&p, end, &reply->popped) || !next_number(&p, end, &damage) || damage < 0 ||
      damage > (QELT_WROTE_BEFORE | QELT_WROTE_AFTER) || (end - p) % 2 != 0) {
    return 0;
  }
  reply->damage = (int)damage;
  reply->length = (size_t)(end - p) / 2;
  reply->bytes = (unsigned char *)malloc(reply->length + 1);
  if (reply->bytes == NULL) {
    return 0;
  }
  for (i = 0; i < reply->length; ++i, p += 2) {
    const int high = hex_digit(p[0]);
    const int low = hex_digit(p[1]);
    if (high < 0 || low < 0) {
      qelt_free_reply(reply);
      return 0;
    }
    reply->bytes[i] = (unsigned char)(high * 16 + low);
  }
  return 1;
}

int qelt_expected_reply(const struct qelt_action *action, long popped, struct qelt_reply *want) {
  const size_t bytes = action->size > 0 ? (size_t)action->size : 0;
  const size_t length = action->value != QELT_REFUSED ? strlen(action->value) : 0;
  size_t i;
  memset(want, 0, sizeof *want);
  want->popped = popped;
  want->result = action->value == QELT_REFUSED ? 0 : (long)length;
  want->bytes = (unsigned char *)malloc(bytes + 1);
  if (want->bytes == NULL) {
    return 0;
  }
  want->length = bytes;
  for (i = 0; i < bytes; ++i) {
    want->bytes[i] = action->value == QELT_REFUSED ? QELT_FILL
                     : i < length                  ? (unsigned char)action->value[i]
                                                   : 0;
  }
  return 1;
}

int qelt_same_reply(const struct qelt_reply *got, const struct qelt_reply *want) {
  return got->result == want->result && got->popped == want->popped &&
         got->damage == want->damage && got->length == want->length &&
         (got->length == 0 || memcmp(got->bytes, want->bytes, got->length) == 0);
}

void qelt_free_reply(struct qelt_reply *reply) {
  free(reply->bytes);
  reply->bytes = NULL;
  reply->length = 0;
}
