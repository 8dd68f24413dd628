/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/*
 * qelt-getkey: asks the qelt_conf module for a key the way a host does (load
 * it at run time, resolve the export, call it with a buffer) and prints the
 * value. Use it to see what a deployed module answers.
 *
 * --check runs the module's contract against it, and --compare runs the same
 * cases, and more, on two modules and shows where their answers differ. The
 * modules they examine may be faulty, so they never load one into this
 * process: each case runs in a child process of its own, with a deadline.
 */
#include "getkey.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if !defined(_WIN32)
#  include <signal.h>
#endif

#if defined(_WIN32) && defined(__i386__)
#  define CONVENTIONS 1 /* the one platform with more than one convention */
#  define CONVENTION_OPTION "[--cdecl | --stdcall] "
#else
#  define CONVENTIONS 0
#  define CONVENTION_OPTION ""
#endif
#if defined(_WIN32)
#  define ORDINAL_OPTION "[--ordinal] "
#  define WHERE "beside this program, or where Windows looks, never the current directory"
#else
#  define ORDINAL_OPTION ""
#  define WHERE "beside this program, or on the library path, never the current directory"
#endif
#if defined(QELT_CONF_STDCALL)
#  define OWN_CONVENTION "stdcall" /* this build's module's, and so the default */
#  define QELT_GETKEY_BUILD " (stdcall build)"
#else
#  define OWN_CONVENTION "cdecl"
#  define QELT_GETKEY_BUILD ""
#endif

static const char usage[] =
    "usage: qelt-getkey [--module PATH] " ORDINAL_OPTION CONVENTION_OPTION "[KEY [SIZE]]\n"
    "       qelt-getkey --check [--module PATH] " CONVENTION_OPTION "[--timeout SECONDS]\n"
    "       qelt-getkey --compare [--timeout SECONDS] PATH_A PATH_B\n"
    "       qelt-getkey --host PROGRAM [--module PATH] [--check [--timeout SECONDS]]\n"
    "       qelt-getkey --list-cases | --help | --version\n"
    "Loads " MODULE " (" WHERE "),\n"
    "or exactly the file PATH, asks it for KEY (default " QELT_KEY_CHARSETPATH ")\n"
    "with a buffer of SIZE bytes (default 260) and prints the value.\n"
#if defined(_WIN32)
    "--ordinal resolves the function by its ordinal, 100, instead of by name.\n"
#endif
    "--check runs the library's contract against the module, each case in a\n"
    "fresh process, and prints a line for each; --compare runs the same cases\n"
    "and more on two modules and prints where their answers differ. Neither\n"
    "loads a module into this program. A case with no answer within SECONDS\n"
    "(default 10) fails. --list-cases names the cases.\n"
    "--host reads PROGRAM, and the module it would load or PATH, without\n"
    "running either, and says whether they fit: how it binds qelt_conf, the\n"
    "convention its calls use, where its loader looks, then one verdict.\n"
#if CONVENTIONS
    "The export is expected to be " OWN_CONVENTION ", as this build's is; --cdecl or\n"
    "--stdcall expects that convention instead.\n"
#endif
    "Exit status: 0 value printed, every case held, no difference, or fits;\n"
    "1 no value, a case failed, a difference, does not fit, no module or\n"
    "output lost; 2 bad arguments; 3 --host cannot tell.\n";

static int usage_error(const char *format, const char *what) {
  complain(format, shown(what));
  (void)fputs("Try 'qelt-getkey --help'.\n", stderr);
  return 2;
}

/* Prints a text of our own and ends the program's output. Through fwrite, as
 * the value is: a C runtime that buffers puts for one call only may drop the
 * error of its flush. */
static int print(const char *text) {
  const size_t length = strlen(text);
  if (fwrite(text, 1, length, stdout) != length) {
    return output_lost();
  }
  return finish_output(0);
}

/* --- Asking for a key ---------------------------------------------------- */

