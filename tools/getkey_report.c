/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/*
 * --check and --compare: each case of qelt_cases.c run (getkey_runner.c)
 * and judged, a line each. A case holds only when its child ran to its end
 * and every reply is exactly what the contract gives.
 */
#include "getkey.h"

#include "getkey_facts.h"
#include "qelt_cases.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* How a reply reads: 6, "base2\\" and NULs; 0, untouched; or, where the
 * rest is not all NUL, the bytes from the first that is not. The bytes of
 * arguments popped are named when they are not `popped`, what the
 * convention expects. */
static void describe(const struct qelt_reply *reply, long popped) {
  size_t value = 0;
  size_t i;
  int untouched = reply->damage == 0;
  for (i = 0; i < reply->length; ++i) {
    untouched = untouched && reply->bytes[i] == QELT_FILL;
  }
  if (reply->result == 0 && untouched) {
    (void)fputs("0, untouched", stdout);
  } else {
    while (value < reply->length && reply->bytes[value] != '\0') {
      ++value;
    }
    (void)printf("%ld, %s", reply->result, quoted((const char *)reply->bytes, value, 64));
    for (i = value; i < reply->length && reply->bytes[i] == '\0'; ++i) {
    }
    if (i < reply->length) {
      (void)printf(", then bytes %lu to %lu: %s", (unsigned long)i,
                   (unsigned long)reply->length - 1,
                   quoted((const char *)reply->bytes + i, reply->length - i, 16));
    } else if (value < reply->length) {
      (void)fputs(" and NULs", stdout);
    }
    if (reply->damage & QELT_WROTE_BEFORE) {
      (void)fputs(", and bytes before the buffer written", stdout);
    }
    if (reply->damage & QELT_WROTE_AFTER) {
      (void)fputs(", and bytes past the buffer written", stdout);
    }
  }
  if (reply->popped != popped) {
    (void)printf(", the export popped %ld bytes", reply->popped);
  }
}

static void print_environment(const struct qelt_case *c) {
  int e;
  (void)fputs(" [", stdout);
  for (e = 0; e < QELT_MAX_ENTRIES && c->environment[e] != NULL; ++e) {
    (void)printf("%s%s", e ? " " : "", quoted(c->environment[e], strlen(c->environment[e]), 64));
  }
  (void)fputs(e ? "]" : "no variables]", stdout);
}

/* Runs one case and prints its line: for the first get that failed, or for
 * the last get when all held. Returns whether it held, or -1 when it could
 * not be run. */
static int check_case(const struct qelt_case *c, const char *path, const struct options *options) {
  struct run run;
  size_t last_get = 0;
  size_t i;
  int held = 1;
  if (!run_case(c, path, options, &run)) {
    return -1;
  }
  if (run.why[0] != '\0') {
    (void)printf("FAIL  %s", c->what);
    print_environment(c);
    (void)printf(": %s\n", run.why);
    free_run(&run);
    return 0;
  }
  for (i = 0; i < run.action_count; ++i) {
    last_get = run.actions[i].kind == QELT_GET ? i : last_get;
  }
  for (i = 0; i < run.action_count && held; ++i) {
    const struct qelt_action *action = &run.actions[i];
    const struct qelt_reply *reply = &run.replies[i];
    struct qelt_reply want;
    if (action->kind != QELT_GET) {
      continue;
    }
    if (!qelt_expected_reply(action, options->popped, &want)) {
      free_run(&run);
      complain("out of memory for a reply");
      return -1;
    }
    held = qelt_same_reply(reply, &want);
    if (!held || i == last_get) {
      (void)printf("%s  %s", held ? "ok  " : "FAIL", c->what);
      print_environment(c);
      (void)printf(": %s %ld", quoted(action->key, strlen(action->key), 64), (long)action->size);
      if (held) {
        (void)fputs(" -> ", stdout);
        describe(reply, options->popped);
      } else {
        (void)fputs(": expected ", stdout);
        describe(&want, options->popped);
        if (reply->popped != options->popped) {
          (void)printf(", the export popping %ld bytes", options->popped);
        }
        (void)fputs("; got ", stdout);
        describe(reply, options->popped);
      }
      (void)putchar('\n');
    }
    qelt_free_reply(&want);
  }
  free_run(&run);
  return held;
}

