/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/*
 * qelt-getkey: asks the qelt_conf module for a key the way a host does (load
 * it at run time, resolve the export, call it with a buffer) and prints the
 * value. Use it to see what a deployed module answers.
 *
 * --check runs the module's contract against it, and --compare runs the same
 * cases, and more, on two modules and shows where their answers differ. The
 * module reads the environment as it loads, so each case runs in a fresh
 * process with exactly its environment: this program again, as
 * "qelt-getkey --child MODULE STEP...", whose replies the parent reads.
 */
#if !defined(_WIN32)
#define _GNU_SOURCE /* dlinfo, to name the module that dlopen found */
#endif
#include <qelt_conf.h>

#include "qelt_spawn.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The functions have external linkage, though only this file calls them: a
 * PDB's public symbols name only such functions, and a stack in a crash dump
 * should show each of them by name. */

#if defined(_WIN32)
#include <windows.h>
#define MODULE "qelt_conf.dll"
#define OPTIONS "[--ordinal] "
#define WHERE "beside this program, or where Windows looks, never the current directory"
#else
#include <dlfcn.h>
#include <link.h>
#include <signal.h>
#include <unistd.h>
#define MODULE "libqelt_conf.so.1"
#define OPTIONS ""
#define WHERE "beside this program, or on the library path"
#endif

static const char usage[] =
    "usage: qelt-getkey [--module PATH] " OPTIONS "[KEY [SIZE]]\n"
#if defined(_WIN32) && defined(__i386__)
    "       qelt-getkey --check [--stdcall] [--module PATH]\n"
#else
    "       qelt-getkey --check [--module PATH]\n"
#endif
    "       qelt-getkey --compare PATH_A PATH_B\n"
    "       qelt-getkey --help | --version\n"
    "Loads " MODULE " (" WHERE "),\n"
    "or exactly the file PATH, asks it for KEY (default " QELT_KEY_CHARSETPATH ")\n"
    "with a buffer of SIZE bytes (default 260) and prints the value.\n"
#if defined(_WIN32)
    "--ordinal resolves the function by its ordinal, 100, instead of by name.\n"
#endif
    "--check runs the library's contract against the module, each case in a\n"
    "fresh process, and prints a line for each; --compare runs the same cases\n"
    "and more on two modules and prints where their answers differ.\n"
#if defined(_WIN32) && defined(__i386__)
    "--stdcall has --check expect the stdcall build's convention, not cdecl.\n"
#endif
    "Exit status: 0 value printed, every case held, or no difference;\n"
    "1 no value, a case failed, a difference, no module or output lost;\n"
    "2 bad arguments.\n";

/* Messages on stderr are the last resort: if even they cannot be written
 * there is no one left to tell, so their results are deliberately ignored. */
void complain(const char *format, const char *what) {
  (void)fputs("qelt-getkey: ", stderr);
  (void)fprintf(stderr, format, what);
  (void)fputc('\n', stderr);
}

int usage_error(const char *format, const char *what) {
  complain(format, what);
  (void)fputs("Try 'qelt-getkey --help'.\n", stderr);
  return 2;
}

int output_lost(void) {
  complain("cannot write to standard output: %s", strerror(errno));
  return 1;
}

/* Everything this program prints goes through stdout's buffer, so a full disk
 * or a closed pipe may only show when it is flushed: a value that did not
 * reach its reader is a failure, not a success. */
int finish_output(int status) {
  const int lost = ferror(stdout);
  if (fclose(stdout) != 0 || lost) {
    return output_lost();
  }
  return status;
}

/* Prints a text of our own and ends the program's output. Through fwrite, as
 * the value is: a C runtime that buffers puts for one call only may drop the
 * error of its flush. */
int print(const char *text) {
  const size_t length = strlen(text);
  if (fwrite(text, 1, length, stdout) != length) {
    return output_lost();
  }
  return finish_output(0);
}

/* --- The module ---------------------------------------------------------- */

struct module {
  qelt_GetKeyValue_fn fn;
  char path[4096]; /* the file that was loaded */
#if defined(_WIN32)
  HMODULE handle;
#else
  void *handle;
#endif
};

#if defined(_WIN32)
/* The system's reason for the last error, on one line. */
void complain_windows(const char *what, const char *path) {
  char reason[512] = "";
  const DWORD error = GetLastError();
  char *end;
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, error, 0,
                 reason, sizeof reason, NULL);
  for (end = reason + strlen(reason); end > reason && (end[-1] == '\r' || end[-1] == '\n' ||
                                                       end[-1] == ' ' || end[-1] == '.');) {
    *--end = '\0';
  }
  (void)fprintf(stderr, "qelt-getkey: %s %s: %s (error %lu)\n", what, path,
                reason[0] ? reason : "unknown error", (unsigned long)error);
}

