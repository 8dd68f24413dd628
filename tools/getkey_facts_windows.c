/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* What only a Windows module is checked for: one function by name and by
 * ordinal 100, its export table, and on 32-bit its calling convention. */
#include "getkey_facts.h"

#include "qelt_cases.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The next number in `*text`, which is moved past it and its blank. */
static int next_number(const char **text, long *value) {
  char *end;
  *value = strtol(*text, &end, 10);
  /* The number must run right up to a blank or the end of the text, so "12x" and a text with no
     digits are refused. `*text` then stays where it was, though `*value` has been written. */
  if (end == *text || (*end != ' ' && *end != '\0')) {
    return 0;
  }
  *text = *end == ' ' ? end + 1 : end;
  return 1;
}

void read_windows_facts(const struct run *run, struct facts *facts) {
  if (facts->loaded && run->count >= 2 && strncmp(run->lines[1].text, "exports ", 8) == 0) {
    const char *p = run->lines[1].text + 8;
    long one_function = 0;
    long base = 0;
    long entries = 0;
    /* All three numbers must parse, in this order: "exports 1 100 1" gives one function, ordinal
       base 100 and one entry, and a fourth number makes the whole line malformed. */
    facts->exports = next_number(&p, &one_function) && next_number(&p, &base) &&
                     next_number(&p, &entries) && *p == '\0';
    /* A malformed line zeroes all three fields, so half-read numbers never reach check_facts or
       compare_facts. */
    facts->one_function = facts->exports && one_function == 1;
    facts->ordinal_base = facts->exports ? (unsigned long)base : 0;
    facts->entries = facts->exports ? (unsigned long)entries : 0;
  }
  /* The probe's one get, as the run read it: there when it parsed. */
  facts->answered = facts->exports && run->action_count == 1 && run->replies[0].bytes != NULL;
  /* Without an answer this is 0, the same number a cdecl export gives, so check_facts looks at
     `answered` first. */
  facts->popped = facts->answered ? run->replies[0].popped : 0;
}

#if defined(__i386__)
/* The export takes three arguments of 4 bytes here, so a callee that clears them pops 12 and one
   that leaves them to its caller pops 0. */
static const char *convention(long popped) {
  return popped == 0 ? "cdecl" : popped == 12 ? "stdcall" : "neither cdecl nor stdcall";
}
#endif

int check_facts(const struct facts *f, const struct options *options) {
  const int table = f->ordinal_base == 100 && f->entries == 1;
  /* Each fact adds 0 or 1, so the result is how many held: at most 3 where `__i386__` is defined
     and 2 elsewhere. A fact that could not be read prints FAIL and adds nothing. */
  int held = 0;
  if (!f->exports) {
    (void)printf("FAIL  the export by name and by ordinal 100 is one function: %s\n", f->why);
    (void)printf("FAIL  the export table: %s\n", f->why);
  } else {
    (void)printf("%s  the export by name and by ordinal 100 is one function\n",
                 f->one_function ? "ok  " : "FAIL");
    (void)printf("%s  the export table: ordinal base %lu, %lu %s (100 and 1 expected)\n",
                 table ? "ok  " : "FAIL", f->ordinal_base, f->entries,
                 f->entries == 1 ? "entry" : "entries");
    held += f->one_function + table;
  }
#if defined(__i386__)
  if (!f->answered) {
    (void)printf("FAIL  the calling convention: %s\n", f->why);
  } else {
    (void)printf("%s  the calling convention: the export pops %ld bytes of arguments, %s "
                 "(%s expected)\n",
                 f->popped == options->popped ? "ok  " : "FAIL", f->popped, convention(f->popped),
                 convention(options->popped));
    held += f->popped == options->popped;
  }
#else
  (void)options;
#endif
  return held;
}

/* The rows follow the facts check_facts prints, under the same `#if`; a fact added there needs its
   row here. */
const char *const fact_cases[][2] = {
    {"one_function", "the export by name and by ordinal 100 is one function"},
    {"export_table", "the export table"},
#if defined(__i386__)
    {"convention", "the calling convention"},
#endif
};
const int fact_case_count = sizeof fact_cases / sizeof fact_cases[0];

int compare_facts(const struct facts *a, const struct facts *b) {
  int differences = 0;
#if defined(__i386__)
  if (a->popped != b->popped) {
    (void)printf("differs  the calling convention: A pops %ld bytes of arguments (%s), "
                 "B %ld (%s)\n",
                 a->popped, convention(a->popped), b->popped, convention(b->popped));
    ++differences;
  }
#endif
  if (a->one_function != b->one_function) {
    (void)printf("differs  the export by name and by ordinal 100: %s in A, %s in B\n",
                 a->one_function ? "one function" : "not one function",
                 b->one_function ? "one function" : "not one function");
    ++differences;
  }
  /* The two numbers of the table count as one difference: base 100 against 1 together with 1 entry
     against 2 adds 1. */
  if (a->ordinal_base != b->ordinal_base || a->entries != b->entries) {
    (void)printf("differs  the export table: ordinal base %lu and %lu entries in A, "
                 "%lu and %lu in B\n",
                 a->ordinal_base, a->entries, b->ordinal_base, b->entries);
    ++differences;
  }
  return differences;
}