/* The probe: a load and, on Windows, the exports and one call, in an
 * environment of no variables. Returns -1 when the module could not be
 * loaded, after the child's reason; 0 when no child could be started; 1
 * with the facts, `why` saying what the probe did not get. */
static int read_facts(const char *path, const struct options *options, struct facts *facts) {
  struct run run;
  memset(facts, 0, sizeof *facts);
  if (!run_case(qelt_find_case("probe"), path, options, &run)) {
    return 0;
  }
  if (run.unloadable != NULL && run.child.ending == QELT_EXITED && run.child.code == 1 &&
      run.child.length == 0) {
    char why[kPathRoom + 1024];
    explain_load_failure(run.unloadable, path, 0, why, sizeof why);
    complain("%s", shown(why));
    free_run(&run);
    return -1;
  }
  /* What a module prints as it loads fails the load: no case could hold.
   * What a child that crashed printed is the news of the crash (a
   * sanitizer's), which a case then shows. */
  facts->loaded = run.count > 0 && strcmp(run.lines[0].text, "loaded") == 0 &&
                  (run.child.length == 0 || run.child.ending != QELT_EXITED || run.child.code != 0);
#if defined(_WIN32)
  read_windows_facts(&run, facts);
#endif
  memcpy(facts->why, run.why, sizeof facts->why);
  free_run(&run);
  return 1;
}

#if defined(_WIN32)
#  define FACT_CASES fact_case_count
#else
#  define FACT_CASES 0
#endif

int list_cases(void) {
  size_t i;
#if defined(_WIN32)
  int f;
  for (f = 0; f < fact_case_count; ++f) {
    (void)printf("%s\t%s\n", fact_cases[f][0], fact_cases[f][1]);
  }
#endif
  for (i = 0; i < qelt_case_count; ++i) {
    (void)printf("%s\t%s%s\n", qelt_cases[i].id, qelt_cases[i].what,
                 qelt_cases[i].compare_only ? "\t(--compare only)" : "");
  }
  return finish_output(0);
}

int resolve_module(const char *given, char *path, size_t room) {
  if (given != NULL) {
    return full_path(given, path, room);
  }
  if (!find_module_by_name(path, room)) {
    complain("cannot find %s %s (the current directory is not searched)", MODULE, module_search);
    return 0;
  }
  return 1;
}

int module_path(const char *given, char *path, size_t room) {
  return resolve_module(given, path, room) && vet_module(path, given ? given : path);
}

/* --check [--module PATH] */
int check(const char *given, const struct options *options) {
  char path[kPathRoom];
  struct facts facts;
  size_t i;
  int total = FACT_CASES;
  int held = 0;
  int read;
  if (!module_path(given, path, sizeof path)) {
    return 1;
  }
  for (i = 0; i < qelt_case_count; ++i) {
    total += !qelt_cases[i].compare_only;
  }
  read = read_facts(path, options, &facts);
  if (read <= 0) {
    return 1;
  }
  (void)printf("checking %s\n", shown(path));
  print_containment();
  if (!facts.loaded) {
    /* No case can run on a module that ends its process as it loads. */
    (void)printf("FAIL  loading the module: %s\n", facts.why);
  } else {
#if defined(_WIN32)
    held += check_facts(&facts, options);
#endif
    for (i = 0; i < qelt_case_count; ++i) {
      int result;
      if (qelt_cases[i].compare_only) {
        continue;
      }
      result = check_case(&qelt_cases[i], path, options);
      if (result < 0) {
        return 1;
      }
      held += result;
    }
  }
  if (held == total) {
    (void)printf("every case holds: %d of %d\n", held, total);
  } else {
    (void)printf("%d %s failed, %d held\n", total - held, total - held == 1 ? "case" : "cases",
                 held);
  }
  return finish_output(held == total ? 0 : 1);
}

/* Prints where two runs of a case differ, naming the bytes popped where they
 * are not what `options` expects; returns how many differences. */