/* Whether dir\MODULE is a file; if so, its path is in `path`. */
int module_in(const char *dir, size_t dir_length, char *path, size_t room) {
  DWORD attributes;
  size_t n = dir_length;
  if (dir_length == 0 || dir_length + sizeof MODULE + 1 > room) {
    return 0;
  }
  memcpy(path, dir, dir_length);
  if (path[n - 1] != '\\' && path[n - 1] != '/') {
    path[n++] = '\\';
  }
  memcpy(path + n, MODULE, sizeof MODULE);
  attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

/* The module by name: beside this program, in the system directories, then
 * in the absolute directories on PATH, in that order, as Windows would look,
 * but never in the current directory, where a planted DLL may wait. Windows
 * offers no way to leave it out that Windows XP has too, so the search is
 * ours. */
int find_module(char *path, size_t room) {
  char dir[MAX_PATH];
  const char *entry;
  DWORD n;
  char *slash = qelt_program_path(dir, sizeof dir) > 0 ? strrchr(dir, '\\') : NULL;
  if (slash != NULL && module_in(dir, (size_t)(slash - dir), path, room)) {
    return 1;
  }
  n = GetSystemDirectoryA(dir, sizeof dir);
  if (n > 0 && n < sizeof dir && module_in(dir, n, path, room)) {
    return 1;
  }
  n = GetWindowsDirectoryA(dir, sizeof dir);
  if (n > 0 && n < sizeof dir && module_in(dir, n, path, room)) {
    return 1;
  }
  for (entry = getenv("PATH"); entry != NULL && *entry != '\0';) {
    const char *end = strchr(entry, ';');
    const size_t length = end ? (size_t)(end - entry) : strlen(entry);
    const int absolute = (length >= 3 && entry[1] == ':' && (entry[2] == '\\' || entry[2] == '/')) ||
                         (length >= 2 && entry[0] == '\\' && entry[1] == '\\');
    if (absolute && module_in(entry, length, path, room)) {
      return 1;
    }
    entry = end ? end + 1 : entry + length;
  }
  return 0;
}

/* With a path, exactly that file; without, the one find_module finds. Either
 * is loaded by its full path, its own imports found beside it. */
int load_module(struct module *module, const char *path, int by_ordinal) {
  const char *name = path ? path : MODULE;
  if (path != NULL) {
    const DWORD n = GetFullPathNameA(path, sizeof module->path, module->path, NULL);
    if (n == 0 || n >= sizeof module->path) {
      complain_windows("cannot find", path);
      return 0;
    }
  } else if (!find_module(module->path, sizeof module->path)) {
    complain("cannot find %s beside this program or where Windows looks for it (the "
             "current directory is not searched)",
             MODULE);
    return 0;
  }
  module->handle = LoadLibraryExA(module->path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module->handle == NULL) {
    complain_windows("cannot load", name);
    return 0;
  }
  if (GetModuleFileNameA(module->handle, module->path, sizeof module->path) == 0) {
    complain_windows("cannot name", name);
    return 0;
  }
  /* Through a generic function pointer, as FARPROC is one. */
  module->fn = (qelt_GetKeyValue_fn)(void (*)(void))GetProcAddress(
      module->handle,
      by_ordinal ? MAKEINTRESOURCEA(QELT_GETKEYVALUE_ORDINAL) : "qelt_GetKeyValue");
  if (module->fn == NULL) {
    complain_windows(by_ordinal ? "no ordinal 100 in" : "no qelt_GetKeyValue in",
                     module->path);
    return 0;
  }
  return 1;
}

void unload_module(struct module *module) { FreeLibrary(module->handle); }
#else
/* With a path, exactly that file: a bare name is made a path, or dlopen
 * would search for it. Without one, the module beside this program, or else
 * by name, through the RUNPATH (the library directory once installed) and
 * the library path, never the current directory. */
int load_module(struct module *module, const char *path, int by_ordinal) {
  const struct link_map *map = NULL;
  char name[4096];
  (void)by_ordinal;
  if (path != NULL) {
    if (strlen(path) + 3 > sizeof name) {
      complain("the path is too long: %s", path);
      return 0;
    }
    (void)snprintf(name, sizeof name, "%s%s", strchr(path, '/') ? "" : "./", path);
  } else {
    char *slash = qelt_program_path(name, sizeof name - sizeof MODULE) > 0 ? strrchr(name, '/')
                                                                         : NULL;
    if (slash != NULL) {
      memcpy(slash + 1, MODULE, sizeof MODULE);
    }
    if (slash == NULL || access(name, F_OK) != 0) {
      (void)snprintf(name, sizeof name, "%s", MODULE);
    }
  }
  module->handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (module->handle == NULL) {
    complain("cannot load %s", dlerror());
    return 0;
  }
  if (dlinfo(module->handle, RTLD_DI_LINKMAP, &map) != 0 || map == NULL ||
      strlen(map->l_name) >= sizeof module->path ||
      realpath(map->l_name, module->path) == NULL) {
    complain("cannot name the module loaded as %s", name);
    return 0;
  }
  /* The cast through void ** is how POSIX turns dlsym's result into a
   * function pointer without a pedantic warning. */
  *(void **)&module->fn = dlsym(module->handle, "qelt_GetKeyValue");
  if (module->fn == NULL) {
    (void)fprintf(stderr, "qelt-getkey: no qelt_GetKeyValue in %s\n", module->path);
    return 0;
  }
  return 1;
}

void unload_module(struct module *module) { dlclose(module->handle); }
#endif

/* One call, and how many bytes of arguments the callee popped: 0 for the
 * cdecl it must be, 12 for stdcall. On 32-bit Windows the call is made with
 * the stack pointer saved and restored around it, so that a callee of either
 * convention returns here with the stack as it was. */
qelt_int32_t call_module(qelt_GetKeyValue_fn fn, const char *key, char *buffer,
                         qelt_int32_t size, long *popped) {
#if defined(_WIN32) && defined(__i386__)
  qelt_int32_t result;
  unsigned long before;
  unsigned long after;
  const char *key_in = key;
  char *buffer_in = buffer;
  __asm__ volatile("movl %%esp, %%esi\n\t"
                   "pushl %%ebx\n\t"
                   "pushl %%ecx\n\t"
                   "pushl %%edx\n\t"
                   "call *%%edi\n\t"
                   "movl %%esp, %%ecx\n\t"
                   "movl %%esi, %%esp"
                   : "=a"(result), "=c"(after), "+d"(key_in), "=S"(before)
                   : "D"(fn), "b"(size), "1"(buffer_in)
                   : "memory", "cc");
  *popped = (long)(after - (before - 12));
  return result;
#else
  *popped = 0;
  return fn(key, buffer, size);
#endif
}

/* --- A case's child process ---------------------------------------------- */

enum { kGuard = 16, kFill = 0xEE };

/* "get KEY SIZE": prints "get RESULT POPPED GUARD HEX", GUARD 1 when the
 * bytes after the buffer are as they were, HEX the buffer's bytes. */
int child_get(qelt_GetKeyValue_fn fn, const char *key, qelt_int32_t size) {
  static const char digits[] = "0123456789abcdef";
  const size_t bytes = size > 0 ? (size_t)size : 0;
  unsigned char *buffer = (unsigned char *)malloc(bytes + kGuard);
  long popped;
  qelt_int32_t result;
  size_t i;
  int guard = 1;
  if (buffer == NULL) {
    return 0;
  }
  memset(buffer, kFill, bytes + kGuard);
  result = call_module(fn, key, (char *)buffer, size, &popped);
  for (i = bytes; i < bytes + kGuard; ++i) {
    guard = guard && buffer[i] == kFill;
  }
  (void)printf("get %ld %ld %d ", (long)result, popped, guard);
  for (i = 0; i < bytes; ++i) {
    (void)putchar(digits[buffer[i] >> 4]);
    (void)putchar(digits[buffer[i] & 15]);
  }
  (void)putchar('\n');
  free(buffer);
  return 1;
}

int parse_size(const char *text, qelt_int32_t *size) {
  char *end;
  long value;
  errno = 0;
  value = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < INT32_MIN ||
      value > INT32_MAX) {
    return 0;
  }
  *size = (qelt_int32_t)value;
  return 1;
}

