/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* Starting a child, reading it and containing it on Windows: each child in
 * a job object that ends everything in it at the deadline and when this
 * process ends, this process itself in one that ends what a case started
 * elsewhere, and the child given only the handles it needs. */
#include "qelt_spawn.h"

#include "qelt_spawn_text.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* `text`, UTF-8 or in the ANSI code page as `code_page` says, appended to
 * `wide` in wide characters with its NUL. */
static int append_wide(struct qelt_text *wide, const char *text, UINT code_page) {
  const int n = MultiByteToWideChar(code_page, 0, text, -1, NULL, 0);
  const size_t at = wide->length;
  if (n <= 0 || qelt_text_append(wide, NULL, (size_t)n * sizeof(wchar_t)) != 0) {
    return -1;
  }
  return MultiByteToWideChar(code_page, 0, text, -1, (wchar_t *)(wide->data + at), n) == n ? 0 : -1;
}

/* One argument as the child's C runtime splits its command line back into
 * words: quoted when it has to be, with the backslashes before a quote, and
 * the quote itself, escaped. */
static int quote(struct qelt_text *line, const char *arg) {
  const char *p;
  if (line->length > 0 && qelt_text_append(line, " ", 1) != 0) {
    return -1;
  }
  if (*arg != '\0' && strpbrk(arg, " \t\"") == NULL) {
    return qelt_text_append(line, arg, strlen(arg));
  }
  if (qelt_text_append(line, "\"", 1) != 0) {
    return -1;
  }
  for (p = arg;; ++p) {
    size_t backslashes = 0;
    size_t i;
    while (*p == '\\') {
      ++backslashes;
      ++p;
    }
    if (*p == '\0' || *p == '"') {
      /* Doubled before a quote, ours or the closing one. */
      for (i = 0; i < 2 * backslashes; ++i) {
        if (qelt_text_append(line, "\\", 1) != 0) {
          return -1;
        }
      }
      if (*p == '\0') {
        break;
      }
      if (qelt_text_append(line, "\\\"", 2) != 0) {
        return -1;
      }
    } else {
      for (i = 0; i < backslashes; ++i) {
        if (qelt_text_append(line, "\\", 1) != 0) {
          return -1;
        }
      }
      if (qelt_text_append(line, p, 1) != 0) {
        return -1;
      }
    }
  }
  return qelt_text_append(line, "\"", 1);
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

/* This process's own job, or NULL. */
static HANDLE own_job;

/* Once: this process's own handles are not for its children, and this
 * process goes into a job of its own, so that what a case starts with this
 * process named as its parent ends when this process does. Windows before
 * 8 allows one job a process, and then only the case's job is used. */
static void contain_this_process(void) {
  static int done;
  static const DWORD standard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  size_t i;
  HANDLE own;
  if (done) {
    return;
  }
  done = 1;
  for (i = 0; i < sizeof standard / sizeof standard[0]; ++i) {
    const HANDLE handle = GetStdHandle(standard[i]);
    if (handle != NULL && handle != INVALID_HANDLE_VALUE) {
      (void)SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
    }
  }
  own = new_job();
  if (own != NULL && !AssignProcessToJobObject(own, GetCurrentProcess())) {
    CloseHandle(own);
    own = NULL;
  }
  own_job = own;
}

/* After a case: whatever is in this process's job but this process was put
 * there by a case that named this process as its parent, so as to outlive
 * the case's own job. It ends with the case. */
static void end_strays(void) {
  enum { kMost = 256 };
  union {
    JOBOBJECT_BASIC_PROCESS_ID_LIST list;
    unsigned char room[sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + kMost * sizeof(ULONG_PTR)];
  } ids;
  const DWORD self = GetCurrentProcessId();
  DWORD i;
  if (own_job == NULL ||
      !QueryInformationJobObject(own_job, JobObjectBasicProcessIdList, &ids, sizeof ids, NULL)) {
    return;
  }
  for (i = 0; i < ids.list.NumberOfProcessIdsInList && i < kMost; ++i) {
    HANDLE stray = ids.list.ProcessIdList[i] != self
                       ? OpenProcess(PROCESS_TERMINATE, FALSE, (DWORD)ids.list.ProcessIdList[i])
                       : NULL;
    if (stray != NULL) {
      (void)TerminateProcess(stray, 1);
      CloseHandle(stray);
    }
  }
}

/* The attribute list that names the only handles a child inherits, where
 * Windows has one (Vista and later); elsewhere the handles made inheritable
 * here are the only ones. */
typedef BOOL(WINAPI *initialize_fn)(LPPROC_THREAD_ATTRIBUTE_LIST, DWORD, DWORD, PSIZE_T);
typedef BOOL(WINAPI *update_fn)(LPPROC_THREAD_ATTRIBUTE_LIST, DWORD, DWORD_PTR, PVOID, SIZE_T,
                                PVOID, PSIZE_T);
static LPPROC_THREAD_ATTRIBUTE_LIST handle_list(HANDLE *handles, DWORD count) {
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const initialize_fn initialize = kernel ? (initialize_fn)(void (*)(void))GetProcAddress(
                                                kernel, "InitializeProcThreadAttributeList")
                                          : NULL;
  const update_fn update =
      kernel ? (update_fn)(void (*)(void))GetProcAddress(kernel, "UpdateProcThreadAttribute")
             : NULL;
  LPPROC_THREAD_ATTRIBUTE_LIST list;
  SIZE_T size = 0;
  if (initialize == NULL || update == NULL) {
    return NULL;
  }
  (void)initialize(NULL, 1, 0, &size);
  list = size > 0 ? (LPPROC_THREAD_ATTRIBUTE_LIST)malloc(size) : NULL;
  if (list == NULL || !initialize(list, 1, 0, &size) ||
      !update(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count * sizeof *handles, NULL,
              NULL)) {
    free(list);
    return NULL;
  }
  return list;
}

const char *qelt_containment(void) { return "a job object for each case"; }

/* Reads what `pipe` holds now into `text`; a pipe whose writers have all
 * gone is closed and set to NULL. Returns -1 when there is no memory. */
static int drain(HANDLE *pipe, struct qelt_text *text) {
  char chunk[65536];
  for (;;) {
    DWORD available = 0;
    DWORD n = 0;
    if (*pipe == NULL) {
      return 0;
    }
    if (!PeekNamedPipe(*pipe, NULL, 0, NULL, &available, NULL)) {
      CloseHandle(*pipe);
      *pipe = NULL;
      return 0;
    }
    if (available == 0) {
      return 0;
    }
    if (!ReadFile(*pipe, chunk, available < sizeof chunk ? available : sizeof chunk, &n, NULL) ||
        n == 0) {
      CloseHandle(*pipe);
      *pipe = NULL;
      return 0;
    }
    if (qelt_text_append(text, chunk, n) != 0) {
      return -1;
    }
    if (text->length > QELT_OUTPUT_LIMIT) {
      return 0;
    }
  }
}

static void close_handle(HANDLE *handle) {
  if (*handle != NULL && *handle != INVALID_HANDLE_VALUE) {
    CloseHandle(*handle);
  }
  *handle = NULL;
}

/* A spawn's resources, each released in one place, release(), however the
 * spawn ends: NULL (or empty) for what it does not hold. */
struct windows_spawn {
  struct qelt_text wide_line; /* the command line, in wide characters */
  struct qelt_text block;     /* the environment block, the same way */
  HANDLE input_read, input_write;
  HANDLE output_read, output_write;
  HANDLE channel_read, channel_write;
  LPPROC_THREAD_ATTRIBUTE_LIST attributes;
  HANDLE job;
  PROCESS_INFORMATION process;
  DWORD started_at;
};

static void release(struct windows_spawn *w) {
  close_handle(&w->input_read);
  close_handle(&w->input_write);
  close_handle(&w->output_read);
  close_handle(&w->output_write);
  close_handle(&w->channel_read);
  close_handle(&w->channel_write);
  close_handle(&w->job);
  close_handle(&w->process.hProcess);
  close_handle(&w->process.hThread);
  free(w->attributes);
  free(w->wide_line.data);
  free(w->block.data);
  w->attributes = NULL;
  w->wide_line.data = NULL;
  w->block.data = NULL;
}

/* The command line, each argument quoted, and the environment block: each
 * entry and its NUL, then one more NUL (two for an empty block, which must
 * still end with an empty entry). */
static int prepare(const struct qelt_spawn_request *spawn, struct windows_spawn *w) {
  struct qelt_text line = {NULL, 0, 0};
  int failed = 0;
  size_t i;
  for (i = 0; spawn->argv[i] != NULL; ++i) {
    failed = failed || quote(&line, spawn->argv[i]) != 0;
  }
  failed = failed || qelt_text_append(&line, "", 0) != 0 ||
           append_wide(&w->wide_line, line.data, CP_UTF8) != 0;
  free(line.data);
  for (i = 0; spawn->environment[i] != NULL; ++i) {
    failed = failed || append_wide(&w->block, spawn->environment[i], CP_ACP) != 0;
  }
  return !(failed || append_wide(&w->block, "", CP_ACP) != 0 ||
           (spawn->environment[0] == NULL && append_wide(&w->block, "", CP_ACP) != 0));
}

/* The child's standard input and output, and its channel, whose handle
 * goes first on its input, as the token's line. */
static int open_pipes(const struct qelt_spawn_request *spawn, struct windows_spawn *w) {
  SECURITY_ATTRIBUTES inherit;
  int failed;
  inherit.nLength = sizeof inherit;
  inherit.lpSecurityDescriptor = NULL;
  inherit.bInheritHandle = TRUE;
  failed = !CreatePipe(&w->input_read, &w->input_write, &inherit, 0) ||
           !CreatePipe(&w->output_read, &w->output_write, &inherit, 0) ||
           ((spawn->flags & QELT_SPAWN_CHANNEL) &&
            !CreatePipe(&w->channel_read, &w->channel_write, &inherit, 0));
  if (!failed) {
    /* This side's ends stay here. */
    (void)SetHandleInformation(w->input_write, HANDLE_FLAG_INHERIT, 0);
    (void)SetHandleInformation(w->output_read, HANDLE_FLAG_INHERIT, 0);
    if (spawn->flags & QELT_SPAWN_CHANNEL) {
      char first[128];
      DWORD written = 0;
      const int n = snprintf(first, sizeof first, "%s %lu\n", spawn->token,
                             (unsigned long)(ULONG_PTR)w->channel_write);
      (void)SetHandleInformation(w->channel_read, HANDLE_FLAG_INHERIT, 0);
      failed = n <= 0 || !WriteFile(w->input_write, first, (DWORD)n, &written, NULL) ||
               written != (DWORD)n;
    }
  }
  close_handle(&w->input_write);
  return !failed;
}

/* The child started suspended, with exactly the handles it is to inherit,
 * put in a job of its own and resumed; the child's ends of the pipes then
 * go from here. */
static int start(const struct qelt_spawn_request *spawn, struct windows_spawn *w) {
  const int own_stderr = !(spawn->flags & QELT_SPAWN_STDERR);
  const HANDLE errors = own_stderr ? GetStdHandle(STD_ERROR_HANDLE) : w->output_write;
  const int lend_errors = own_stderr && errors != NULL && errors != INVALID_HANDLE_VALUE;
  STARTUPINFOEXW startup;
  HANDLE inherited[4];
  DWORD inherited_count = 0;
  BOOL started;
  int tries;
  inherited[inherited_count++] = w->input_read;
  inherited[inherited_count++] = w->output_write;
  if (spawn->flags & QELT_SPAWN_CHANNEL) {
    inherited[inherited_count++] = w->channel_write;
  }
  if (lend_errors) {
    (void)SetHandleInformation(errors, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    inherited[inherited_count++] = errors;
  }
  memset(&startup, 0, sizeof startup);
  startup.StartupInfo.cb = sizeof startup.StartupInfo;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = w->input_read;
  startup.StartupInfo.hStdOutput = w->output_write;
  startup.StartupInfo.hStdError = errors;
  w->attributes = handle_list(inherited, inherited_count);
  if (w->attributes != NULL) {
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = w->attributes;
  }
  w->job = new_job();
  /* Suspended until it is in its job, so that nothing it starts escapes.
   * Asked up to three times: on a loaded machine wine now and then fails to
   * start a process that starts when asked again a moment later. */
  for (tries = 1;; ++tries) {
    started = CreateProcessW(NULL, (wchar_t *)w->wide_line.data, NULL, NULL, TRUE,
                             CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                                 (w->attributes != NULL ? EXTENDED_STARTUPINFO_PRESENT : 0),
                             w->block.data, NULL, &startup.StartupInfo, &w->process);
    if (started || tries == 3) {
      break;
    }
    Sleep(100);
  }
  w->started_at = GetTickCount();
  if (lend_errors) {
    (void)SetHandleInformation(errors, HANDLE_FLAG_INHERIT, 0);
  }
  close_handle(&w->input_read);
  close_handle(&w->output_write);
  close_handle(&w->channel_write);
  if (!started) {
    memset(&w->process, 0, sizeof w->process);
    return 0;
  }
  /* Windows XP cannot put a process that is in a job already into another:
   * then the child alone is ended at its deadline. */
  if (w->job != NULL && !AssignProcessToJobObject(w->job, w->process.hProcess)) {
    close_handle(&w->job);
  }
  ResumeThread(w->process.hThread);
  return 1;
}

/* What the child writes, read until it has gone, floods or passes its
 * deadline. An anonymous pipe cannot be waited on, so it is asked what it
 * holds, and between the questions the process is waited on for a moment.
 * The end of its output is not its end: a child that closed its handles is
 * waited for to its deadline. Returns whether it exited; `lost` where
 * memory ran out. */
static int watch(const struct qelt_spawn_request *spawn, struct windows_spawn *w,
                 struct qelt_text *out, struct qelt_text *report, struct qelt_child *child,
                 int *lost) {
  int exited = 0;
  for (;;) {
    if (drain(&w->output_read, out) != 0 || drain(&w->channel_read, report) != 0) {
      *lost = 1;
      return exited;
    }
    if (out->length + report->length > QELT_OUTPUT_LIMIT) {
      child->ending = QELT_FLOODED;
      return exited;
    }
    if (exited) {
      return 1; /* it has gone, and so has what was left of its output */
    }
    if (spawn->timeout_ms > 0 && GetTickCount() - w->started_at >= (DWORD)spawn->timeout_ms) {
      child->ending = QELT_TIMED_OUT;
      return 0;
    }
    if (WaitForSingleObject(w->process.hProcess, 5) == WAIT_OBJECT_0) {
      /* What it started may hold the pipes open: they go with it, after
       * one more look at what it wrote. */
      exited = 1;
      if (w->job != NULL) {
        TerminateJobObject(w->job, 1);
      }
    }
  }
}

int qelt_spawn(const struct qelt_spawn_request *spawn, struct qelt_child *child) {
  struct windows_spawn w;
  struct qelt_text out = {NULL, 0, 0};
  struct qelt_text report = {NULL, 0, 0};
  DWORD code = 1;
  int lost = 0;
  memset(&w, 0, sizeof w);
  memset(child, 0, sizeof *child);
  contain_this_process();
  if (!prepare(spawn, &w) || !open_pipes(spawn, &w) || !start(spawn, &w)) {
    release(&w);
    return QELT_SPAWN_FAILED;
  }
  if (!watch(spawn, &w, &out, &report, child, &lost)) {
    if (w.job != NULL) {
      TerminateJobObject(w.job, 1);
    } else {
      TerminateProcess(w.process.hProcess, 1);
    }
    (void)WaitForSingleObject(w.process.hProcess, 5000);
  }
  close_handle(&w.output_read);
  close_handle(&w.channel_read);
  GetExitCodeProcess(w.process.hProcess, &code);
  if (w.job != NULL) {
    TerminateJobObject(w.job, 1);
  }
  close_handle(&w.job);
  end_strays();
  release(&w);
  if (child->ending == QELT_EXITED) {
    child->code = code;
  }
  return qelt_hand_over(&out, &report, (spawn->flags & QELT_SPAWN_CHANNEL) != 0, lost, child);
}

size_t qelt_program_path(char *path, size_t room) {
  wchar_t wide[32768];
  const DWORD n = GetModuleFileNameW(NULL, wide, sizeof wide / sizeof wide[0]);
  const int bytes =
      n > 0 && n < sizeof wide / sizeof wide[0] && room <= 0x7FFFFFFF
          ? WideCharToMultiByte(CP_UTF8, 0, wide, (int)n + 1, path, (int)room, NULL, NULL)
          : 0;
  return bytes > 0 ? (size_t)bytes - 1 : 0;
}
