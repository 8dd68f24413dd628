/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
#if !defined(_WIN32)
#  define _POSIX_C_SOURCE 200809L /* posix_spawn, sigaction, in strict C */
#endif
#include "qelt_spawn.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <fcntl.h>
#  include <poll.h>
#  include <signal.h>
#  include <spawn.h>
#  include <sys/wait.h>
#  include <time.h>
#  include <unistd.h>
#endif

/* A growing buffer: what the child prints, and on Windows its command line
 * and environment block; `bytes` NULL appends n NULs. */
struct text {
  char *data;
  size_t length;
  size_t capacity;
};

static int append(struct text *text, const char *bytes, size_t n) {
  if (text->data == NULL || text->length + n + 1 > text->capacity) {
    size_t capacity = text->capacity ? text->capacity : 4096;
    char *grown;
    while (text->length + n + 1 > capacity) {
      capacity *= 2;
    }
    grown = (char *)realloc(text->data, capacity);
    if (grown == NULL) {
      return -1;
    }
    text->data = grown;
    text->capacity = capacity;
  }
  if (bytes == NULL) {
    memset(text->data + text->length, 0, n);
  } else if (n > 0) {
    memcpy(text->data + text->length, bytes, n);
  }
  text->length += n;
  text->data[text->length] = '\0';
  return 0;
}

/* Gives the caller what the child printed, NUL-terminated; or, when reading
 * it failed, nothing and -1. */
static int hand_over(struct text *out, int failed, struct qelt_child *child) {
  if (failed || append(out, "", 0) != 0) {
    free(out->data);
    child->output = NULL;
    return -1;
  }
  child->output = out->data;
  child->length = out->length;
  return 0;
}

#if defined(_WIN32)
/* `text`, UTF-8 or in the ANSI code page as `code_page` says, appended to
 * `wide` in wide characters with its NUL. */
static int append_wide(struct text *wide, const char *text, UINT code_page) {
  const int n = MultiByteToWideChar(code_page, 0, text, -1, NULL, 0);
  const size_t at = wide->length;
  if (n <= 0 || append(wide, NULL, (size_t)n * sizeof(wchar_t)) != 0) {
    return -1;
  }
  return MultiByteToWideChar(code_page, 0, text, -1, (wchar_t *)(wide->data + at), n) == n ? 0 : -1;
}

/* One argument as the child's C runtime splits its command line back into
 * words: quoted when it has to be, with the backslashes before a quote, and
 * the quote itself, escaped. */
static int quote(struct text *line, const char *arg) {
  const char *p;
  if (line->length > 0 && append(line, " ", 1) != 0) {
    return -1;
  }
  if (*arg != '\0' && strpbrk(arg, " \t\"") == NULL) {
    return append(line, arg, strlen(arg));
  }
  if (append(line, "\"", 1) != 0) {
    return -1;
  }
  for (p = arg;; ++p) {
    size_t backslashes = 0;
    while (*p == '\\') {
      ++backslashes;
      ++p;
    }
    if (*p == '\0' || *p == '"') {
      /* Doubled before a quote, ours or the closing one. */
      size_t i;
      for (i = 0; i < 2 * backslashes; ++i) {
        if (append(line, "\\", 1) != 0) {
          return -1;
        }
      }
      if (*p == '\0') {
        break;
      }
      if (append(line, "\\\"", 2) != 0) {
        return -1;
      }
    } else {
      while (backslashes-- > 0) {
        if (append(line, "\\", 1) != 0) {
          return -1;
        }
      }
      if (append(line, p, 1) != 0) {
        return -1;
      }
    }
  }
  return append(line, "\"", 1);
}

/* A job that ends every process in it once its last handle is closed, which
 * Windows does when this process ends, however it ends. */
static HANDLE new_job(void) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  HANDLE job = CreateJobObjectW(NULL, NULL);
  memset(&limits, 0, sizeof limits);
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job != NULL &&
      !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(job);
    job = NULL;
  }
  return job;
}