static int compare_runs(const struct qelt_case *c, const struct run *a, const struct run *b,
                        const struct options *options) {
  size_t line;
  int differs = 0;
  if (a->why[0] != '\0' || b->why[0] != '\0') {
    /* A case that did not run to its end says nothing of the module's
     * answers, so it is a difference even when both ended alike. */
    (void)printf("differs  %s", c->what);
    print_environment(c);
    (void)printf(": A %s; B %s\n", a->why[0] ? a->why : "ran to its end",
                 b->why[0] ? b->why : "ran to its end");
    return 1;
  }
  for (line = a->first_reply; line < a->count || line < b->count; ++line) {
    static const struct report_line none = {"", 0};
    const struct report_line *la = line < a->count ? &a->lines[line] : &none;
    const struct report_line *lb = line < b->count ? &b->lines[line] : &none;
    const size_t action = line - a->first_reply;
    if (la->length == lb->length && memcmp(la->text, lb->text, la->length) == 0) {
      continue;
    }
    if (differs++ > 0) {
      continue; /* counted below: the first difference says what it is */
    }
    (void)printf("differs  %s", c->what);
    print_environment(c);
    /* Both ran to their end, so the line of each get is its reply. */
    if (action < a->action_count && a->actions[action].kind == QELT_GET) {
      (void)printf(", size %ld: A ", (long)a->replies[action].length);
      describe(&a->replies[action], options->popped);
      (void)fputs("; B ", stdout);
      describe(&b->replies[action], options->popped);
      (void)putchar('\n');
    } else {
      (void)printf(": A reported %s; B reported %s\n", quoted(la->text, la->length, 100),
                   quoted(lb->text, lb->length, 100));
    }
  }
  if (differs > 1) {
    (void)printf("differs  %s: and %d more of its calls\n", c->what, differs - 1);
  }
  return differs;
}

/* --compare PATH_A PATH_B: each case on both, and what differs. */
int compare(const char *given_a, const char *given_b, const struct options *options) {
  char path_a[kPathRoom];
  char path_b[kPathRoom];
  char build_a[260];
  char build_b[260];
  int named;
  struct facts facts_a;
  struct facts facts_b;
  size_t i;
  int differences = 0;
  int read_a;
  int read_b;
  if (!module_path(given_a, path_a, sizeof path_a) ||
      !module_path(given_b, path_b, sizeof path_b)) {
    return 1;
  }
  read_a = read_facts(path_a, options, &facts_a);
  read_b = read_facts(path_b, options, &facts_b);
  if (read_a <= 0 || read_b <= 0) {
    return 1;
  }
  if (!facts_a.loaded || !facts_b.loaded) {
    complain("cannot compare: %s: %s", shown(facts_a.loaded ? given_b : given_a),
             facts_a.loaded ? facts_b.why : facts_a.why);
    return 1;
  }
  /* Builds that look alike name themselves, when both say what they are. */
  named = module_build(path_a, build_a, sizeof build_a) &&
          module_build(path_b, build_b, sizeof build_b);
  (void)printf("comparing A %s%s%s%s\n", shown(path_a), named ? " (" : "",
               named ? shown(build_a) : "", named ? ")" : "");
  (void)printf("      and B %s%s%s%s\n", shown(path_b), named ? " (" : "",
               named ? shown(build_b) : "", named ? ")" : "");
  print_containment();
#if defined(_WIN32)
  differences += compare_facts(&facts_a, &facts_b);
#endif
  for (i = 0; i < qelt_case_count; ++i) {
    struct run run_a;
    struct run run_b;
    if (!run_case(&qelt_cases[i], path_a, options, &run_a)) {
      return 1;
    }
    if (!run_case(&qelt_cases[i], path_b, options, &run_b)) {
      free_run(&run_a);
      return 1;
    }
    differences += compare_runs(&qelt_cases[i], &run_a, &run_b, options);
    free_run(&run_a);
    free_run(&run_b);
  }
  if (differences == 0) {
    (void)printf("no difference\n");
  } else {
    (void)printf("%d %s\n", differences, differences == 1 ? "difference" : "differences");
  }
  return finish_output(differences == 0 ? 0 : 1);
}
