/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* What the tool asks of Windows, apart from finding and loading the module:
 * the wide command line, paths, files, folders, the system's messages, and
 * a case's child's channel, crashes and pauses. Every path is handled in
 * wide characters, since a folder's name need not fit the ANSI code page,
 * and is passed around this program as UTF-8. Only what Windows XP has. */
#include "getkey.h"
#include "getkey_windows.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* msvcrt's own split of the wide command line: the narrow argv that main
 * gets has lost every character outside the ANSI code page. */
typedef struct {
  int new_mode;
} wide_startup;
/* NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): msvcrt's name */
extern int __cdecl __wgetmainargs(int *argc, wchar_t ***argv, wchar_t ***env, int wildcards,
                                  wide_startup *startup);

static int wide_argc;
static wchar_t **wide_argv;

char *narrow(const wchar_t *wide) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, NULL, 0, NULL, NULL);
  char *text = bytes > 0 ? (char *)malloc((size_t)bytes) : NULL;
  if (text != NULL) {
    (void)WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, bytes, NULL, NULL);
  }
  return text;
}

wchar_t *widen(const char *utf8) {
  const int count = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, NULL, 0);
  wchar_t *wide = count > 0 ? (wchar_t *)malloc((size_t)count * sizeof *wide) : NULL;
  if (wide != NULL) {
    (void)MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, count);
  }
  return wide;
}

int to_path(const wchar_t *wide, char *path, size_t room) {
  const int bytes = room <= 0x7FFFFFFF
                        ? WideCharToMultiByte(CP_UTF8, 0, wide, -1, path, (int)room, NULL, NULL)
                        : 0;
  return bytes > 0;
}

void platform_start(int argc) {
  wchar_t **environment;
  wide_startup startup = {0};
  /* A crash in a case's child is reported as its exception: no dialog may
   * wait for a person to close it. Children inherit the mode. */
  (void)SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  if (__wgetmainargs(&wide_argc, &wide_argv, &environment, 0, &startup) != 0 || wide_argc != argc) {
    wide_argc = 0;
    wide_argv = NULL;
  }
}

const char *path_argument(int index, const char *narrow_text) {
  char *utf8;
  if (wide_argv == NULL || index < 0 || index >= wide_argc ||
      (utf8 = narrow(wide_argv[index])) == NULL) {
    return narrow_text;
  }
  return utf8; /* lives as long as the arguments */
}

void windows_message(char *out, size_t room, const char *what, const char *path, DWORD error) {
  wchar_t reason[512];
  wchar_t clean[1024];
  size_t n = 0;
  size_t i;
  char *text;
  if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, error, 0,
                     reason, sizeof reason / sizeof reason[0], NULL) == 0) {
    reason[0] = L'\0';
  }
  for (i = 0; reason[i] != L'\0' && n + 12 < sizeof clean / sizeof clean[0]; ++i) {
    if (reason[i] == L'%' && reason[i + 1] >= L'1' && reason[i + 1] <= L'9') {
      static const wchar_t insert[] = L"the module";
      memcpy(clean + n, insert, sizeof insert - sizeof insert[0]);
      n += sizeof insert / sizeof insert[0] - 1;
      for (++i; reason[i + 1] >= L'0' && reason[i + 1] <= L'9'; ++i) {
      }
    } else {
      clean[n++] = reason[i] == L'\r' || reason[i] == L'\n' ? L' ' : reason[i];
    }
  }
  while (n > 0 && (clean[n - 1] == L' ' || clean[n - 1] == L'.')) {
    --n;
  }
  clean[n] = L'\0';
  text = narrow(clean);
  (void)snprintf(out, room, "%s %s: %s (error %lu)", what, path,
                 text != NULL && text[0] != '\0' ? text : "unknown error", (unsigned long)error);
  free(text);
}

void complain_windows(const char *what, const char *path, DWORD error) {
  char message[kPathRoom + 1024];
  windows_message(message, sizeof message, what, path, error);
  complain("%s", shown(message));
}

