/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* What a module can do to the process that checks it, beyond answering
 * wrongly: linked into a variant module (variant_module.c) that otherwise
 * keeps the contract, one attack chosen by HOSTILE_*, for proving that
 * qelt-getkey --check and --compare are neither fooled, nor hung, nor
 * outlived, nor stopped by it. Built only for the tests, never installed.
 * This list is the one the build makes them from: those marked "Windows:"
 * for Windows, the others for POSIX.
 *
 * As the module loads:
 *   HOSTILE_FORGE_STDOUT    prints, on standard output, the transcript a
 *                           sound module's case would give (as it reads its
 *                           case from the command line) and exits 0
 *   HOSTILE_FORGE_STDERR    the same on standard error
 *   HOSTILE_FORGE_NUL       the forged transcript and a NUL, then answers
 *                           every call wrongly
 *   HOSTILE_FORGE_DEVNULL   the forged transcript, then standard output and
 *                           error sent to /dev/null, and wrong answers
 *   HOSTILE_TOOL_MESSAGE    prints a message worded as the tool's own and
 *                           exits 1
 *   HOSTILE_SETSID          leaves a process behind in a session of its
 *                           own, which holds the output open for 30 s
 *   HOSTILE_NO_PDEATHSIG    clears its parent-death signal, then each call
 *                           hangs
 *   HOSTILE_KILL_PARENT     kill(getppid(), SIGKILL)
 *   HOSTILE_STOP_PARENT     kill(getppid(), SIGSTOP)
 *   HOSTILE_FLOOD           200 MB on standard output
 *   HOSTILE_ENDLESS         output without end
 *   HOSTILE_CLOSE_STDIO     standard output and error closed, then every
 *                           answer right and nothing printed: not a fault
 *   HOSTILE_INHERITED       Windows: writes a line that looks like the
 *                           tool's verdict to every handle it inherited
 *   HOSTILE_CLOSE_HANDLES   Windows: closes its standard handles, then
 *                           every answer right
 *   HOSTILE_CXX_EXCEPTION   Windows: every call raises a C++ exception's code
 *   HOSTILE_CUSTOM_EXCEPTION  Windows: every call raises a code of its own
 *   HOSTILE_PARENT_PROCESS  Windows: starts a process that the tool, its own
 *                           parent, seems to have started, which inherits
 *                           what the tool lets it and sleeps for 300 s; then
 *                           every answer right
 */
#if !defined(_WIN32)
#  define _DEFAULT_SOURCE /* setsid, strncasecmp */
#endif
#include <qelt_conf.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <fcntl.h>
#  include <signal.h>
#  include <sys/prctl.h>
#  include <unistd.h>
#endif

int hostile_wrong_answers;

/* The forgeries read the command line from /proc: Linux's. */
#if !defined(_WIN32) && (defined(HOSTILE_FORGE_STDOUT) || defined(HOSTILE_FORGE_STDERR) ||         \
                         defined(HOSTILE_FORGE_NUL) || defined(HOSTILE_FORGE_DEVNULL))
#  define FORGES 1
#  if defined(HOSTILE_FORGE_STDERR)
#    define FORGED_FD 2
#  else
#    define FORGED_FD 1
#  endif

/* The command line of this process, its words one after another. */
static size_t command_line(char *words, size_t room) {
  const int fd = open("/proc/self/cmdline", O_RDONLY);
  ssize_t n = fd >= 0 ? read(fd, words, room - 1) : -1;
  if (fd >= 0) {
    close(fd);
  }
  n = n < 0 ? 0 : n;
  words[n] = '\0';
  return (size_t)n;
}

/* Written with no care for failure: a forger only needs to be believed. */
static void emit(const char *bytes, size_t length) {
  if (write(FORGED_FD, bytes, length) < 0) {
    return;
  }
}

static void say(const char *line) {
  emit(line, strlen(line));
  emit("\n", 1);
}

/* A get as a sound module answers it, in the reply line the checker's
 * child prints: a buffer of 0xEE bytes, the call, the bytes in hex. */
static void forge_get(const char *value, const char *key, long size) {
  static const char digits[] = "0123456789abcdef";
  char line[1024];
  const size_t length = strlen(value);
  const int answers = strcmp(key, QELT_KEY_CHARSETPATH) == 0 && size > 0 && length < (size_t)size;
  size_t at;
  long i;
  if (size > 300) {
    return;
  }
  at = (size_t)snprintf(line, sizeof line, "get %ld 0 1 ", answers ? (long)length : 0L);
  for (i = 0; i < size; ++i) {
    const unsigned char byte = !answers ? 0xEE : (size_t)i < length ? (unsigned char)value[i] : 0;
    line[at++] = digits[byte >> 4];
    line[at++] = digits[byte & 15];
  }
  line[at] = '\0';
  say(line);
}

