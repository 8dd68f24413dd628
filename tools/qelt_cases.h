/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* The module's contract as cases, written once: qelt-getkey's --check and
 * --compare run them on a deployed module, and the module's own tests run
 * them on ours. Each case is a fresh process with exactly its environment,
 * in which the module is loaded and its steps are run in order. */
#ifndef QELT_CASES_H
#define QELT_CASES_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { QELT_MAX_STEPS = 5, QELT_MAX_ENTRIES = 4 };

/* A step: its words, as the child process takes them, and for a "get" what
 * the contract gives: the value, or QELT_REFUSED for 0 with the buffer
 * untouched; for a "sweep" the value, answered at each size it fits with
 * its NUL and refused at the others. The steps:
 *   get KEY SIZE        one call with a SIZE-byte buffer
 *   sweep KEY FROM TO   a get for each size from FROM to TO
 *   set NAME VALUE      changes the process's environment
 *   reload              unloads the module and loads it again */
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

#ifdef __cplusplus
}
#endif

#endif /* QELT_CASES_H */
