/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* What a module is, beyond its answers, read by the probe (the check's
 * first case, in a child of its own): whether it loads at all and, on
 * Windows, whether its name and ordinal 100 give one function, its export
 * table's ordinal base and size, and how many bytes of arguments its export
 * pops (0 for cdecl, 12 for stdcall: measured on 32-bit only). */
#ifndef GETKEY_FACTS_H
#define GETKEY_FACTS_H

#include "getkey.h"

struct facts {
  int loaded;   /* the child said it had loaded the module */
  int exports;  /* and reported its exports line */
  int answered; /* and its probe's reply */
  int one_function;
  unsigned long ordinal_base;
  unsigned long entries;
  long popped;
  char why[400]; /* how the probe did not run to its end */
};

/* getkey_facts_windows.c; on other systems there are none. */
#if defined(_WIN32)
/* Reads the Windows facts from the probe's run. */
void read_windows_facts(const struct run *run, struct facts *facts);
/* Prints the lines of the checks that only a Windows module has; returns
 * how many held, of fact_case_count. */
int check_facts(const struct facts *facts, const struct options *options);
/* Prints where two modules' facts differ, the convention first; returns how
 * many differences. */
int compare_facts(const struct facts *a, const struct facts *b);
/* The checks of check_facts, by id and title, for --list-cases. */
extern const char *const fact_cases[][2];
extern const int fact_case_count;
#endif

#endif /* GETKEY_FACTS_H */