/* As a host asks: the module loaded into this process, then one call. */
static int get(const struct options *options, const char *key, qelt_int32_t size) {
  char path[kPathRoom];
  struct module module;
  char *buffer;
  qelt_int32_t length;
  long popped;
  int found;
  struct load_failure failure;
  if (!module_path(options->module, path, sizeof path)) {
    return 1;
  }
  if (!load_module(&module, path, options->by_ordinal, &failure)) {
    char why[kPathRoom + 1024];
    explain_load_failure(&failure, path, options->by_ordinal, why, sizeof why);
    complain("%s", shown(why));
    return 1;
  }
  /* A size of 0 or less still gets a real buffer: the module is called with
   * exactly what was asked for, and must not touch it. */
  buffer = (char *)malloc(size > 0 ? (size_t)size : 1);
  if (buffer == NULL) {
    complain("cannot allocate %ld bytes", (long)size);
    return 1;
  }
  buffer[0] = '\x7f';
  length = call_module(module.fn, key, buffer, size, &popped);
  if (popped != options->popped) {
    /* The call returned safely, but a host of this convention would not. */
    complain("%s pops %ld bytes of arguments, so it is not %s: it is the other convention's "
             "build%s",
             shown(path), popped, options->popped == 0 ? "cdecl" : "stdcall",
             options->popped == 0 ? " (--stdcall expects that)" : " (--cdecl expects that)");
    free(buffer);
    return 1;
  }
  /* A length that is negative, or leaves no room in the buffer for its NUL,
   * is no answer the contract gives: printing it would print what lies past
   * the buffer. */
  if (length < 0 || (length > 0 && length >= size)) {
    complain("%s answered %ld for a buffer of %ld bytes, which leaves no room for the value and "
             "its NUL",
             shown(path), (long)length, (long)size);
    free(buffer);
    return 1;
  }
  /* 0 with a NUL written is an empty value, not a refusal: a refusal leaves
   * the buffer untouched. */
  found = length > 0 || (size > 0 && buffer[0] == '\0');
  if (found) {
    if (fwrite(buffer, 1, (size_t)length, stdout) != (size_t)length || putchar('\n') == EOF) {
      const int status = output_lost(); /* before free can touch errno */
      free(buffer);
      return status;
    }
  } else {
    complain("no value for %s: the key is unknown, or its value does not fit in %ld bytes with "
             "its terminating NUL",
             quoted(key, strlen(key), 256), (long)size);
  }
  free(buffer);
  return finish_output(found ? 0 : 1);
}

/* --- The options --------------------------------------------------------- */

enum mode { kGet, kCheck, kCompare, kList };

/* What an option does with the words after it. */
enum option_kind {
  kUsage,      /* prints the usage */
  kVersion,    /* prints the version */
  kModulePath, /* --module PATH */
  kSeconds,    /* --timeout SECONDS */
  kProgram,    /* --host PROGRAM */
  kMode,       /* one of --check, --compare, --list-cases: `value` the mode */
  kConvention, /* --cdecl, --stdcall: `value` the bytes the export pops */
  kOrdinal,    /* --ordinal */
};
static const struct option_row {
  const char *name;
  enum option_kind kind;
  int value;
} option_table[] = {
    {"-h", kUsage, 0},
    {"--help", kUsage, 0},
    {"--version", kVersion, 0},
    {"--module", kModulePath, 0},
    {"--timeout", kSeconds, 0},
    {"--host", kProgram, 0},
    {"--check", kMode, kCheck},
    {"--compare", kMode, kCompare},
    {"--list-cases", kMode, kList},
    {"--stdcall", kConvention, 12},
    {"--cdecl", kConvention, 0},
    {"--ordinal", kOrdinal, 0},
};

/* The command line as the options left it. */
struct command {
  struct options options;
  enum mode mode;
  int conventions; /* --cdecl, --stdcall */
  int timeouts;
  const char *program; /* --host PROGRAM */
};

/* Takes the option `row`, at argv[*at], and the word after it where it has
 * one; -1 to go on, or the status to end with. */
static int take_option(const struct option_row *row, int argc, char **argv, int *at,
                       struct command *c) {
  const char *option = argv[*at];
  const char *next = *at + 1 < argc ? argv[*at + 1] : NULL;
  switch (row->kind) {
  case kUsage:
    return print(usage);
  case kVersion:
    return print("qelt-getkey " QELT_GETKEY_VERSION QELT_GETKEY_BUILD "\n");
  case kModulePath:
    if (next == NULL || next[0] == '\0') {
      return usage_error("'%s' needs a PATH", option);
    }
    ++*at;
    c->options.module = path_argument(*at, argv[*at]);
    return -1;
  case kSeconds:
    if (next == NULL || !parse_seconds(next, &c->options.timeout_ms)) {
      return usage_error("'%s' needs a number of SECONDS, from 0.001 to 86400", option);
    }
    ++*at;
    ++c->timeouts;
    return -1;
  case kProgram:
    if (next == NULL || next[0] == '\0' || c->program != NULL) {
      return usage_error("'%s' needs one PROGRAM", option);
    }
    ++*at;
    c->program = path_argument(*at, argv[*at]);
    return -1;
  case kMode:
    if (c->mode != kGet && c->mode != (enum mode)row->value) {
      return usage_error("'%s' goes with no other of --check, --compare and --list-cases", option);
    }
    c->mode = (enum mode)row->value;
    return -1;
  case kConvention:
#if CONVENTIONS
    c->options.popped = row->value;
    ++c->conventions;
    return -1;
#else
    return usage_error("'%s' is for 32-bit Windows, the one with more than one convention", option);
#endif
  case kOrdinal:
#if defined(_WIN32)
    c->options.by_ordinal = 1;
    return -1;
#else
    return usage_error("'%s' is for Windows, where the export has an ordinal", option);
#endif
  }
  return usage_error("unknown option '%s'", option);
}

