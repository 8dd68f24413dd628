/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/*
 * A case's child process: qelt-getkey --child MODULE CASE. Its first line of
 * standard input is "TOKEN CHANNEL" (see qelt_spawn.h); everything it
 * reports goes to CHANNEL, each line beginning with TOKEN and a blank, so
 * that nothing the module prints on its standard output or error, nor
 * writes to the channel without the token, passes for a report. It loads
 * MODULE, reports "loaded" (on Windows then "exports SAME BASE ENTRIES"),
 * runs the case's actions (qelt_cases.h), a line each, unloads the module
 * and reports "done": the parent takes a case as run only when it reads
 * that last line from a child that then exits 0.
 *   get      "get RESULT POPPED DAMAGE HEX" (see qelt_cases.h): the key in a
 *            read-only page, the buffer between fill bytes and pages that
 *            cannot be touched
 *   set      "set"
 *   reload   "reloaded"
 *   wait     "waited"
 * A module that cannot be loaded is reported as "unloadable NO-EXPORT ERROR
 * DETAIL" (see struct load_failure), and the child exits 1; malformed words
 * exit 2.
 */
#include "getkey.h"

#include "qelt_cases.h"
#include "qelt_child_io.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The channel and the token each line begins with. */
static FILE *channel;
static char token[65];

/* One report line; each is out before the next call, which may never
 * return. */
static int report(const char *format, ...) __attribute__((format(printf, 1, 2)));
static int report(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  (void)fprintf(channel, "%s ", token);
  (void)vfprintf(channel, format, arguments);
  va_end(arguments);
  (void)fputc('\n', channel);
  return fflush(channel) == 0;
}

/* One call, with the key and the buffer laid out so that a stray access
 * shows, and its reply. */
static int child_get(qelt_GetKeyValue_fn fn, const struct qelt_action *action) {
  struct qelt_guarded key;
  struct qelt_guarded buffer;
  long popped;
  qelt_int32_t result;
  if (!qelt_guard_key(&key, action->key) || !qelt_guard_buffer(&buffer, action->size)) {
    qelt_unguard(&key);
    complain("cannot map a buffer of %ld bytes", (long)action->size);
    return 0;
  }
  result = call_module(fn, (const char *)key.data, (char *)buffer.data, action->size, &popped);
  (void)fprintf(channel, "%s get %ld %ld %d ", token, (long)result, popped,
                qelt_guard_damage(&buffer));
  qelt_write_hex(channel, buffer.data, buffer.size);
  (void)fputc('\n', channel);
  qelt_unguard(&key);
  qelt_unguard(&buffer);
  return fflush(channel) == 0;
}

/* "unloadable NO-EXPORT ERROR DETAIL": the parent words it, with the path
 * as the user gave it. */
static int unloadable(const struct load_failure *failure) {
  (void)report("unloadable %d %lu %s", failure->no_export, failure->error, failure->detail);
  return 1;
}

static int malformed(const char *what) {
  complain("bad words for --child: %s", what);
  return 2;
}

/* The first line of standard input: the token, and the channel's number. */
static int take_channel(void) {
  char line[128];
  char number[32];
  if (fgets(line, sizeof line, stdin) == NULL || sscanf(line, "%64s %31s", token, number) != 2 ||
      strlen(token) < 16) {
    return 0;
  }
  channel = open_channel(number);
  return channel != NULL;
}

/* The case on the module at `path`: loaded, each action done and
 * reported, then unloaded; the child's exit status. */
static int run_actions(const char *path, const struct qelt_action *actions, size_t count) {
  struct module module;
  struct load_failure failure;
  size_t i;
  if (!load_module(&module, path, 0, &failure)) {
    return unloadable(&failure);
  }
  if (!report("loaded") || !report_exports(&module, report)) {
    return 1;
  }
  for (i = 0; i < count; ++i) {
    const struct qelt_action *action = &actions[i];
    int reported = 1;
    switch (action->kind) {
    case QELT_GET:
      reported = child_get(module.fn, action);
      break;
    case QELT_SET:
      set_variable(action->key, action->value);
      reported = report("set");
      break;
    case QELT_RELOAD:
      unload_module(&module);
      if (!load_module(&module, path, 0, &failure)) {
        return unloadable(&failure);
      }
      reported = report("reloaded");
      break;
    case QELT_WAIT:
      pause_ms(action->size);
      reported = report("waited");
      break;
    }
    if (!reported) {
      return 1;
    }
  }
  /* Unloaded here, not at exit, so that a module that fails as it goes is
   * seen to fail before "done". */
  unload_module(&module);
  return report("done") ? 0 : 1;
}

int child_main(int argc, char **argv) {
  struct qelt_action *actions;
  const struct qelt_case *c;
  const char *path;
  size_t count;
  int status;
  child_start();
  if (argc != 2) {
    return malformed("MODULE CASE");
  }
  path = path_argument(2, argv[0]);
  c = qelt_find_case(argv[1]);
  actions = c != NULL ? qelt_case_action_list(c, &count) : NULL;
  if (actions == NULL) {
    return malformed(argv[1]);
  }
  if (!take_channel()) {
    status = malformed("no channel on standard input");
  } else if (!take_case_environment(c->environment)) {
    complain("cannot set the case's environment");
    status = 1;
  } else {
    status = run_actions(path, actions, count);
  }
  free(actions);
  return status;
}