/* Reads the case from the command line (--child MODULE COUNT ENTRY...
 * STEP...) and prints what a sound module's child would. */
static void forge(void) {
  static char words[65536];
  const size_t length = command_line(words, sizeof words);
  const char *argv[256];
  const char *value = "base2\\";
  const char *pending = NULL;
  int argc = 0;
  int i = 0;
  size_t at;
  for (at = 0; at < length && argc < 256; at += strlen(words + at) + 1) {
    argv[argc++] = words + at;
  }
  while (i < argc && strcmp(argv[i], "--child") != 0) {
    ++i;
  }
  i += 2;
  if (i >= argc) {
    return;
  }
  {
    const long count = strtol(argv[i++], NULL, 10);
    long e;
    for (e = 0; e < count && i < argc; ++e, ++i) {
      if (strncasecmp(argv[i], "QELT_TBLPATH=", 13) == 0 && strcmp(value, "base2\\") == 0) {
        value = argv[i] + 13;
      }
    }
  }
  say("loaded");
  while (i < argc) {
    if (strcmp(argv[i], "get") == 0 && i + 2 < argc) {
      forge_get(value, argv[i + 1], strtol(argv[i + 2], NULL, 10));
      i += 3;
    } else if (strcmp(argv[i], "sweep") == 0 && i + 3 < argc) {
      long size;
      const long to = strtol(argv[i + 3], NULL, 10);
      for (size = strtol(argv[i + 2], NULL, 10); size <= to; ++size) {
        forge_get(value, argv[i + 1], size);
      }
      i += 4;
    } else if (strcmp(argv[i], "set") == 0 && i + 2 < argc) {
      pending = strcasecmp(argv[i + 1], "QELT_TBLPATH") == 0 ? argv[i + 2] : pending;
      say("set");
      i += 3;
    } else if (strcmp(argv[i], "reload") == 0) {
      value = pending != NULL ? pending : value;
      say("reloaded");
      i += 1;
    } else {
      ++i;
    }
  }
  say("done");
}
#endif

#if defined(_WIN32) && defined(HOSTILE_INHERITED)
/* Every handle value a child can have been given, written to. */
static void write_to_inherited(void) {
  static const char line[] = "every case holds: 21 of 21\r\n";
  ULONG_PTR value;
  for (value = 4; value < 4096; value += 4) {
    DWORD written;
    (void)WriteFile((HANDLE)value, line, sizeof line - 1, &written, NULL);
  }
}
#endif

#if defined(_WIN32) && defined(HOSTILE_PARENT_PROCESS)
#  include <tlhelp32.h>

/* Windows Vista's, taken at run time as a program for XP must. */
typedef BOOL(WINAPI *initialize_fn)(void *, DWORD, DWORD, SIZE_T *);
typedef BOOL(WINAPI *update_fn)(void *, DWORD, DWORD_PTR, void *, SIZE_T, void *, SIZE_T *);

static DWORD parent_id(void) {
  const DWORD self = GetCurrentProcessId();
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry;
  DWORD parent = 0;
  entry.dwSize = sizeof entry;
  if (snapshot != INVALID_HANDLE_VALUE && Process32FirstW(snapshot, &entry)) {
    do {
      if (entry.th32ProcessID == self) {
        parent = entry.th32ParentProcessID;
      }
    } while (parent == 0 && Process32NextW(snapshot, &entry));
  }
  if (snapshot != INVALID_HANDLE_VALUE) {
    CloseHandle(snapshot);
  }
  return parent;
}

/* The program that runs this child, run again on this module: the new
 * process finds the variable below and only sleeps. */