#if defined(_WIN32)
/* What the loaded image says of its exports: whether the name and ordinal
 * 100 give one function, and the export table's ordinal base and size. */
void child_exports(const struct module *module) {
  const unsigned char *base = (const unsigned char *)module->handle;
  const IMAGE_NT_HEADERS *nt =
      (const IMAGE_NT_HEADERS *)(base + ((const IMAGE_DOS_HEADER *)base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY *directory =
      &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  const FARPROC by_name = GetProcAddress(module->handle, "qelt_GetKeyValue");
  const FARPROC by_ordinal =
      GetProcAddress(module->handle, MAKEINTRESOURCEA(QELT_GETKEYVALUE_ORDINAL));
  unsigned long ordinal_base = 0;
  unsigned long entries = 0;
  if (directory->Size != 0) {
    const IMAGE_EXPORT_DIRECTORY *exports =
        (const IMAGE_EXPORT_DIRECTORY *)(base + directory->VirtualAddress);
    ordinal_base = exports->Base;
    entries = exports->NumberOfFunctions;
  }
  (void)printf("exports %d %lu %lu\n", by_ordinal != NULL && by_ordinal == by_name,
               ordinal_base, entries);
}
#endif

void set_variable(const char *name, const char *value) {
#if defined(_WIN32)
  SetEnvironmentVariableA(name, value);
#else
  (void)setenv(name, value, 1);
#endif
}

/* --child MODULE [N ENTRY...] STEP...: loads MODULE and runs the steps, a
 * line each (on Linux the N entries of the case's environment come first):
 *   get KEY SIZE           one call (see child_get)
 *   sweep KEY FROM TO      a get for each size from FROM to TO
 *   set NAME VALUE         changes the environment; prints "set"
 *   reload                 unloads the module and loads it again; "reloaded"
 * On Windows it first prints "exports SAME BASE ENTRIES". Exits 3 when a
 * step is malformed or the module cannot be loaded. */
int child(int argc, char **argv) {
  struct module module;
  int i = 1;
#if !defined(_WIN32)
  /* The case's environment again, in its order, made the process's before
   * the module loads: an emulator may hand it over in another order
   * (qemu-user reverses it), and the order decides which entry is first. */
  qelt_int32_t count = 0;
  if (argc < 2 || !parse_size(argv[1], &count) || count < 0 || count > argc - 2 ||
      clearenv() != 0) {
    return 3;
  }
  for (i = 2; i < 2 + count; ++i) {
    if (putenv(argv[i]) != 0) { /* argv lives as long as the process */
      return 3;
    }
  }
#endif
  if (argc < 1 || !load_module(&module, argv[0], 0)) {
    return 3;
  }
#if defined(_WIN32)
  child_exports(&module);
#endif
  while (i < argc) {
    const char *op = argv[i];
    const int left = argc - i - 1;
    qelt_int32_t from;
    qelt_int32_t to;
    if (strcmp(op, "get") == 0 && left >= 2 && parse_size(argv[i + 2], &from)) {
      if (!child_get(module.fn, argv[i + 1], from)) {
        return 3;
      }
      i += 3;
    } else if (strcmp(op, "sweep") == 0 && left >= 3 && parse_size(argv[i + 2], &from) &&
               parse_size(argv[i + 3], &to)) {
      for (; from <= to; ++from) {
        if (!child_get(module.fn, argv[i + 1], from)) {
          return 3;
        }
      }
      i += 4;
    } else if (strcmp(op, "set") == 0 && left >= 2) {
      set_variable(argv[i + 1], argv[i + 2]);
      (void)puts("set");
      i += 3;
    } else if (strcmp(op, "reload") == 0) {
      unload_module(&module);
      if (!load_module(&module, module.path, 0)) {
        return 3;
      }
      (void)puts("reloaded");
      i += 1;
    } else {
      complain("bad step for --child: %s", op);
      return 3;
    }
  }
  return fflush(stdout) == 0 ? 0 : 3;
}

/* --- The cases ----------------------------------------------------------- */

/* The bytes of arguments that the export must pop: 0 for cdecl, or 12 for the
 * stdcall build when --stdcall asks for it. */
static long expected_popped = 0;

enum { kMaxSteps = 5, kMaxEntries = 4 };

/* A step of a case: the child's words for it and, for a "get", the value
 * that the contract gives, or REFUSED where it gives 0 and the buffer
 * untouched. */
struct step {
  const char *words[5];
  const char *expect;
};

struct contract_case {
  const char *what;
  const char *environment[kMaxEntries + 1];
  struct step steps[kMaxSteps];
  int compare_only; /* a row where the contract leaves room: --compare only */
};

#define REFUSED NULL
#define GET(size, expect) {{"get", QELT_KEY_CHARSETPATH, size}, expect}
#define GET_KEY(key, size) {{"get", key, size}, REFUSED}
#define SWEEP(to) {{"sweep", QELT_KEY_CHARSETPATH, "1", to}, REFUSED}

static const struct contract_case cases[] = {
    {"the default, the variable absent", {0}, {GET("16", "base2\\")}, 0},
    {"a value", {"QELT_TBLPATH=C:\\qelt\\tables\\"}, {GET("260", "C:\\qelt\\tables\\")}, 0},
    {"an empty value: all bytes NUL", {"QELT_TBLPATH="}, {GET("8", "")}, 0},
    {"a value of size - 1 bytes", {"QELT_TBLPATH=/tables/"}, {GET("9", "/tables/")}, 0},
    {"the exact fit is refused", {"QELT_TBLPATH=/tables/"}, {GET("8", REFUSED)}, 0},
    {"a longer value is refused", {"QELT_TBLPATH=/tables/"}, {GET("5", REFUSED)}, 0},
    {"size 0 is refused", {0}, {GET("0", REFUSED)}, 0},
    {"size -1 is refused", {0}, {GET("-1", REFUSED)}, 0},
    {"the key in another letter case", {0}, {GET_KEY("charsetpath", "16")}, 0},
    {"the key with a trailing space", {0}, {GET_KEY("Charsetpath ", "16")}, 0},
    {"a prefix of the key", {0}, {GET_KEY("Charset", "16")}, 0},
    {"the empty key", {0}, {GET_KEY("", "16")}, 0},
    {"the variable's name in lower case", {"qelt_tblpath=/lower/"}, {GET("16", "/lower/")}, 0},
    {"the variable's name in mixed case", {"Qelt_TblPath=/mixed/"}, {GET("16", "/mixed/")}, 0},
    {"the first of two matching entries",
     {"qelt_TBLPATH=/first/", "QELT_TBLPATH=/second/"},
     {GET("16", "/first/")},
     0},
    {"near names are other variables",
     {"QELT_TBLPATHS=/a/", "QELT_TBLPAT=/b/", "QELT_TBLPATX=/c/", "XELT_TBLPATH=/d/"},
     {GET("16", "base2\\")},
     0},
    {"a change after load changes nothing",
     {"QELT_TBLPATH=/at/load/"},
     {GET("32", "/at/load/"), {{"set", "QELT_TBLPATH", "/later/"}, NULL}, GET("32", "/at/load/")},
     0},
    {"a fresh load sees the new value",
     {"QELT_TBLPATH=/at/load/"},
     {{{"set", "QELT_TBLPATH", "/later/"}, NULL}, {{"reload"}, NULL}, GET("32", "/later/")},
     0},
    {"every size from 1 to 300, the default", {0}, {SWEEP("300")}, 1},
    {"every size from 1 to 300, a value", {"QELT_TBLPATH=/opt/qelt/tables/"}, {SWEEP("300")}, 1},
    {"a value with bytes outside ASCII",
     {"QELT_TBLPATH=/t\xe4" "bles/\xe9t\xe9/\xff"},
     {SWEEP("20")},
     1},
};

/* What one "get" answered. */
struct reply {
  long result;
  long popped;
  int guard;
  unsigned char bytes[512];
  size_t length;
};

/* A case's run: what the child printed, line by line. */
struct run {
  char *text;
  char *lines[400];
  size_t count;
  int status;
};

/* The words that start this program, under an emulator when
 * QELT_GETKEY_EMULATOR names one (as qemu-user runs a program built for
 * another machine). */
int self_command(const char **words, char *storage, size_t room, size_t *count) {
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

/* Runs `c` in a fresh process on the module at `path`. */
int run_case(const struct contract_case *c, const char *path, struct run *run) {
  const char *argv[64];
  static char storage[8192];
  size_t n;
  size_t length;
  int s;
  char *line;
  if (!self_command(argv, storage, sizeof storage, &n)) {
    complain("cannot name this program to start it again%s", "");
    return 0;
  }
  argv[n++] = "--child";
  argv[n++] = path;
#if !defined(_WIN32)
  {
    static char count[8];
    size_t e;
    for (e = 0; e < kMaxEntries && c->environment[e] != NULL; ++e) {
    }
    (void)snprintf(count, sizeof count, "%lu", (unsigned long)e);
    argv[n++] = count;
    for (e = 0; e < kMaxEntries && c->environment[e] != NULL; ++e) {
      argv[n++] = c->environment[e];
    }
  }
#endif
  for (s = 0; s < kMaxSteps && c->steps[s].words[0] != NULL; ++s) {
    const char *const *word;
    for (word = c->steps[s].words; *word != NULL; ++word) {
      argv[n++] = *word;
    }
  }
  argv[n] = NULL;
  if (qelt_spawn(argv, c->environment, &run->text, &length, &run->status) != 0) {
    complain("cannot start a case in a process of its own: %s", argv[0]);
    return 0;
  }
  run->count = 0;
  for (line = strtok(run->text, "\r\n"); line != NULL && run->count < 400;
       line = strtok(NULL, "\r\n")) {
    run->lines[run->count++] = line;
  }
  return 1;
}

/* The next number in `*text`, which is moved past it and its blank; 0 when
 * there is none. */
int next_number(const char **text, long *value) {
  char *end;
  errno = 0;
  *value = strtol(*text, &end, 10);
  if (errno != 0 || end == *text || (*end != ' ' && *end != '\0')) {
    return 0;
  }
  *text = *end == ' ' ? end + 1 : end;
  return 1;
}

int hex_digit(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

/* A child's "get RESULT POPPED GUARD HEX" line. */
int parse_reply(const char *line, struct reply *reply) {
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
  return 1;
}

/* `text`, quoted, with what is not printable ASCII as \xNN; at most `limit`
 * bytes of it, then "...". */
void print_quoted(const unsigned char *text, size_t length, size_t limit) {
  size_t i;
  (void)putchar('"');
  for (i = 0; i < length && i < limit; ++i) {
    if (text[i] == '"' || text[i] == '\\') {
      (void)printf("\\%c", text[i]);
    } else if (text[i] >= 0x20 && text[i] < 0x7f) {
      (void)putchar(text[i]);
    } else {
      (void)printf("\\x%02x", text[i]);
    }
  }
  (void)fputs(length > limit ? "\"..." : "\"", stdout);
}

/* How a reply reads: 6, "base2\\" and NULs; 0, untouched; or, where the
 * rest is not all NUL, the bytes from the first that is not. */
void describe(const struct reply *reply) {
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
    print_quoted(reply->bytes, value, 64);
    for (i = value; i < reply->length && reply->bytes[i] == '\0'; ++i) {
    }
    if (i < reply->length) {
      (void)printf(", then bytes %lu to %lu: ", (unsigned long)i,
                   (unsigned long)reply->length - 1);
      print_quoted(reply->bytes + i, reply->length - i, 16);
    } else if (value < reply->length) {
      (void)fputs(" and NULs", stdout);
    }
    if (!reply->guard) {
      (void)fputs(", and bytes past the buffer written", stdout);
    }
  }
  if (reply->popped != expected_popped) {
    (void)printf(", the export popped %ld bytes", reply->popped);
  }
}

/* Whether `reply` is what the contract gives for `expect`. */
int holds(const struct reply *reply, const char *expect, qelt_int32_t size) {
  const size_t bytes = size > 0 ? (size_t)size : 0;
  size_t i;
  if (!reply->guard || reply->popped != expected_popped || reply->length != bytes) {
    return 0;
  }
  if (expect == REFUSED) {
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

void print_environment(const struct contract_case *c) {
  int e;
  (void)fputs(" [", stdout);
  for (e = 0; e < kMaxEntries && c->environment[e] != NULL; ++e) {
    (void)fputs(e ? " " : "", stdout);
    print_quoted((const unsigned char *)c->environment[e], strlen(c->environment[e]), 64);
  }
  (void)fputs(e ? "]" : "no variables]", stdout);
}

/* Runs one case and prints its line; returns whether it held, or -1 when it
 * could not be run. */
int check_case(const struct contract_case *c, const char *path) {
  struct run run;
  size_t line = 0;
  int s;
  int held = 1;
  if (!run_case(c, path, &run)) {
    return -1;
  }
#if defined(_WIN32)
  ++line; /* the exports line, which checks of its own read */
#endif
  for (s = 0; s < kMaxSteps && c->steps[s].words[0] != NULL && held; ++s) {
    const struct step *step = &c->steps[s];
    const char *key = step->words[1];
    struct reply reply;
    qelt_int32_t size = 0;
    if (strcmp(step->words[0], "get") != 0) {
      ++line;
      continue;
    }
    (void)parse_size(step->words[2], &size);
    if (run.status != 0 || line >= run.count || !parse_reply(run.lines[line++], &reply)) {
      (void)printf("FAIL  %s", c->what);
      print_environment(c);
      (void)printf(": the case's process failed (status %d)\n", run.status);
      free(run.text);
      return 0;
    }
    held = holds(&reply, step->expect, size);
    if (!held || s + 1 == kMaxSteps || c->steps[s + 1].words[0] == NULL) {
      struct reply want = {0, 0, 1, {0}, 0};
      const size_t bytes = size > 0 ? (size_t)size : 0;
      size_t i;
      want.length = bytes < sizeof want.bytes ? bytes : sizeof want.bytes;
      for (i = 0; i < want.length; ++i) {
        want.bytes[i] = step->expect == REFUSED ? kFill
                        : i < strlen(step->expect) ? (unsigned char)step->expect[i]
                                                   : 0;
      }
      want.result = step->expect == REFUSED ? 0 : (long)strlen(step->expect);
      (void)printf("%s  %s", held ? "ok  " : "FAIL", c->what);
      print_environment(c);
      (void)fputs(": ", stdout);
      print_quoted((const unsigned char *)key, strlen(key), 64);
      (void)printf(" %s", step->words[2]);
      if (held) {
        (void)fputs(" -> ", stdout);
        describe(&reply);
      } else {
        (void)fputs(": expected ", stdout);
        describe(&want);
        (void)fputs("; got ", stdout);
        describe(&reply);
      }
      (void)putchar('\n');
    }
  }
  free(run.text);
  return held;
}

/* What a module is, beyond its answers: on Windows, whether its name and
 * ordinal 100 give one function, its export table's ordinal base and size,
 * and how many bytes of arguments its export pops (0 for cdecl, 12 for
 * stdcall: measured on 32-bit only). */
struct facts {
  int one_function;
  unsigned long ordinal_base;
  unsigned long entries;
  long popped;
};

#if defined(_WIN32)
int read_facts(const char *path, struct facts *facts) {
  static const struct contract_case probe = {"", {0}, {GET("16", REFUSED)}, 0};
  struct run run;
  struct reply reply;
  int ok;
  if (!run_case(&probe, path, &run)) {
    return 0;
  }
  {
    const char *p = run.lines[0] + 8;
    long one_function = 0;
    long base = 0;
    long entries = 0;
    ok = run.count >= 2 && strncmp(run.lines[0], "exports ", 8) == 0 &&
         next_number(&p, &one_function) && next_number(&p, &base) &&
         next_number(&p, &entries) && parse_reply(run.lines[1], &reply);
    facts->one_function = one_function == 1;
    facts->ordinal_base = (unsigned long)base;
    facts->entries = (unsigned long)entries;
  }
  if (!ok) {
    complain("cannot read the exports of %s", path);
  }
  facts->popped = ok ? reply.popped : 0;
  free(run.text);
  return ok;
}

const char *convention(long popped) {
  return popped == 0 ? "cdecl" : popped == 12 ? "stdcall" : "neither cdecl nor stdcall";
}

/* Prints the lines of the checks that only a Windows module has; returns
 * how many failed, adding to *held those that held. */
int check_facts(const struct facts *f, int *held) {
  const int table = f->ordinal_base == 100 && f->entries == 1;
  int failed = 0;
  (void)printf("%s  the export by name and by ordinal 100 is one function\n",
               f->one_function ? "ok  " : "FAIL");
  (void)printf("%s  the export table: ordinal base %lu, %lu %s (100 and 1 expected)\n",
               table ? "ok  " : "FAIL", f->ordinal_base, f->entries,
               f->entries == 1 ? "entry" : "entries");
  failed += !f->one_function + !table;
#if defined(__i386__)
  (void)printf("%s  the calling convention: the export pops %ld bytes of arguments, %s "
               "(%s expected)\n",
               f->popped == expected_popped ? "ok  " : "FAIL", f->popped, convention(f->popped),
               convention(expected_popped));
  failed += f->popped != expected_popped;
  *held += 3 - failed;
#else
  *held += 2 - failed;
#endif
  return failed;
}

/* Prints where two modules' facts differ, the convention first; returns how
 * many differences. */
int compare_facts(const struct facts *a, const struct facts *b) {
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
#endif

/* --check [--module PATH] */
int check(const char *path) {
  struct module module;
  size_t i;
  int held = 0;
  int failed = 0;
  if (!load_module(&module, path, 0)) {
    return 1;
  }
  (void)printf("checking %s\n", module.path);
#if defined(_WIN32)
  {
    struct facts facts;
    if (!read_facts(module.path, &facts)) {
      return 1;
    }
    failed += check_facts(&facts, &held);
  }
#endif
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    int result;
    if (cases[i].compare_only) {
      continue;
    }
    result = check_case(&cases[i], module.path);
    if (result < 0) {
      return 1;
    }
    held += result;
    failed += !result;
  }
  if (failed == 0) {
    (void)printf("every case holds: %d of %d\n", held, held);
  } else {
    (void)printf("%d %s failed, %d held\n", failed, failed == 1 ? "case" : "cases", held);
  }
  return finish_output(failed == 0 ? 0 : 1);
}

/* --compare PATH_A PATH_B: each case on both, and what differs. */
int compare(const char *path_a, const char *path_b) {
  struct module a;
  struct module b;
  size_t i;
  size_t first_line = 0;
  int differences = 0;
  if (!load_module(&a, path_a, 0) || !load_module(&b, path_b, 0)) {
    return 1;
  }
  (void)printf("comparing A %s\n      and B %s\n", a.path, b.path);
#if defined(_WIN32)
  {
    struct facts facts_a;
    struct facts facts_b;
    if (!read_facts(a.path, &facts_a) || !read_facts(b.path, &facts_b)) {
      return 1;
    }
    differences += compare_facts(&facts_a, &facts_b);
  }
  first_line = 1; /* each run's exports line, compared above */
#endif
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    struct run run_a;
    struct run run_b;
    size_t line;
    int differs = 0;
    if (!run_case(&cases[i], a.path, &run_a)) {
      return 1;
    }
    if (!run_case(&cases[i], b.path, &run_b)) {
      free(run_a.text);
      return 1;
    }
    for (line = first_line; line < run_a.count || line < run_b.count; ++line) {
      const char *la = line < run_a.count ? run_a.lines[line] : "";
      const char *lb = line < run_b.count ? run_b.lines[line] : "";
      struct reply ra;
      struct reply rb;
      if (strcmp(la, lb) == 0) {
        continue;
      }
      if (differs++ > 0) {
        continue; /* counted below: the first difference says what it is */
      }
      (void)printf("differs  %s", cases[i].what);
      print_environment(&cases[i]);
      if (parse_reply(la, &ra) && parse_reply(lb, &rb)) {
        (void)printf(", size %ld: A ", (long)ra.length);
        describe(&ra);
        (void)fputs("; B ", stdout);
        describe(&rb);
        (void)putchar('\n');
      } else {
        (void)printf(": A printed \"%s\"; B printed \"%s\"\n", la, lb);
      }
    }
    if (differs > 1) {
      (void)printf("differs  %s: and %d more of its calls\n", cases[i].what, differs - 1);
    }
    if (run_a.status != run_b.status) {
      ++differs;
      (void)printf("differs  %s: A's process exited %d, B's %d\n", cases[i].what,
                   run_a.status, run_b.status);
    }
    differences += differs;
    free(run_a.text);
    free(run_b.text);
  }
  if (differences == 0) {
    (void)printf("no difference\n");
  } else {
    (void)printf("%d %s\n", differences, differences == 1 ? "difference" : "differences");
  }
  return finish_output(differences == 0 ? 0 : 1);
}

/* --- Asking for a key ---------------------------------------------------- */

int get(const char *path, int by_ordinal, const char *key, qelt_int32_t size) {
  struct module module;
  char *buffer;
  qelt_int32_t length;
  int found;
  if (!load_module(&module, path, by_ordinal)) {
    return 1;
  }
  /* A size of 0 or less still gets a real buffer: the module is called with
   * exactly what was asked for, and must not touch it. */
  buffer = (char *)malloc(size > 0 ? (size_t)size : 1);
  if (buffer == NULL) {
    (void)fprintf(stderr, "qelt-getkey: cannot allocate %ld bytes\n", (long)size);
    return 1;
  }
  buffer[0] = '\x7f';
  length = module.fn(key, buffer, size);
  /* 0 with a NUL written is an empty value, not a refusal: a refusal leaves
   * the buffer untouched. */
  found = length > 0 || (size > 0 && buffer[0] == '\0');
  if (found) {
    if (fwrite(buffer, 1, (size_t)length, stdout) != (size_t)length ||
        putchar('\n') == EOF) {
      const int status = output_lost(); /* before free can touch errno */
      free(buffer);
      return status;
    }
  } else {
    (void)fprintf(stderr,
                  "qelt-getkey: no value for \"%s\": the key is unknown, or its "
                  "value does not fit in %ld bytes with its terminating NUL\n",
                  key, (long)size);
  }
  free(buffer);
  return finish_output(found ? 0 : 1);
}

int main(int argc, char **argv) {
  const char *key = QELT_KEY_CHARSETPATH;
  const char *path = NULL;
  qelt_int32_t size = 260;
  int by_ordinal = 0;
  int checking = 0;
  int comparing = 0;
  int one_module_options = 0; /* --module, --ordinal, --stdcall: not for --compare */
  int first = 1;

#if !defined(_WIN32)
  /* A reader that went away is reported like any other lost output. */
  (void)signal(SIGPIPE, SIG_IGN);
#endif
  if (argc > 1 && strcmp(argv[1], "--child") == 0) {
    return child(argc - 2, argv + 2);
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
      return print("qelt-getkey " QELT_GETKEY_VERSION "\n");
    }
    if (strcmp(option, "--module") == 0) {
      if (first + 1 >= argc) {
        return usage_error("'%s' needs a PATH", option);
      }
      path = argv[++first];
      ++one_module_options;
      continue;
    }
    if (strcmp(option, "--check") == 0) {
      checking = 1;
      continue;
    }
    if (strcmp(option, "--compare") == 0) {
      comparing = 1;
      continue;
    }
    if (strcmp(option, "--stdcall") == 0) {
#if defined(_WIN32) && defined(__i386__)
      expected_popped = 12;
      ++one_module_options;
      continue;
#else
      return usage_error("'%s' is for 32-bit Windows, the one with more than one convention",
                         option);
#endif
    }
    if (strcmp(option, "--ordinal") == 0) {
#if defined(_WIN32)
      by_ordinal = 1;
      ++one_module_options;
      continue;
#else
      return usage_error("'%s' is for Windows, where the export has an ordinal", option);
#endif
    }
    return usage_error("unknown option '%s'", option);
  }
  if (comparing) {
    if (checking || one_module_options > 0) {
      return usage_error("'%s' takes two paths and no other option", "--compare");
    }
    if (argc - first != 2) {
      return usage_error("'%s' needs two paths: PATH_A PATH_B", "--compare");
    }
    return compare(argv[first], argv[first + 1]);
  }
  if (expected_popped != 0 && !checking) {
    return usage_error("'%s' goes with --check", "--stdcall");
  }
  if (checking) {
    if (by_ordinal) {
      return usage_error("'%s' checks both the name and the ordinal", "--check");
    }
    if (argc - first > 0) {
      return usage_error("unexpected argument '%s'", argv[first]);
    }
    return check(path);
  }
  if (argc - first > 2) {
    return usage_error("unexpected argument '%s'", argv[first + 2]);
  }
  if (argc - first == 2 && !parse_size(argv[first + 1], &size)) {
    return usage_error("invalid size '%s'", argv[first + 1]);
  }
  if (argc - first >= 1) {
    key = argv[first];
  }
  return get(path, by_ordinal, key, size);
}
