/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/*
 * Starting a case's child (qelt-getkey --child, see getkey_child.c) and
 * reading its report: the module under examination is never loaded here.
 * A run says, in `why`, how the case did not run to its end; a case whose
 * run has no `why` ran to its end, and only its report's replies are left
 * to judge (getkey_report.c).
 */
#include "getkey.h"

#include "qelt_cases.h"
#include "qelt_spawn.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void free_run(struct run *run) {
  size_t i;
  for (i = 0; run->replies != NULL && i < run->action_count; ++i) {
    qelt_free_reply(&run->replies[i]);
  }
  qelt_free_child(&run->child);
  free(run->lines);
  free(run->actions);
  free(run->replies);
  free(run->unloadable);
  run->unloadable = NULL;
  run->lines = NULL;
  run->actions = NULL;
  run->replies = NULL;
}

/* The words that start this program, under an emulator when
 * QELT_GETKEY_EMULATOR names one (as qemu-user runs a program built for
 * another machine). */
static int self_command(const char **words, char *storage, size_t room, size_t *count) {
  const char *emulator = getenv("QELT_GETKEY_EMULATOR");
  char *p;
  *count = 0;
  if (emulator != NULL && strlen(emulator) < room / 2) {
    memcpy(storage, emulator, strlen(emulator) + 1);
    for (p = strtok(storage, " "); p != NULL && *count < 8; p = strtok(NULL, " ")) {
      words[(*count)++] = p;
    }
    storage += strlen(emulator) + 1;
    room -= strlen(emulator) + 1;
  }
  if (qelt_program_path(storage, room) == 0) {
    return 0;
  }
  words[(*count)++] = storage;
  return 1;
}

void print_containment(void) { (void)printf("containment: %s\n", qelt_containment()); }

/* Whether `line` is the word `kind` alone or, for "get", "exports" and
 * "unloadable", the word and what follows it. */
static int is_line(const struct report_line *line, const char *kind) {
  const size_t n = strlen(kind);
  return line->text != NULL && line->length >= n && memcmp(line->text, kind, n) == 0 &&
         (line->length == n ||
          (line->text[n] == ' ' && (strcmp(kind, "get") == 0 || strcmp(kind, "exports") == 0 ||
                                    strcmp(kind, "unloadable") == 0)));
}

/* The failure that " NO-EXPORT ERROR DETAIL" reports, in memory the run
 * frees; NULL for words of another shape. */
static struct load_failure *read_unloadable(const char *words) {
  struct load_failure *failure = (struct load_failure *)calloc(1, sizeof *failure);
  char *end = NULL;
  long no_export;
  if (failure == NULL || *words++ != ' ') {
    free(failure);
    return NULL;
  }
  no_export = strtol(words, &end, 10);
  if (end == words || *end != ' ' || (no_export != 0 && no_export != 1)) {
    free(failure);
    return NULL;
  }
  words = end + 1;
  failure->no_export = (int)no_export;
  failure->error = strtoul(words, &end, 10);
  if (end == words || (*end != '\0' && *end != ' ')) {
    free(failure);
    return NULL;
  }
  (void)snprintf(failure->detail, sizeof failure->detail, "%s", *end ? end + 1 : "");
  return failure;
}

/* The report's lines that carry the token, with it taken off; the first
 * that does not, in `stray`. A line holding a NUL is not one. */
static int split_report(struct run *run, const char *token, const char **stray,
                        size_t *stray_length) {
  char *p = run->child.report;
  char *end = p + run->child.report_length;
  const size_t prefix = strlen(token) + 1;
  size_t lines = 0;
  char *at;
  for (at = p; at < end; ++at) {
    lines += *at == '\n';
  }
  run->lines = (struct report_line *)calloc(lines + 1, sizeof *run->lines);
  if (run->lines == NULL) {
    return 0;
  }
  *stray = NULL;
  while (p < end) {
    char *line_end = (char *)memchr(p, '\n', (size_t)(end - p));
    const size_t length = (size_t)((line_end != NULL ? line_end : end) - p);
    const int ours = line_end != NULL && length >= prefix && memcmp(p, token, prefix - 1) == 0 &&
                     p[prefix - 1] == ' ' && memchr(p, '\0', length) == NULL;
    if (!ours) {
      *stray = p;
      *stray_length = length;
      break;
    }
    *line_end = '\0';
    run->lines[run->count].text = p + prefix;
    run->lines[run->count].length = length - prefix;
    ++run->count;
    p = line_end + 1;
  }
  return 1;
}

/* The first line of what the module printed that is not blank (a
 * sanitizer's report begins with one), quoted and escaped. */
static const char *printed(const struct qelt_child *child) {
  const char *text = child->output;
  const char *stop = child->output + child->length;
  const char *end;
  size_t length;
  while (text < stop && (*text == '\n' || *text == '\r')) {
    ++text;
  }
  end = (const char *)memchr(text, '\n', (size_t)(stop - text));
  length = end != NULL ? (size_t)(end - text) : (size_t)(stop - text);
  if (length > 0 && text[length - 1] == '\r') {
    --length; /* a Windows program's text mode */
  }
  return quoted(text, length, 100);
}

