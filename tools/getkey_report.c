/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/*
 * --check and --compare: each case of qelt_cases.c runs in a child process
 * of its own ("qelt-getkey --child", see getkey_child.c) with a deadline,
 * and this file reads the child's lines and judges them. The module under
 * examination is never loaded here: a module that exits, crashes, hangs or
 * prints as it loads or answers ends or fills only its child, and the case
 * holds only when the child ran to its end and gave exactly what the
 * contract says.
 */
#include "getkey.h"

#include "qelt_cases.h"
#include "qelt_spawn.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kFill = 0xEE }; /* what the child fills each buffer with */

/* What one "get" answered. */
struct reply {
  long result;
  long popped;
  int guard;
  unsigned char bytes[512];
  size_t length;
};

/* A case's run: what the child printed, line by line, and whether it ran to
 * its end; if not, `why` says how it did not. */
struct run {
  struct qelt_child child;
  char **lines;
  size_t count;
  size_t first_reply; /* the line after "loaded" and, on Windows, "exports" */
  char why[240];
};

static void free_run(struct run *run) {
  free(run->child.output);
  free((void *)run->lines);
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

/* The line kinds a child prints for its steps, in order, one string each:
 * "get" for a reply, "set", "reloaded". Returns how many, at most `room`. */
static size_t expected_lines(const struct qelt_case *c, const char **kinds, size_t room) {
  size_t n = 0;
  int s;
  for (s = 0; s < QELT_MAX_STEPS && c->steps[s].words[0] != NULL; ++s) {
    const char *const *words = c->steps[s].words;
    long count = 1;
    long i;
    const char *kind = words[0];
    if (strcmp(kind, "sweep") == 0) {
      count = strtol(words[3], NULL, 10) - strtol(words[2], NULL, 10) + 1;
      kind = "get";
    } else if (strcmp(kind, "reload") == 0) {
      kind = "reloaded";
    }
    for (i = 0; i < count && n < room; ++i) {
      kinds[n++] = kind;
    }
  }
  return n;
}

/* Whether `line` is a line of `kind`: the word alone, or for "get" and
 * "exports" the word and its numbers. */
static int is_line(const char *line, const char *kind) {
  const size_t n = strlen(kind);
  return strncmp(line, kind, n) == 0 &&
         (line[n] == '\0' ||
          (line[n] == ' ' && (strcmp(kind, "get") == 0 || strcmp(kind, "exports") == 0)));
}

/* `text`, quoted, with what is not printable ASCII as \xNN; at most `limit`
 * bytes of it, then "...". */
static void print_quoted(FILE *out, const unsigned char *text, size_t length, size_t limit) {
  size_t i;
  (void)putc('"', out);
  for (i = 0; i < length && i < limit; ++i) {
    if (text[i] == '"' || text[i] == '\\') {
      (void)fprintf(out, "\\%c", text[i]);
    } else if (text[i] >= 0x20 && text[i] < 0x7f) {
      (void)putc(text[i], out);
    } else {
      (void)fprintf(out, "\\x%02x", text[i]);
    }
  }
  (void)fputs(length > limit ? "\"..." : "\"", out);
}

/* The next number in `*text`, which is moved past it and its blank; 0 when
 * there is none. */
static int next_number(const char **text, long *value) {
  char *end;
  errno = 0;
  *value = strtol(*text, &end, 10);
  if (errno != 0 || end == *text || (*end != ' ' && *end != '\0')) {
    return 0;
  }
  *text = *end == ' ' ? end + 1 : end;
  return 1;
}

static int hex_digit(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

/* A child's "get RESULT POPPED GUARD HEX" line. */
static int parse_reply(const char *line, struct reply *reply) {
  const char *p = line + 4;
  long guard;
  if (strncmp(line, "get ", 4) != 0 || !next_number(&p, &reply->result) ||
      !next_number(&p, &reply->popped) || !next_number(&p, &guard)) {
    return 0;
  }
  reply->guard = guard == 1;
  for (reply->length = 0; p[0] != '\0' && reply->length < sizeof reply->bytes; p += 2) {
    const int high = hex_digit(p[0]);
    const int low = hex_digit(p[1]);
    if (high < 0 || low < 0) {
      return 0;
    }
    reply->bytes[reply->length++] = (unsigned char)(high * 16 + low);
  }
  return p[0] == '\0';
}

/* Splits the child's output into lines (a final "\r" dropped, as a Windows
 * child's text mode writes it) and judges them against what the case's
 * steps give: "loaded", on Windows "exports ...", a line per step, "done",
 * nothing else, and exit 0. */
static void judge_run(const struct qelt_case *c, const struct options *options, struct run *run) {
  const char *kinds[400];
  const size_t steps = expected_lines(c, kinds, sizeof kinds / sizeof kinds[0]);
  char ending[64];
  char *p = run->child.output;
  const char *stray = NULL; /* the first line that is not the one due */
  const char *where;
  int finished = 0;
  size_t want = 0; /* the lines that were the ones due */
  size_t i;
  run->count = 0;
  for (i = 0; i < run->child.length; ++i) {
    run->count += run->child.output[i] == '\n';
  }
  run->lines = (char **)malloc((run->count + 1) * sizeof *run->lines);
  run->count = 0;
  while (run->lines != NULL && p < run->child.output + run->child.length) {
    char *end = strchr(p, '\n');
    if (end == NULL) {
      end = run->child.output + run->child.length; /* a last line without its end */
    }
    *end = '\0';
    if (end > p && end[-1] == '\r') {
      end[-1] = '\0';
    }
    run->lines[run->count++] = p;
    p = end + 1;
  }
  qelt_describe_ending(&run->child, options->timeout_ms, ending, sizeof ending);
  run->why[0] = '\0';
  run->first_reply = 1;
#if defined(_WIN32)
  run->first_reply = 2;
#endif
  for (i = 0; i < run->count && stray == NULL; ++i) {
    const char *kind = i == 0                          ? "loaded"
                       : i < run->first_reply          ? "exports"
                       : i < run->first_reply + steps  ? kinds[i - run->first_reply]
                       : i == run->first_reply + steps ? "done"
                                                       : NULL;
    struct reply reply;
    if (kind == NULL || !is_line(run->lines[i], kind) ||
        (strcmp(kind, "get") == 0 && !parse_reply(run->lines[i], &reply))) {
      stray = run->lines[i];
      finished = kind == NULL;
    } else {
      ++want;
    }
  }
  finished = finished || want == run->first_reply + steps + 1;
  where = want == 0 ? "while loading" : finished ? "after it finished" : "before it finished";
  if (run->lines == NULL) {
    (void)snprintf(run->why, sizeof run->why, "its output could not be kept");
  } else if (run->child.ending != QELT_EXITED || run->child.code != 0) {
    /* How it ended comes first: what it printed may be only the news of
     * that (an emulator's or a sanitizer's report of a crash). */
    (void)snprintf(run->why, sizeof run->why, "%s %s%s%.80s%s", ending, where,
                   stray ? ", after printing \"" : "", stray ? stray : "", stray ? "\"" : "");
  } else if (stray != NULL) {
    (void)snprintf(run->why, sizeof run->why, "printed \"%.100s\"%s", stray,
                   finished ? " after it finished" : ", which is no reply");
  } else if (!finished) {
    (void)snprintf(run->why, sizeof run->why, "%s %s", ending, where);
  }
}

/* Runs `c` in a fresh process on the module at `path`. Returns 0, after a
 * message, when no process could be started. */
static int run_case(const struct qelt_case *c, const char *path, const struct options *options,
                    struct run *run) {
  const char *argv[64];
  static char storage[8192];
  char count[8];
  size_t n;
  size_t e;
  int s;
  memset(run, 0, sizeof *run);
  if (!self_command(argv, storage, sizeof storage, &n)) {
    complain("cannot name this program to start it again%s", "");
    return 0;
  }
  argv[n++] = "--child";
  argv[n++] = path;
  for (e = 0; e < QELT_MAX_ENTRIES && c->environment[e] != NULL; ++e) {
  }
#if !defined(_WIN32)
  (void)snprintf(count, sizeof count, "%lu", (unsigned long)e);
  argv[n++] = count;
  for (e = 0; e < QELT_MAX_ENTRIES && c->environment[e] != NULL; ++e) {
    argv[n++] = c->environment[e];
  }
#else
  (void)count;
#endif
  for (s = 0; s < QELT_MAX_STEPS && c->steps[s].words[0] != NULL; ++s) {
    const char *const *word;
    for (word = c->steps[s].words; *word != NULL; ++word) {
      argv[n++] = *word;
    }
  }
  argv[n] = NULL;
  /* The child's standard error too: what a module prints there is output
   * no case allows, and is shown. */
  if (qelt_spawn(argv, c->environment, options->timeout_ms, QELT_SPAWN_STDERR, &run->child) != 0) {
    complain("cannot start a case in a process of its own: %s", argv[0]);
    return 0;
  }
  judge_run(c, options, run);
  return 1;
}

/* How a reply reads: 6, "base2\\" and NULs; 0, untouched; or, where the
 * rest is not all NUL, the bytes from the first that is not. The bytes of
 * arguments popped are named when they are not `popped`, what the
 * convention expects. */
static void describe(const struct reply *reply, long popped) {
  size_t value = 0;
  size_t i;
  int untouched = reply->guard;
  for (i = 0; i < reply->length; ++i) {
    untouched = untouched && reply->bytes[i] == kFill;
  }
  if (reply->result == 0 && untouched) {
    (void)fputs("0, untouched", stdout);
  } else {
    while (value < reply->length && reply->bytes[value] != '\0') {
      ++value;
    }
    (void)printf("%ld, ", reply->result);
    print_quoted(stdout, reply->bytes, value, 64);
    for (i = value; i < reply->length && reply->bytes[i] == '\0'; ++i) {
    }
    if (i < reply->length) {
      (void)printf(", then bytes %lu to %lu: ", (unsigned long)i, (unsigned long)reply->length - 1);
      print_quoted(stdout, reply->bytes + i, reply->length - i, 16);
    } else if (value < reply->length) {
      (void)fputs(" and NULs", stdout);
    }
    if (!reply->guard) {
      (void)fputs(", and bytes past the buffer written", stdout);
    }
  }
  if (reply->popped != popped) {
    (void)printf(", the export popped %ld bytes", reply->popped);
  }
}

/* Whether `reply` is what the contract gives for `expect`: the bytes past
 * the buffer untouched, the convention's bytes popped, and either 0 with
 * the buffer untouched or the value's length with the value and NULs to the
 * buffer's end. */
static int holds(const struct reply *reply, const char *expect, qelt_int32_t size, long popped) {
  const size_t bytes = size > 0 ? (size_t)size : 0;
  size_t i;
  if (!reply->guard || reply->popped != popped || reply->length != bytes) {
    return 0;
  }
  if (expect == QELT_REFUSED) {
    for (i = 0; i < bytes; ++i) {
      if (reply->bytes[i] != kFill) {
        return 0;
      }
    }
    return reply->result == 0;
  }
  if (reply->result != (long)strlen(expect) || strlen(expect) >= bytes) {
    return 0;
  }
  for (i = 0; i < bytes; ++i) {
    const unsigned char want = i < strlen(expect) ? (unsigned char)expect[i] : 0;
    if (reply->bytes[i] != want) {
      return 0;
    }
  }
  return 1;
}

static void print_environment(const struct qelt_case *c) {
  int e;
  (void)fputs(" [", stdout);
  for (e = 0; e < QELT_MAX_ENTRIES && c->environment[e] != NULL; ++e) {
    (void)fputs(e ? " " : "", stdout);
    print_quoted(stdout, (const unsigned char *)c->environment[e], strlen(c->environment[e]), 64);
  }
  (void)fputs(e ? "]" : "no variables]", stdout);
}

/* The reply the contract gives for a "get" step. */
static void expected_reply(const struct qelt_step *step, qelt_int32_t size, long popped,
                           struct reply *want) {
  const size_t bytes = size > 0 ? (size_t)size : 0;
  size_t i;
  memset(want, 0, sizeof *want);
  want->guard = 1;
  want->popped = popped;
  want->length = bytes < sizeof want->bytes ? bytes : sizeof want->bytes;
  for (i = 0; i < want->length; ++i) {
    want->bytes[i] = step->expect == QELT_REFUSED ? kFill
                     : i < strlen(step->expect)   ? (unsigned char)step->expect[i]
                                                  : 0;
  }
  want->result = step->expect == QELT_REFUSED ? 0 : (long)strlen(step->expect);
}

/* Runs one case and prints its line; returns whether it held, or -1 when it
 * could not be run. */
static int check_case(const struct qelt_case *c, const char *path, const struct options *options) {
  struct run run;
  size_t line;
  int s;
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
  line = run.first_reply;
  for (s = 0; s < QELT_MAX_STEPS && c->steps[s].words[0] != NULL && held; ++s) {
    const struct qelt_step *step = &c->steps[s];
    const char *key = step->words[1];
    struct reply reply;
    qelt_int32_t size = 0;
    memset(&reply, 0, sizeof reply);
    if (strcmp(step->words[0], "get") != 0) {
      ++line;
      continue;
    }
    (void)parse_size(step->words[2], &size);
    held = parse_reply(run.lines[line++], &reply) &&
           holds(&reply, step->expect, size, options->popped);
    if (!held || s + 1 == QELT_MAX_STEPS || c->steps[s + 1].words[0] == NULL) {
      struct reply want;
      expected_reply(step, size, options->popped, &want);
      (void)printf("%s  %s", held ? "ok  " : "FAIL", c->what);
      print_environment(c);
      (void)fputs(": ", stdout);
      print_quoted(stdout, (const unsigned char *)key, strlen(key), 64);
      (void)printf(" %s", step->words[2]);
      if (held) {
        (void)fputs(" -> ", stdout);
        describe(&reply, options->popped);
      } else {
        (void)fputs(": expected ", stdout);
        describe(&want, options->popped);
        if (reply.popped != options->popped) {
          (void)printf(", the export popping %ld bytes", options->popped);
        }
        (void)fputs("; got ", stdout);
        describe(&reply, options->popped);
      }
      (void)putchar('\n');
    }
  }
  free_run(&run);
  return held;
}

/* What a module is, beyond its answers, read in a child of its own: whether
 * it loads at all and, on Windows, whether its name and ordinal 100 give one
 * function, its export table's ordinal base and size, and how many bytes of
 * arguments its export pops (0 for cdecl, 12 for stdcall: measured on
 * 32-bit only). */
struct facts {
  int loaded;   /* the child said it had loaded the module */
  int exports;  /* and printed its exports line */
  int answered; /* and its probe's reply */
  int one_function;
  unsigned long ordinal_base;
  unsigned long entries;
  long popped;
  char why[240]; /* how the probe did not run to its end */
};

/* The probe: a load and, on Windows, the exports and one call, in an
 * environment of no variables. Returns -1 when the module could not be
 * loaded, and relays the child's reason; 0 when no child could be started;
 * 1 with the facts, `why` saying what the probe did not get. */
static int read_facts(const char *path, const struct options *options, struct facts *facts) {
#if defined(_WIN32)
  static const struct qelt_case probe = {
      "probe", "", {0}, {{{"get", QELT_KEY_CHARSETPATH, "16"}, QELT_REFUSED}}, 0};
#else
  static const struct qelt_case probe = {"probe", "", {0}, {{{0}, QELT_REFUSED}}, 0};
#endif
  struct run run;
  memset(facts, 0, sizeof *facts);
  if (!run_case(&probe, path, options, &run)) {
    return 0;
  }
  if (run.count == 0 || strcmp(run.lines[0], "loaded") != 0) {
    if (run.child.ending == QELT_EXITED && run.child.code == 1 &&
        strstr(run.child.output, "qelt-getkey: ") == run.child.output) {
      /* The child's own message, such as the loader's reason. */
      size_t i;
      for (i = 0; i < run.count; ++i) {
        (void)fprintf(stderr, "%s\n", run.lines[i]);
      }
      free_run(&run);
      return -1;
    }
  } else {
    facts->loaded = 1;
  }
#if defined(_WIN32)
  if (facts->loaded && run.count >= 2) {
    const char *p = run.lines[1] + 8;
    long one_function = 0;
    long base = 0;
    long entries = 0;
    facts->exports = strncmp(run.lines[1], "exports ", 8) == 0 && next_number(&p, &one_function) &&
                     next_number(&p, &base) && next_number(&p, &entries) && *p == '\0';
    facts->one_function = facts->exports && one_function == 1;
    facts->ordinal_base = facts->exports ? (unsigned long)base : 0;
    facts->entries = facts->exports ? (unsigned long)entries : 0;
  }
  {
    struct reply reply;
    facts->answered = facts->exports && run.count >= 3 && parse_reply(run.lines[2], &reply);
    facts->popped = facts->answered ? reply.popped : 0;
  }
#endif
  memcpy(facts->why, run.why, sizeof facts->why);
  free_run(&run);
  return 1;
}

#if defined(_WIN32)
static const char *convention(long popped) {
  return popped == 0 ? "cdecl" : popped == 12 ? "stdcall" : "neither cdecl nor stdcall";
}

/* Prints the lines of the checks that only a Windows module has; returns
 * how many held. */
static int check_facts(const struct facts *f, const struct options *options) {
  const int table = f->ordinal_base == 100 && f->entries == 1;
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
#  if defined(__i386__)
  if (!f->answered) {
    (void)printf("FAIL  the calling convention: %s\n", f->why);
  } else {
    (void)printf("%s  the calling convention: the export pops %ld bytes of arguments, %s "
                 "(%s expected)\n",
                 f->popped == options->popped ? "ok  " : "FAIL", f->popped, convention(f->popped),
                 convention(options->popped));
    held += f->popped == options->popped;
  }
#  else
  (void)options;
#  endif
  return held;
}

/* The checks of check_facts, by id and title, for --list-cases. */
static const char *const fact_cases[][2] = {
    {"one_function", "the export by name and by ordinal 100 is one function"},
    {"export_table", "the export table"},
#  if defined(__i386__)
    {"convention", "the calling convention"},
#  endif
};
enum { kFactCases = sizeof fact_cases / sizeof fact_cases[0] };

/* Prints where two modules' facts differ, the convention first; returns how
 * many differences. */
static int compare_facts(const struct facts *a, const struct facts *b) {
  int differences = 0;
  if (a->popped != b->popped) {
    (void)printf("differs  the calling convention: A pops %ld bytes of arguments (%s), "
                 "B %ld (%s)\n",
                 a->popped, convention(a->popped), b->popped, convention(b->popped));
    ++differences;
  }
  if (a->one_function != b->one_function) {
    (void)printf("differs  the export by name and by ordinal 100: %s in A, %s in B\n",
                 a->one_function ? "one function" : "not one function",
                 b->one_function ? "one function" : "not one function");
    ++differences;
  }
  if (a->ordinal_base != b->ordinal_base || a->entries != b->entries) {
    (void)printf("differs  the export table: ordinal base %lu and %lu entries in A, "
                 "%lu and %lu in B\n",
                 a->ordinal_base, a->entries, b->ordinal_base, b->entries);
    ++differences;
  }
  return differences;
}
#else
enum { kFactCases = 0 };
#endif

int list_cases(void) {
  size_t i;
#if defined(_WIN32)
  for (i = 0; i < kFactCases; ++i) {
    (void)printf("%s\t%s\n", fact_cases[i][0], fact_cases[i][1]);
  }
#endif
  for (i = 0; i < qelt_case_count; ++i) {
    (void)printf("%s\t%s%s\n", qelt_cases[i].id, qelt_cases[i].what,
                 qelt_cases[i].compare_only ? "\t(--compare only)" : "");
  }
  return finish_output(0);
}

/* The module to examine, as a path: absolute, and a module of this tool's
 * platform and machine. */
static int module_path(const char *given, char *path, size_t room) {
  return resolve_module(given, path, room) && vet_module(path, given ? given : path);
}

/* --check [--module PATH] */
int check(const char *given, const struct options *options) {
  char path[kPathRoom];
  struct facts facts;
  size_t i;
  int total = kFactCases;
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
  (void)printf("checking %s\n", path);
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
    const char *la = line < a->count ? a->lines[line] : "";
    const char *lb = line < b->count ? b->lines[line] : "";
    struct reply ra;
    struct reply rb;
    if (strcmp(la, lb) == 0) {
      continue;
    }
    if (differs++ > 0) {
      continue; /* counted below: the first difference says what it is */
    }
    (void)printf("differs  %s", c->what);
    print_environment(c);
    if (parse_reply(la, &ra) && parse_reply(lb, &rb)) {
      (void)printf(", size %ld: A ", (long)ra.length);
      describe(&ra, options->popped);
      (void)fputs("; B ", stdout);
      describe(&rb, options->popped);
      (void)putchar('\n');
    } else {
      (void)printf(": A printed \"%s\"; B printed \"%s\"\n", la, lb);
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
    (void)fprintf(stderr, "qelt-getkey: cannot compare: %s: %s\n",
                  facts_a.loaded ? given_b : given_a, facts_a.loaded ? facts_b.why : facts_a.why);
    return 1;
  }
  /* Builds that look alike name themselves, when both say what they are. */
  named = module_build(path_a, build_a, sizeof build_a) &&
          module_build(path_b, build_b, sizeof build_b);
  (void)printf("comparing A %s%s%s%s\n", path_a, named ? " (" : "", named ? build_a : "",
               named ? ")" : "");
  (void)printf("      and B %s%s%s%s\n", path_b, named ? " (" : "", named ? build_b : "",
               named ? ")" : "");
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
