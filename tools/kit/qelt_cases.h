/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* The module's contract as cases, written once: qelt-getkey's --check and
 * --compare run them on a deployed module, and the module's own tests run
 * them on ours. Each case is a fresh process with exactly its environment,
 * in which the module is loaded and its steps are run in order. A row is
 * read in one place, qelt_case_actions, into the calls and changes it
 * makes; every reader of the table runs those. */
#ifndef QELT_CASES_H
#define QELT_CASES_H

#include <qelt_conf.h>

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { QELT_MAX_STEPS = 5, QELT_MAX_ENTRIES = 4 };

/* A step: its words, and for a "get" what the contract gives: the value, or
 * QELT_REFUSED for 0 with the buffer untouched; for a "sweep" the value,
 * answered at each size it fits with its NUL and refused at the others. The
 * steps:
 *   get KEY SIZE        one call with a SIZE-byte buffer
 *   sweep KEY FROM TO   a get for each size from FROM to TO
 *   set NAME VALUE      changes the process's environment
 *   reload              unloads the module and loads it again
 *   wait MS             keeps the module loaded MS milliseconds longer */
struct qelt_step {
  const char *words[5];
  const char *expect;
};
#define QELT_REFUSED NULL

struct qelt_case {
  const char *id;   /* stable, for scripts: "exact_fit" */
  const char *what; /* what it shows, for people */
  const char *environment[QELT_MAX_ENTRIES + 1];
  struct qelt_step steps[QELT_MAX_STEPS];
  int compare_only; /* where the contract leaves room: --compare only */
};

extern const struct qelt_case qelt_cases[];
extern const size_t qelt_case_count;

/* The case named `id`, or NULL. "probe" is the check's first look at a
 * module, which is not in the table: a load and, on Windows, one call. */
const struct qelt_case *qelt_find_case(const char *id);
/* A size in decimal, within 32 bits, as a row and the command line write
 * it; 0 for anything else, NULL among it. */
int qelt_parse_size(const char *text, qelt_int32_t *size);

/* What a case does, one call or change at a time. */
enum qelt_action_kind { QELT_GET, QELT_SET, QELT_RELOAD, QELT_WAIT };
struct qelt_action {
  enum qelt_action_kind kind;
  const char *key;              /* get: the key; set: the variable's name */
  const char *value;            /* get: what the contract gives, or QELT_REFUSED;
                                   set: the variable's new value */
  qelt_int32_t size;            /* get: the buffer's size; wait: milliseconds */
  const struct qelt_step *step; /* the row's step it comes from */
};

/* Expands `c` into its actions, in order: writes at most `room` of them and
 * returns how many there are, or 0 for a row whose words do not read. */
size_t qelt_case_actions(const struct qelt_case *c, struct qelt_action *actions, size_t room);
/* The same in a list of their own, which the caller frees, and their count
 * in `*count`; NULL when out of memory or for a row that does not read. */
struct qelt_action *qelt_case_action_list(const struct qelt_case *c, size_t *count);

/* Each buffer is filled with this before a call, and so are the guard
 * bytes on either side of it. */
enum { QELT_FILL = 0xEE, QELT_GUARD = 16 };

/* What one call answered, as a child reports it in one line:
 *   get RESULT POPPED DAMAGE HEX
 * POPPED the bytes of arguments the export popped, DAMAGE a sum of the
 * QELT_WROTE_* flags, HEX the buffer's bytes, two lower-case digits each. */
enum { QELT_WROTE_BEFORE = 1, QELT_WROTE_AFTER = 2 };
struct qelt_reply {
  long result;
  long popped;
  int damage;
  unsigned char *bytes; /* `length` of them, malloc'd by qelt_parse_reply */
  size_t length;
};

/* Reads the reply in `line` (`length` bytes, no line end); returns 0 when
 * it is not one, or when its bytes cannot be kept. */
int qelt_parse_reply(const char *line, size_t length, struct qelt_reply *reply);
/* What the contract gives for the get `action`, with `popped` bytes popped;
 * its bytes malloc'd too (NULL, and 0, when they cannot be had). */
int qelt_expected_reply(const struct qelt_action *action, long popped, struct qelt_reply *want);
/* Whether `got` is exactly `want`. */
int qelt_same_reply(const struct qelt_reply *got, const struct qelt_reply *want);
void qelt_free_reply(struct qelt_reply *reply);

#ifdef __cplusplus
}
#endif

#endif /* QELT_CASES_H */