int qelt_spawn(const char *const *argv, const char *const *environment, long timeout_ms, int flags,
               struct qelt_child *child) {
  struct text line = {NULL, 0, 0};
  struct text wide_line = {NULL, 0, 0};
  struct text block = {NULL, 0, 0};
  struct text out = {NULL, 0, 0};
  SECURITY_ATTRIBUTES inherit;
  STARTUPINFOW startup;
  PROCESS_INFORMATION process;
  HANDLE read_end = NULL;
  HANDLE write_end = NULL;
  HANDLE null_input;
  HANDLE job;
  DWORD code = 1;
  DWORD started_at;
  BOOL started;
  size_t i;
  int failed = 0;
  int exited = 0;

  child->output = NULL;
  child->ending = QELT_EXITED;
  child->code = 0;
  for (i = 0; argv[i] != NULL; ++i) {
    failed = failed || quote(&line, argv[i]) != 0;
  }
  failed = failed || append(&line, "", 0) != 0 || append_wide(&wide_line, line.data, CP_UTF8) != 0;
  /* The block: each entry and its NUL, then one more NUL (two for an empty
   * block, which must still end with an empty entry). */
  for (i = 0; environment[i] != NULL; ++i) {
    failed = failed || append_wide(&block, environment[i], CP_ACP) != 0;
  }
  failed = failed || append_wide(&block, "", CP_ACP) != 0 ||
           (environment[0] == NULL && append_wide(&block, "", CP_ACP) != 0);
  free(line.data);

  inherit.nLength = sizeof inherit;
  inherit.lpSecurityDescriptor = NULL;
  inherit.bInheritHandle = TRUE;
  null_input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, NULL);
  if (failed || null_input == INVALID_HANDLE_VALUE ||
      !CreatePipe(&read_end, &write_end, &inherit, 0)) {
    if (null_input != INVALID_HANDLE_VALUE) {
      CloseHandle(null_input);
    }
    free(wide_line.data);
    free(block.data);
    return -1;
  }
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_input;
  startup.hStdOutput = write_end;
  startup.hStdError = (flags & QELT_SPAWN_STDERR) ? write_end : GetStdHandle(STD_ERROR_HANDLE);
  job = new_job();
  /* Suspended until it is in its job, so that nothing it starts escapes. */
  started = CreateProcessW(NULL, (wchar_t *)wide_line.data, NULL, NULL, TRUE,
                           CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, block.data, NULL,
                           &startup, &process);
  started_at = GetTickCount();
  CloseHandle(write_end);
  CloseHandle(null_input);
  free(wide_line.data);
  free(block.data);
  if (!started) {
    CloseHandle(read_end);
    if (job != NULL) {
      CloseHandle(job);
    }
    return -1;
  }
  /* Windows XP cannot put a process that is in a job already into another:
   * then the child alone is ended at its deadline. */
  if (job != NULL && !AssignProcessToJobObject(job, process.hProcess)) {
    CloseHandle(job);
    job = NULL;
  }
  ResumeThread(process.hThread);

  /* An anonymous pipe cannot be waited on, so it is asked what it holds, and
   * between the questions the process is waited on for a moment. */
  for (;;) {
    char chunk[65536];
    DWORD available = 0;
    DWORD n = 0;
    if (!PeekNamedPipe(read_end, NULL, 0, NULL, &available, NULL)) {
      break; /* every writer has gone */
    }
    if (available > 0) {
      if (!ReadFile(read_end, chunk, available < sizeof chunk ? available : sizeof chunk, &n,
                    NULL) ||
          n == 0) {
        break;
      }
      failed = failed || append(&out, chunk, n) != 0;
      continue;
    }
    if (exited) {
      break; /* it has gone, and so has what was left of its output */
    }
    if (timeout_ms > 0 && GetTickCount() - started_at >= (DWORD)timeout_ms) {
      child->ending = QELT_TIMED_OUT;
      break;
    }
    if (WaitForSingleObject(process.hProcess, 5) == WAIT_OBJECT_0) {
      /* What it started may hold the pipe open: they go with it, after
       * one more look at what it wrote. */
      exited = 1;
      if (job != NULL) {
        TerminateJobObject(job, 1);
      }
    }
  }
  if (child->ending == QELT_TIMED_OUT) {
    if (job != NULL) {
      TerminateJobObject(job, 1);
    } else {
      TerminateProcess(process.hProcess, 1);
    }
  }
  CloseHandle(read_end);
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &code);
  if (job != NULL) {
    TerminateJobObject(job, 1);
    CloseHandle(job);
  }
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  child->code = code;
  return hand_over(&out, failed, child);
}
#else
/* The process group of the child being waited for, for the handler below. */
static volatile sig_atomic_t running_group = 0;