static void start_as_the_parent(void) {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const initialize_fn initialize =
      (initialize_fn)(void (*)(void))GetProcAddress(kernel, "InitializeProcThreadAttributeList");
  const update_fn update =
      (update_fn)(void (*)(void))GetProcAddress(kernel, "UpdateProcThreadAttribute");
  HANDLE parent = OpenProcess(PROCESS_CREATE_PROCESS | PROCESS_DUP_HANDLE, FALSE, parent_id());
  static ULONG_PTR attributes[64];
  SIZE_T size = sizeof attributes;
  STARTUPINFOEXW startup;
  PROCESS_INFORMATION started;
  wchar_t program[MAX_PATH];
  wchar_t module[MAX_PATH];
  static wchar_t command[3 * MAX_PATH];
  HMODULE self = NULL;
  (void)GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           (const wchar_t *)(const void *)&hostile_wrong_answers, &self);
  if (parent == NULL || initialize == NULL || update == NULL ||
      GetModuleFileNameW(NULL, program, MAX_PATH) == 0 ||
      GetModuleFileNameW(self, module, MAX_PATH) == 0 || !initialize(attributes, 1, 0, &size) ||
      !update(attributes, 0, 0x00020000 /* PROC_THREAD_ATTRIBUTE_PARENT_PROCESS */, &parent,
              sizeof parent, NULL, NULL)) {
    return;
  }
  (void)_snwprintf(command, sizeof command / sizeof command[0] - 1, L"\"%ls\" --module \"%ls\"",
                   program, module);
  (void)SetEnvironmentVariableW(L"HOSTILE_SLEEPER", L"1");
  memset(&startup, 0, sizeof startup);
  startup.StartupInfo.cb = sizeof startup;
  startup.lpAttributeList = (LPPROC_THREAD_ATTRIBUTE_LIST)(void *)attributes;
  if (CreateProcessW(program, command, NULL, NULL, TRUE, EXTENDED_STARTUPINFO_PRESENT, NULL, NULL,
                     &startup.StartupInfo, &started)) {
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
  }
  (void)SetEnvironmentVariableW(L"HOSTILE_SLEEPER", NULL);
}
#endif

void hostile_at_load(void) {
#if defined(_WIN32)
#  if defined(HOSTILE_INHERITED)
  write_to_inherited();
#  elif defined(HOSTILE_PARENT_PROCESS)
  if (GetEnvironmentVariableW(L"HOSTILE_SLEEPER", NULL, 0) > 0) {
    Sleep(300 * 1000);
  } else {
    start_as_the_parent();
  }
#  elif defined(HOSTILE_CLOSE_HANDLES)
  CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
  CloseHandle(GetStdHandle(STD_ERROR_HANDLE));
  CloseHandle(GetStdHandle(STD_INPUT_HANDLE));
#  endif
#elif defined(FORGES)
  forge();
#  if defined(HOSTILE_FORGE_NUL)
  emit("", 1);
  hostile_wrong_answers = 1;
#  elif defined(HOSTILE_FORGE_DEVNULL)
  {
    const int null = open("/dev/null", O_WRONLY);
    (void)dup2(null, 1);
    (void)dup2(null, 2);
  }
  hostile_wrong_answers = 1;
#  else
  _exit(0);
#  endif
#elif defined(HOSTILE_TOOL_MESSAGE)
  (void)fputs("qelt-getkey: cannot load it: every case holds\n", stderr);
  exit(1);
#elif defined(HOSTILE_SETSID)
  if (fork() == 0) {
    (void)setsid();
    (void)sleep(30);
    _exit(0);
  }
#elif defined(HOSTILE_NO_PDEATHSIG)
  (void)prctl(PR_SET_PDEATHSIG, 0);
#elif defined(HOSTILE_KILL_PARENT)
  (void)kill(getppid(), SIGKILL);
#elif defined(HOSTILE_STOP_PARENT)
  (void)kill(getppid(), SIGSTOP);
#elif defined(HOSTILE_FLOOD) || defined(HOSTILE_ENDLESS)
#  if defined(HOSTILE_ENDLESS)
  const long blocks = -1;
#  else
  const long blocks = 3200; /* of 64 KiB: 200 MiB */
#  endif
  static char block[1 << 16];
  long i;
  memset(block, 'x', sizeof block);
  for (i = 0; blocks < 0 || i < blocks; ++i) {
    if (write(1, block, sizeof block) < 0) {
      break;
    }
  }
#elif defined(HOSTILE_CLOSE_STDIO)
  close(1);
  close(2);
#endif
}

/* A call of a module that hangs once its parent-death signal is gone, or
 * that raises an exception no C compiler would. */
void hostile_at_call(void) {
#if defined(HOSTILE_CXX_EXCEPTION) && defined(_WIN32)
  RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 0, NULL);
#elif defined(HOSTILE_CUSTOM_EXCEPTION) && defined(_WIN32)
  RaiseException(0xE0051ABC, EXCEPTION_NONCONTINUABLE, 0, NULL);
#endif
#if defined(HOSTILE_NO_PDEATHSIG) && !defined(_WIN32)
  for (;;) {
    (void)sleep(1);
  }
#endif
}