/* The options before the first other word (or "--"), each by its row; -1
 * to go on with argv[*first], or the status to end with. */
static int take_options(int argc, char **argv, int *first, struct command *c) {
  for (; *first < argc && argv[*first][0] == '-' && argv[*first][1] != '\0'; ++*first) {
    size_t i = 0;
    int status;
    if (strcmp(argv[*first], "--") == 0) {
      ++*first;
      break;
    }
    while (i < sizeof option_table / sizeof option_table[0] &&
           strcmp(option_table[i].name, argv[*first]) != 0) {
      ++i;
    }
    if (i == sizeof option_table / sizeof option_table[0]) {
      return usage_error("unknown option '%s'", argv[*first]);
    }
    status = take_option(&option_table[i], argc, argv, first, c);
    if (status >= 0) {
      return status;
    }
  }
  return -1;
}

/* --host PROGRAM, with what may go with it. */
static int run_host(const struct command *c, int words) {
  if (c->mode != kGet && c->mode != kCheck) {
    return usage_error("'%s' goes with no other mode but --check", "--host");
  }
  if (c->options.by_ordinal || c->conventions || words > 0) {
    return usage_error("'%s' takes PROGRAM, --module and --check, no other", "--host");
  }
  if (c->timeouts > 0 && c->mode != kCheck) {
    return usage_error("'%s' goes with --check or --compare", "--timeout");
  }
  return host(c->program, &c->options, c->mode == kCheck);
}

/* Plain get: [KEY [SIZE]]. */
static int run_get(const struct options *options, int argc, char **argv, int first) {
  const int words = argc - first;
  qelt_int32_t size = 260;
  if (words > 2) {
    return usage_error("unexpected argument '%s'", argv[first + 2]);
  }
  if (words == 2 && !qelt_parse_size(argv[first + 1], &size)) {
    return usage_error("invalid size '%s'", argv[first + 1]);
  }
  return get(options, words >= 1 ? argv[first] : QELT_KEY_CHARSETPATH, size);
}

/* The mode the options chose, on the words after them. */
static int run(const struct command *c, int argc, char **argv, int first) {
  const int words = argc - first;
  if (c->timeouts > 0 && c->mode != kCheck && c->mode != kCompare) {
    return usage_error("'%s' goes with --check or --compare", "--timeout");
  }
  switch (c->mode) {
  case kList:
    if (c->options.module != NULL || c->options.by_ordinal || c->conventions || c->timeouts ||
        words > 0) {
      return usage_error("'%s' takes nothing else", "--list-cases");
    }
    return list_cases();
  case kCompare:
    if (c->options.module != NULL || c->options.by_ordinal || c->conventions) {
      return usage_error("'%s' takes two paths and no option but --timeout", "--compare");
    }
    if (words != 2) {
      return usage_error("'%s' needs two paths: PATH_A PATH_B", "--compare");
    }
    return compare(path_argument(first, argv[first]), path_argument(first + 1, argv[first + 1]),
                   &c->options);
  case kCheck:
    if (c->options.by_ordinal) {
      return usage_error("'%s' checks both the name and the ordinal", "--check");
    }
    if (words > 0) {
      return usage_error("unexpected argument '%s'", argv[first]);
    }
    return check(c->options.module, &c->options);
  case kGet:
    break;
  }
  return run_get(&c->options, argc, argv, first);
}

int main(int argc, char **argv) {
  struct command c = {{NULL, 0, 0, 10000}, kGet, 0, 0, NULL};
  int first = 1;
  int status;
#if defined(QELT_CONF_STDCALL)
  c.options.popped = 12;
#endif
#if !defined(_WIN32)
  /* A reader that went away is reported like any other lost output. */
  (void)signal(SIGPIPE, SIG_IGN);
#endif
  platform_start(argc);
  if (argc > 1 && strcmp(argv[1], "--child") == 0) {
    return child_main(argc - 2, argv + 2);
  }
  status = take_options(argc, argv, &first, &c);
  if (status >= 0) {
    return status;
  }
  if (c.conventions > 1) {
    return usage_error("'%s' takes one convention", "--cdecl/--stdcall");
  }
  if (c.program != NULL) {
    return run_host(&c, argc - first);
  }
  return run(&c, argc, argv, first);
}
