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

enum mode { kGet, kCheck, kCompare, kList, kHost };

int main(int argc, char **argv) {
  struct options options = {NULL, 0, 0, 10000};
  const char *key = QELT_KEY_CHARSETPATH;
  qelt_int32_t size = 260;
  enum mode mode = kGet;
  int conventions = 0; /* --cdecl, --stdcall */
  int timeouts = 0;
  int first = 1;
  const char *program = NULL; /* --host PROGRAM */

#if defined(QELT_CONF_STDCALL)
  options.popped = 12;
#endif
#if !defined(_WIN32)
  /* A reader that went away is reported like any other lost output. */
  (void)signal(SIGPIPE, SIG_IGN);
#endif
  platform_start(argc);
  if (argc > 1 && strcmp(argv[1], "--child") == 0) {
    return child_main(argc - 2, argv + 2);
  }
  for (; first < argc && argv[first][0] == '-' && argv[first][1] != '\0'; ++first) {
    const char *option = argv[first];
    if (strcmp(option, "--") == 0) {
      ++first;
      break;
    }
    if (strcmp(option, "-h") == 0 || strcmp(option, "--help") == 0) {
      return print(usage);
    }
    if (strcmp(option, "--version") == 0) {
      return print("qelt-getkey " QELT_GETKEY_VERSION QELT_GETKEY_BUILD "\n");
    }
    if (strcmp(option, "--module") == 0) {
      if (first + 1 >= argc || argv[first + 1][0] == '\0') {
        return usage_error("'%s' needs a PATH", option);
      }
      ++first;
      options.module = path_argument(first, argv[first]);
    } else if (strcmp(option, "--timeout") == 0) {
      if (first + 1 >= argc || !parse_seconds(argv[first + 1], &options.timeout_ms)) {
        return usage_error("'%s' needs a number of SECONDS, from 0.001 to 86400", option);
      }
      ++first;
      ++timeouts;
    } else if (strcmp(option, "--host") == 0) {
      if (first + 1 >= argc || argv[first + 1][0] == '\0' || program != NULL) {
        return usage_error("'%s' needs one PROGRAM", option);
      }
      ++first;
      program = path_argument(first, argv[first]);
    } else if (strcmp(option, "--check") == 0 || strcmp(option, "--compare") == 0 ||
               strcmp(option, "--list-cases") == 0) {
      const enum mode asked = option[2] == 'l' ? kList : option[4] == 'e' ? kCheck : kCompare;
      if (mode != kGet && mode != asked) {
        return usage_error("'%s' goes with no other of --check, --compare and --list-cases",
                           option);
      }
      mode = asked;
    } else if (strcmp(option, "--stdcall") == 0 || strcmp(option, "--cdecl") == 0) {
#if CONVENTIONS
      options.popped = option[2] == 's' ? 12 : 0;
      ++conventions;
#else
      return usage_error("'%s' is for 32-bit Windows, the one with more than one convention",
                         option);
#endif
    } else if (strcmp(option, "--ordinal") == 0) {
#if defined(_WIN32)
      options.by_ordinal = 1;
#else
      return usage_error("'%s' is for Windows, where the export has an ordinal", option);
#endif
    } else {
      return usage_error("unknown option '%s'", option);
    }
  }
  if (conventions > 1) {
    return usage_error("'%s' takes one convention", "--cdecl/--stdcall");
  }
  if (program != NULL) {
    if (mode != kGet && mode != kCheck) {
      return usage_error("'%s' goes with no other mode but --check", "--host");
    }
    if (options.by_ordinal || conventions || first < argc) {
      return usage_error("'%s' takes PROGRAM, --module and --check, no other", "--host");
    }
    if (timeouts > 0 && mode != kCheck) {
      return usage_error("'%s' goes with --check or --compare", "--timeout");
    }
    return host(program, &options, mode == kCheck);
  }
  if (timeouts > 0 && mode != kCheck && mode != kCompare) {
    return usage_error("'%s' goes with --check or --compare", "--timeout");
  }
  if (mode == kList) {
    if (options.module != NULL || options.by_ordinal || conventions || timeouts || first < argc) {
      return usage_error("'%s' takes nothing else", "--list-cases");
    }
    return list_cases();
  }
  if (mode == kCompare) {
    if (options.module != NULL || options.by_ordinal || conventions) {
      return usage_error("'%s' takes two paths and no option but --timeout", "--compare");
    }
    if (argc - first != 2) {
      return usage_error("'%s' needs two paths: PATH_A PATH_B", "--compare");
    }
    return compare(path_argument(first, argv[first]), path_argument(first + 1, argv[first + 1]),
                   &options);
  }
  if (mode == kCheck) {
    if (options.by_ordinal) {
      return usage_error("'%s' checks both the name and the ordinal", "--check");
    }
    if (argc - first > 0) {
      return usage_error("unexpected argument '%s'", argv[first]);
    }
    return check(options.module, &options);
  }
  if (argc - first > 2) {
    return usage_error("unexpected argument '%s'", argv[first + 2]);
  }
  if (argc - first == 2 && !qelt_parse_size(argv[first + 1], &size)) {
    return usage_error("invalid size '%s'", argv[first + 1]);
  }
  if (argc - first >= 1) {
    key = argv[first];
  }
  return get(&options, key, size);
}