/* Interrupted or terminated, this process takes the child's group with it,
 * then ends as the signal would have ended it. */
static void end_with_child(int signal_number) {
  if (running_group > 0) {
    (void)kill(-(pid_t)running_group, SIGKILL);
  }
  (void)signal(signal_number, SIG_DFL);
  (void)raise(signal_number);
}

static void end_children_with_this_process(void) {
  static const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  size_t i;
  for (i = 0; i < sizeof signals / sizeof signals[0]; ++i) {
    struct sigaction old;
    if (sigaction(signals[i], NULL, &old) == 0 && old.sa_handler == SIG_DFL) {
      struct sigaction action;
      memset(&action, 0, sizeof action);
      action.sa_handler = end_with_child;
      sigemptyset(&action.sa_mask);
      (void)sigaction(signals[i], &action, NULL);
    }
  }
}

static long milliseconds_now(void) {
  struct timespec now;
  (void)clock_gettime(CLOCK_MONOTONIC, &now);
  return (long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

int qelt_spawn(const char *const *argv, const char *const *environment, long timeout_ms, int flags,
               struct qelt_child *child) {
  struct text out = {NULL, 0, 0};
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  sigset_t defaults;
  sigset_t ending;
  sigset_t before;
  sigset_t none;
  pid_t pid = 0;
  int pipe_ends[2];
  int spawned;
  int wait_status = 0;
  int failed = 0;
  int exited = 0;
  long deadline;

  child->output = NULL;
  child->ending = QELT_EXITED;
  child->code = 0;
  if (pipe(pipe_ends) != 0) {
    return -1;
  }
  end_children_with_this_process();
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  if (flags & QELT_SPAWN_STDERR) {
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
  }
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
  /* A group of its own, to be ended whole; and the signals that this
   * process ignores (SIGPIPE) or handles back at their defaults. */
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  /* The signals that end this process wait until the child's group is
   * known to their handler: one that came between the child's start and
   * then would leave it running. */
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGHUP);
  sigaddset(&ending, SIGQUIT);
  (void)sigprocmask(SIG_BLOCK, &ending, &before);
  /* The lists are not changed: posix_spawn's prototype merely predates const. */
  spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, (char *const *)argv,
                         (char *const *)environment);
  if (spawned == 0) {
    running_group = (sig_atomic_t)pid;
  }
  (void)sigprocmask(SIG_SETMASK, &before, NULL);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_ends[1]);
  if (spawned != 0) {
    close(pipe_ends[0]);
    return -1;
  }
  deadline = milliseconds_now() + timeout_ms;
  (void)fcntl(pipe_ends[0], F_SETFL, fcntl(pipe_ends[0], F_GETFL) | O_NONBLOCK);
  for (;;) {
    char chunk[65536];
    struct pollfd ready;
    const long left = deadline - milliseconds_now();
    ssize_t n;
    ready.fd = pipe_ends[0];
    ready.events = POLLIN;
    if (timeout_ms > 0 && left <= 0 && !exited) {
      child->ending = QELT_TIMED_OUT;
      break;
    }
    /* Woken now and then to see whether the child has gone while what it
     * started still holds the pipe open. */
    if (poll(&ready, 1, exited ? 0 : timeout_ms > 0 && left < 20 ? (int)left : 20) < 0) {
      continue;
    }
    n = read(pipe_ends[0], chunk, sizeof chunk);
    if (n > 0) {
      failed = failed || append(&out, chunk, (size_t)n) != 0;
      continue;
    }
    if (n == 0 || exited) {
      break; /* every writer has gone, or the child and what is left */
    }
    if (waitpid(pid, &wait_status, WNOHANG) == pid) {
      exited = 1;
      (void)kill(-pid, SIGKILL); /* what it started goes with it */
    }
  }
  close(pipe_ends[0]);
  (void)kill(-pid, SIGKILL);
  if (!exited && waitpid(pid, &wait_status, 0) != pid) {
    failed = 1;
  }
  running_group = 0;
  if (child->ending != QELT_TIMED_OUT) {
    child->ending = WIFEXITED(wait_status) ? QELT_EXITED : QELT_SIGNALLED;
    child->code =
        (unsigned long)(WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : WTERMSIG(wait_status));
  }
  return hand_over(&out, failed, child);
}
#endif