int full_path(const char *given, char *path, size_t room) {
  wchar_t full[MAX_PATH * 4];
  const DWORD capacity = sizeof full / sizeof full[0];
  wchar_t *wide = widen(given);
  const DWORD n = wide != NULL ? GetFullPathNameW(wide, capacity, full, NULL) : 0;
  free(wide);
  if (n == 0 || n >= capacity || !to_path(full, path, room)) {
    complain("the path cannot be made whole: %s", shown(given));
    return 0;
  }
  return 1;
}

/* Reads exactly `size` bytes at `offset`. */
static int read_at(HANDLE file, DWORD offset, void *bytes, DWORD size) {
  DWORD got = 0;
  return SetFilePointer(file, (LONG)offset, NULL, FILE_BEGIN) == offset &&
         ReadFile(file, bytes, size, &got, NULL) && got == size;
}

unsigned char *read_file(const char *path, size_t *length) {
  enum { kLargest = 1 << 30 };
  wchar_t *wide = widen(path);
  HANDLE file = wide != NULL ? CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, NULL)
                             : INVALID_HANDLE_VALUE;
  const DWORD size = file != INVALID_HANDLE_VALUE && GetFileType(file) == FILE_TYPE_DISK
                         ? GetFileSize(file, NULL)
                         : 0;
  unsigned char *image =
      size != INVALID_FILE_SIZE && size <= kLargest ? (unsigned char *)malloc(size + 1U) : NULL;
  free(wide);
  if (file == INVALID_HANDLE_VALUE ||
      (image != NULL && size > 0 && !read_at(file, 0, image, size))) {
    free(image);
    image = NULL;
  }
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
  }
  *length = size;
  return image;
}

int file_in_folder(const char *folder, const char *name, int any_case, char *path, size_t room) {
  wchar_t *wide;
  DWORD attributes;
  (void)any_case; /* Windows matches names in any case itself */
  if (strlen(folder) + strlen(name) + 2 > room) {
    return 0;
  }
  (void)snprintf(path, room, "%s%s%s", folder,
                 folder[0] != '\0' && strchr("\\/", folder[strlen(folder) - 1]) ? "" : "\\", name);
  wide = widen(path);
  attributes = wide != NULL ? GetFileAttributesW(wide) : INVALID_FILE_ATTRIBUTES;
  free(wide);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

/* An exception no one handles ends the child at once, with the exception's
 * code as its status, which is how the parent names it: no error report, no
 * debugger (wine starts one), nothing printed. */
static LONG WINAPI end_on_exception(EXCEPTION_POINTERS *exception) {
  (void)TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_CONTINUE_SEARCH;
}

/* The job object the parent put this child in ends it with the parent. */
void child_start(void) { (void)SetUnhandledExceptionFilter(end_on_exception); }

/* The channel is a handle this process inherited, its value in decimal; the
 * C runtime gives it a descriptor, and standard input, read now, becomes
 * NUL's. */
FILE *open_channel(const char *number) {
  char *end;
  const unsigned long value = strtoul(number, &end, 10);
  const HANDLE null_input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        NULL, OPEN_EXISTING, 0, NULL);
  int fd;
  if (end == number || *end != '\0' || value == 0) {
    return NULL;
  }
  if (null_input != INVALID_HANDLE_VALUE) {
    (void)SetStdHandle(STD_INPUT_HANDLE, null_input);
  }
  (void)freopen("NUL", "r", stdin);
  /* Not for what the module may start. */
  (void)SetHandleInformation(
      (HANDLE)(ULONG_PTR)value, /* NOLINT(performance-no-int-to-ptr): the value is a handle's */
      HANDLE_FLAG_INHERIT, 0);
  fd = _open_osfhandle((intptr_t)value, _O_WRONLY | _O_BINARY);
  return fd >= 0 ? _fdopen(fd, "wb") : NULL;
}

/* The spawner gave the case's environment as the process's own block. */
int take_case_environment(const char *const *entries) {
  (void)entries;
  return 1;
}

void pause_ms(long milliseconds) { Sleep((DWORD)milliseconds); }

void set_variable(const char *name, const char *value) {
  (void)SetEnvironmentVariableA(name, value);
}
