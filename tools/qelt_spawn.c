/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L /* posix_spawn, in strict C */
#endif
#include "qelt_spawn.h"

#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

/* A growing buffer for what the child prints. */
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
  if (n > 0) {
    memcpy(text->data + text->length, bytes, n);
  }
  text->length += n;
  text->data[text->length] = '\0';
  return 0;
}

/* Gives the caller what the child printed, NUL-terminated, and its status;
 * or, when reading it failed, nothing and -1. */
static int hand_over(struct text *out, int failed, char **output, size_t *length, int *status,
                     int child_status) {
  if (failed || append(out, "", 0) != 0) {
    free(out->data);
    return -1;
  }
  *output = out->data;
  *length = out->length;
  *status = child_status;
  return 0;
}

#if defined(_WIN32)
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

int qelt_spawn(const char *const *argv, const char *const *environment, char **output,
               size_t *length, int *status) {
  struct text line = {NULL, 0, 0};
  struct text block = {NULL, 0, 0};
  struct text out = {NULL, 0, 0};
  SECURITY_ATTRIBUTES inherit;
  STARTUPINFOA startup;
  PROCESS_INFORMATION process;
  HANDLE read_end = NULL;
  HANDLE write_end = NULL;
  DWORD code = 1;
  BOOL started;
  size_t i;
  int failed = 0;

  *output = NULL;
  for (i = 0; argv[i] != NULL; ++i) {
    failed = failed || quote(&line, argv[i]) != 0;
  }
  /* The block: each entry and its NUL, then one more NUL (two for an empty
   * block, which must still end with an empty entry). */
  for (i = 0; environment[i] != NULL; ++i) {
    failed = failed || append(&block, environment[i], strlen(environment[i]) + 1) != 0;
  }
  failed = failed || append(&block, "\0", 2) != 0;

  inherit.nLength = sizeof inherit;
  inherit.lpSecurityDescriptor = NULL;
  inherit.bInheritHandle = TRUE;
  if (failed || !CreatePipe(&read_end, &write_end, &inherit, 0)) {
    free(line.data);
    free(block.data);
    return -1;
  }
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  started = CreateProcessA(argv[0], line.data, NULL, NULL, TRUE, 0, block.data, NULL,
                           &startup, &process);
  CloseHandle(write_end);
  free(line.data);
  free(block.data);
  if (!started) {
    CloseHandle(read_end);
    return -1;
  }
  for (;;) {
    char chunk[65536];
    DWORD n = 0;
    if (!ReadFile(read_end, chunk, sizeof chunk, &n, NULL) || n == 0) {
      break;
    }
    failed = failed || append(&out, chunk, n) != 0;
  }
  CloseHandle(read_end);
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return hand_over(&out, failed, output, length, status, (int)code);
}
#else
int qelt_spawn(const char *const *argv, const char *const *environment, char **output,
               size_t *length, int *status) {
  struct text out = {NULL, 0, 0};
  posix_spawn_file_actions_t actions;
  pid_t pid = 0;
  int pipe_ends[2];
  int spawned;
  int wait_status = 0;
  int failed = 0;

  *output = NULL;
  if (pipe(pipe_ends) != 0) {
    return -1;
  }
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  /* The lists are not changed: posix_spawn's prototype merely predates const. */
  spawned = posix_spawnp(&pid, argv[0], &actions, NULL, (char *const *)argv,
                         (char *const *)environment);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_ends[1]);
  if (spawned != 0) {
    close(pipe_ends[0]);
    return -1;
  }
  for (;;) {
    char chunk[65536];
    const ssize_t n = read(pipe_ends[0], chunk, sizeof chunk);
    if (n <= 0) {
      break;
    }
    failed = failed || append(&out, chunk, (size_t)n) != 0;
  }
  close(pipe_ends[0]);
  if (waitpid(pid, &wait_status, 0) != pid) {
    failed = 1;
  }
  return hand_over(&out, failed, output, length, status,
                   WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                          : 128 + WTERMSIG(wait_status));
}
#endif

size_t qelt_program_path(char *path, size_t room) {
#if defined(_WIN32)
  const DWORD n = room > 0 ? GetModuleFileNameA(NULL, path, (DWORD)room) : 0;
  return n > 0 && (size_t)n < room ? (size_t)n : 0;
#else
  const ssize_t n = room > 0 ? readlink("/proc/self/exe", path, room - 1) : -1;
  if (n <= 0 || (size_t)n >= room - 1) {
    return 0;
  }
  path[n] = '\0';
  return (size_t)n;
#endif
}