#if !defined(_WIN32)
static const char *signal_name(unsigned long number) {
  static const struct {
    int number;
    const char *name;
  } names[] = {
      {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},   {SIGABRT, "SIGABRT"}, {SIGILL, "SIGILL"},
      {SIGFPE, "SIGFPE"},   {SIGKILL, "SIGKILL"}, {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"},
      {SIGHUP, "SIGHUP"},   {SIGQUIT, "SIGQUIT"}, {SIGPIPE, "SIGPIPE"}, {SIGTRAP, "SIGTRAP"},
      {SIGSYS, "SIGSYS"},   {SIGALRM, "SIGALRM"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}};
  size_t i;
  for (i = 0; i < sizeof names / sizeof names[0]; ++i) {
    if ((unsigned long)names[i].number == number) {
      return names[i].name;
    }
  }
  return NULL;
}
#endif

/* The exceptions that end a Windows program, by their codes. */
static const char *exception_name(unsigned long code) {
  static const struct {
    unsigned long code;
    const char *name;
  } names[] = {{0xC0000005UL, "access violation"},
               {0xC00000FDUL, "stack overflow"},
               {0xC0000094UL, "integer division by zero"},
               {0xC000001DUL, "illegal instruction"},
               {0xC0000096UL, "privileged instruction"},
               {0xC0000409UL, "stack buffer overrun"},
               {0xC0000374UL, "heap corruption"},
               {0xC0000135UL, "a DLL was not found"},
               {0xC0000142UL, "a DLL failed to initialise"},
               {0x80000003UL, "breakpoint"}};
  size_t i;
  for (i = 0; i < sizeof names / sizeof names[0]; ++i) {
    if (names[i].code == code) {
      return names[i].name;
    }
  }
  return NULL;
}

void qelt_describe_ending(const struct qelt_child *child, long timeout_ms, char *text,
                          size_t room) {
  if (child->ending == QELT_TIMED_OUT) {
    /* Seconds as they were given: 10, 0.5, 1.25. */
    long fraction = timeout_ms % 1000;
    int digits = 3;
    for (; fraction != 0 && fraction % 10 == 0; fraction /= 10) {
      --digits;
    }
    if (fraction == 0) {
      (void)snprintf(text, room, "no answer in %ld s", timeout_ms / 1000);
    } else {
      (void)snprintf(text, room, "no answer in %ld.%0*ld s", timeout_ms / 1000, digits, fraction);
    }
  } else if (child->ending == QELT_SIGNALLED) {
#if !defined(_WIN32)
    const char *name = signal_name(child->code);
    if (name != NULL) {
      (void)snprintf(text, room, "killed by %s", name);
    } else
#endif
    {
      (void)snprintf(text, room, "killed by signal %lu", child->code);
    }
  } else if ((child->code & 0xF0000000UL) == 0xC0000000UL || exception_name(child->code) != NULL) {
    const char *name = exception_name(child->code);
    (void)snprintf(text, room, name ? "exception 0x%08lX (%s)" : "exception 0x%08lX%s", child->code,
                   name ? name : "");
  } else {
    (void)snprintf(text, room, "exited %lu", child->code);
  }
}

size_t qelt_program_path(char *path, size_t room) {
#if defined(_WIN32)
  wchar_t wide[32768];
  const DWORD n = GetModuleFileNameW(NULL, wide, sizeof wide / sizeof wide[0]);
  const int bytes =
      n > 0 && n < sizeof wide / sizeof wide[0] && room <= 0x7FFFFFFF
          ? WideCharToMultiByte(CP_UTF8, 0, wide, (int)n + 1, path, (int)room, NULL, NULL)
          : 0;
  return bytes > 0 ? (size_t)bytes - 1 : 0;
#else
  const ssize_t n = room > 0 ? readlink("/proc/self/exe", path, room - 1) : -1;
  if (n <= 0 || (size_t)n >= room - 1) {
    return 0;
  }
  path[n] = '\0';
  return (size_t)n;
#endif
}