/* Judges the report against what the case's actions give: "loaded", on
 * Windows "exports ...", a line per action, "done", nothing else, nothing
 * printed, and exit 0. */
static void judge_run(const struct qelt_case *c, const struct options *options, const char *token,
                      struct run *run) {
  char ending[96];
  const char *stray = NULL;
  size_t stray_length = 0;
  const char *where;
  size_t actions;
  size_t due = 0; /* the lines that were the ones due */
  size_t i;
  run->first_reply = 1;
#if defined(_WIN32)
  run->first_reply = 2;
#endif
  run->why[0] = '\0';
  run->actions = qelt_case_action_list(c, &run->action_count);
  actions = run->action_count;
  run->replies = (struct qelt_reply *)calloc(actions + 1, sizeof *run->replies);
  if (run->actions == NULL || run->replies == NULL ||
      !split_report(run, token, &stray, &stray_length)) {
    (void)snprintf(run->why, sizeof run->why, "its report could not be kept");
    return;
  }
  if (run->count > 0 && is_line(&run->lines[0], "unloadable")) {
    run->unloadable = read_unloadable(run->lines[0].text + 10);
  }
  for (i = 0; i < run->count; ++i) {
    const struct report_line *line = &run->lines[i];
    const struct qelt_action *action = i >= run->first_reply && i < run->first_reply + actions
                                           ? &run->actions[i - run->first_reply]
                                           : NULL;
    const char *kind = i == 0                            ? "loaded"
                       : i < run->first_reply            ? "exports"
                       : action != NULL                  ? ""
                       : i == run->first_reply + actions ? "done"
                                                         : NULL;
    int fits;
    if (action != NULL) {
      kind = action->kind == QELT_GET      ? "get"
             : action->kind == QELT_SET    ? "set"
             : action->kind == QELT_RELOAD ? "reloaded"
                                           : "waited";
    }
    fits = kind != NULL && is_line(line, kind);
    if (fits && action != NULL && action->kind == QELT_GET) {
      fits = qelt_parse_reply(line->text, line->length, &run->replies[i - run->first_reply]);
    }
    if (!fits) {
      break;
    }
    ++due;
  }
  qelt_describe_ending(&run->child, options->timeout_ms, ending, sizeof ending);
  where = due == 0                                ? "while loading"
          : due == run->first_reply + actions + 1 ? "after it finished"
                                                  : "before it finished";
  if (run->child.ending != QELT_EXITED || run->child.code != 0) {
    /* How it ended comes first: what it printed may be only the news of
     * that (an emulator's or a sanitizer's report of a crash). */
    (void)snprintf(run->why, sizeof run->why, "%s %s%s%s", ending, where,
                   run->child.length > 0 ? ", after printing " : "",
                   run->child.length > 0 ? printed(&run->child) : "");
  } else if (run->child.length > 0) {
    (void)snprintf(run->why, sizeof run->why, "the module printed %s", printed(&run->child));
  } else if (stray != NULL) {
    (void)snprintf(run->why, sizeof run->why, "wrote %s on the case's channel, which is no reply",
                   quoted(stray, stray_length, 100));
  } else if (due < run->count || due != run->first_reply + actions + 1) {
    const struct report_line *line = due < run->count ? &run->lines[due] : NULL;
    if (line != NULL) {
      (void)snprintf(run->why, sizeof run->why, "reported %s, which is no reply",
                     quoted(line->text, line->length, 100));
    } else {
      (void)snprintf(run->why, sizeof run->why, "%s %s", ending, where);
    }
  }
}

int run_case(const struct qelt_case *c, const char *path, const struct options *options,
             struct run *run) {
  static char storage[8192];
  const char *argv[16];
  struct qelt_spawn_request spawn;
  char token[33];
  size_t n;
  int started;
  memset(run, 0, sizeof *run);
  if (!self_command(argv, storage, sizeof storage, &n)) {
    complain("cannot name this program to start it again");
    return 0;
  }
  argv[n++] = "--child";
  argv[n++] = path;
  argv[n++] = c->id;
  argv[n] = NULL;
  qelt_new_token(token);
  memset(&spawn, 0, sizeof spawn);
  spawn.argv = argv;
  spawn.environment = c->environment;
  spawn.timeout_ms = options->timeout_ms;
  /* The child's standard error too: what a module prints there is output
   * no case allows, and is shown. */
  spawn.flags = QELT_SPAWN_STDERR | QELT_SPAWN_CHANNEL;
  spawn.token = token;
  started = qelt_spawn(&spawn, &run->child);
  if (started == QELT_SPAWN_NO_MEMORY) {
    complain("out of memory for what a case printed");
    return 0;
  }
  if (started != 0) {
    complain("cannot start a case in a process of its own: %s", shown(argv[0]));
    return 0;
  }
  judge_run(c, options, token, run);
  return 1;
}
