/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* Finding, vetting and loading the module on Windows. Every path is handled
 * in wide characters, since a folder's name need not fit the ANSI code page,
 * and is passed around this program as UTF-8. Only what Windows XP has. */
#include "getkey.h"

#include "pe_file.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <limits.h>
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

/* UTF-8 of `wide`, in a buffer the caller frees; NULL when out of memory. */
static char *narrow(const wchar_t *wide) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, NULL, 0, NULL, NULL);
  char *text = bytes > 0 ? (char *)malloc((size_t)bytes) : NULL;
  if (text != NULL) {
    (void)WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, bytes, NULL, NULL);
  }
  return text;
}

/* `utf8` in wide characters, in a buffer the caller frees. */
static wchar_t *widen(const char *utf8) {
  const int count = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, NULL, 0);
  wchar_t *wide = count > 0 ? (wchar_t *)malloc((size_t)count * sizeof *wide) : NULL;
  if (wide != NULL) {
    (void)MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, count);
  }
  return wide;
}

/* Wide `wide` as UTF-8 into `path`; 0 when it does not fit. */
static int to_path(const wchar_t *wide, char *path, size_t room) {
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

/* "WHAT PATH: REASON (error N)", the system's reason for `error` on one
 * line, in UTF-8, into `text`. The message is taken without its inserts,
 * whose places ("%1") read as "the module". */
static void windows_message(char *out, size_t room, const char *what, const char *path,
                            DWORD error) {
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

static void complain_windows(const char *what, const char *path, DWORD error) {
  char message[kPathRoom + 1024];
  windows_message(message, sizeof message, what, path, error);
  complain("%s", shown(message));
}

/* Whether dir\MODULE is a file; if so, its path, in UTF-8, is in `path`. */
static int module_in(const wchar_t *dir, size_t dir_length, char *path, size_t room) {
  static const wchar_t name[] = L"" MODULE;
  wchar_t candidate[MAX_PATH * 4];
  size_t n = dir_length;
  DWORD attributes;
  if (dir_length == 0 ||
      dir_length + sizeof name / sizeof name[0] + 1 > sizeof candidate / sizeof candidate[0]) {
    return 0;
  }
  memcpy(candidate, dir, dir_length * sizeof dir[0]);
  if (candidate[n - 1] != L'\\' && candidate[n - 1] != L'/') {
    candidate[n++] = L'\\';
  }
  memcpy(candidate + n, name, sizeof name);
  attributes = GetFileAttributesW(candidate);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         to_path(candidate, path, room);
}

/* The module by name: beside this program, in the system directories, then
 * in the absolute directories on PATH, in that order, as Windows would look,
 * but never in the current directory, where a planted DLL may wait, nor in a
 * relative entry, which is the current directory's. Windows offers no way to
 * leave those out that Windows XP has too, so the search is ours. */
static int find_module(char *path, size_t room) {
  wchar_t dir[MAX_PATH * 4];
  const DWORD capacity = sizeof dir / sizeof dir[0];
  wchar_t *entry;
  wchar_t *list;
  wchar_t *slash;
  DWORD n = GetModuleFileNameW(NULL, dir, capacity);
  int found = 0;
  slash = n > 0 && n < capacity ? wcsrchr(dir, L'\\') : NULL;
  if (slash != NULL && module_in(dir, (size_t)(slash - dir), path, room)) {
    return 1;
  }
  n = GetSystemDirectoryW(dir, capacity);
  if (n > 0 && n < capacity && module_in(dir, n, path, room)) {
    return 1;
  }
  n = GetWindowsDirectoryW(dir, capacity);
  if (n > 0 && n < capacity && module_in(dir, n, path, room)) {
    return 1;
  }
  n = GetEnvironmentVariableW(L"PATH", NULL, 0);
  list = n > 0 ? (wchar_t *)malloc(n * sizeof *list) : NULL;
  if (list == NULL || GetEnvironmentVariableW(L"PATH", list, n) >= n) {
    free(list);
    return 0;
  }
  for (entry = list; !found && *entry != L'\0';) {
    wchar_t *end = wcschr(entry, L';');
    const size_t length = end ? (size_t)(end - entry) : wcslen(entry);
    const int absolute =
        (length >= 3 && entry[1] == L':' && (entry[2] == L'\\' || entry[2] == L'/')) ||
        (length >= 2 && entry[0] == L'\\' && entry[1] == L'\\');
    found = absolute && module_in(entry, length, path, room);
    entry = end ? end + 1 : entry + length;
  }
  free(list);
  return found;
}

int resolve_module(const char *given, char *path, size_t room) {
  wchar_t full[MAX_PATH * 4];
  const DWORD capacity = sizeof full / sizeof full[0];
  wchar_t *wide;
  DWORD n;
  if (given == NULL) {
    if (!find_module(path, room)) {
      complain("cannot find %s beside this program or where Windows looks for it (the "
               "current directory is not searched)",
               MODULE);
      return 0;
    }
    return 1;
  }
  wide = widen(given);
  n = wide != NULL ? GetFullPathNameW(wide, capacity, full, NULL) : 0;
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

/* The machine this tool is built for, as a PE file header names it. */
#if defined(__x86_64__)
static const unsigned kOwnMachine = PE_MACHINE_X64;
#elif defined(__i386__)
static const unsigned kOwnMachine = PE_MACHINE_X86;
#else
#  error "a machine this tool is not built for"
#endif

/* Why the PE image `pe` is no module for this tool, or NULL where it is
 * one: a DLL for this tool's machine whose headers and sections all lie
 * within the file, with native code to call. A machine of neither width
 * is named in `other`. */
static const char *unfit_module(const struct pe_file *pe, const char **other) {
  const unsigned machine = pe_machine(pe);
  struct pe_section section;
  size_t cursor = 0;
  *other = NULL;
  if (machine != kOwnMachine) {
    if (machine == PE_MACHINE_X64 && kOwnMachine == PE_MACHINE_X86) {
      return "a 64-bit module; this tool is 32-bit";
    }
    if (machine == PE_MACHINE_X86 && kOwnMachine == PE_MACHINE_X64) {
      return "a 32-bit module; this tool is 64-bit";
    }
    *other = pe_machine_name(machine);
    return "";
  }
  if (!pe_is_dll(pe)) {
    return "a Windows program, not a DLL";
  }
  if (!pe_headers_within(pe)) {
    /* The loader maps the headers whole: past the file's end, a load of
     * such a copy never returns on some systems. */
    return "cut short: its headers end past the end of the file";
  }
  if (pe_headers_size(pe) < pe_section_table_end(pe)) {
    return "not a Windows DLL: its headers end before its section table";
  }
  /* A copy cut short would fault as the loader maps it. */
  if (pe->sections_whole < pe->section_count) {
    return "cut short: its contents end past the end of the file";
  }
  while (pe_next_section(pe, &cursor, &section)) {
    if (section.offset > pe->length || section.raw_size > pe->length - section.offset) {
      return "cut short: its contents end past the end of the file";
    }
  }
  if (pe_il_only(pe)) {
    return "a .NET assembly of IL alone, with no native function for a host to call";
  }
  return NULL;
}

/* A module for this tool's machine is a PE DLL for this tool's machine
 * whose sections all lie within the file (see unfit_module). */
int vet_module(const char *path, const char *name) {
  wchar_t *wide = widen(path);
  const DWORD attributes = wide != NULL ? GetFileAttributesW(wide) : INVALID_FILE_ATTRIBUTES;
  HANDLE file = INVALID_HANDLE_VALUE;
  const char *why = NULL;
  const char *other = NULL;
  char refusal[128];
  int regular;
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    file = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, NULL);
  }
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (file == INVALID_HANDLE_VALUE && !(attributes & FILE_ATTRIBUTE_DIRECTORY))) {
    complain_windows("cannot open", name, GetLastError());
    free(wide);
    return 0;
  }
  free(wide);
  regular = file != INVALID_HANDLE_VALUE && GetFileType(file) == FILE_TYPE_DISK &&
            GetFileSize(file, NULL) != INVALID_FILE_SIZE;
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
  }
  if (!regular) {
    why = "not a regular file";
  } else {
    size_t length;
    unsigned char *image = read_file(path, &length);
    struct pe_file pe;
    if (image == NULL) {
      why = "not a Windows DLL: larger than any module, or it cannot be read";
    } else if (!pe_open(&pe, image, length)) {
      (void)snprintf(refusal, sizeof refusal, "not a Windows DLL: %s", pe_reason_text(pe.refusal));
      why = refusal;
    } else {
      why = unfit_module(&pe, &other);
    }
    free(image);
  }
  if (other != NULL) {
    complain("%s: a module for %s; this tool is for another", shown(name), other);
    return 0;
  }
  if (why != NULL) {
    complain("%s: %s", shown(name), why);
    return 0;
  }
  return 1;
}

/* The whole file at `path`, if it is no larger than any module is, or NULL;
 * its length in `length`. */
static unsigned char *read_image(const char *path, size_t *length) {
  enum { kLargest = 64 << 20 };
  unsigned char *image = read_file(path, length);
  if (image != NULL && *length > kLargest) {
    free(image);
    image = NULL;
  }
  return image;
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

int module_build(const char *path, char *text, size_t room) {
  size_t length;
  unsigned char *image = read_image(path, &length);
  struct pe_file pe;
  const int found =
      image != NULL && pe_open(&pe, image, length) && pe_file_description(&pe, text, room);
  free(image);
  return found;
}

/* Loaded by its full path, its own imports found beside it. */
int load_module(struct module *module, const char *path, int by_ordinal,
                struct load_failure *failure) {
  wchar_t *wide = widen(path);
  memset(failure, 0, sizeof *failure);
  module->handle = wide != NULL ? LoadLibraryExW(wide, NULL, LOAD_WITH_ALTERED_SEARCH_PATH) : NULL;
  free(wide);
  if (module->handle == NULL) {
    failure->error = GetLastError();
    return 0;
  }
  /* Through a generic function pointer, as FARPROC is one. */
  module->fn = (qelt_GetKeyValue_fn)(void (*)(void))GetProcAddress(
      (HMODULE)module->handle,
      by_ordinal ? MAKEINTRESOURCEA(QELT_GETKEYVALUE_ORDINAL) : "qelt_GetKeyValue");
  if (module->fn == NULL) {
    failure->no_export = 1;
    failure->error = GetLastError();
    FreeLibrary((HMODULE)module->handle);
    return 0;
  }
  return 1;
}

/* Whether the DLL `name` is in a folder that the loader searches for the
 * imports of the module in `folder`, as LoadLibraryExW with
 * LOAD_WITH_ALTERED_SEARCH_PATH does; an API set's name, which names no
 * file, counts as found. */
static int import_found(const char *name, const wchar_t *folder) {
  wchar_t system[MAX_PATH];
  wchar_t windows[MAX_PATH];
  wchar_t found[MAX_PATH];
  wchar_t *wide = widen(name);
  const DWORD path_length = GetEnvironmentVariableW(L"PATH", NULL, 0);
  const size_t room = wcslen(folder) + 2 * MAX_PATH + path_length + 8;
  wchar_t *search = (wchar_t *)malloc(room * sizeof *search);
  int is = _strnicmp(name, "api-ms-", 7) == 0 || _strnicmp(name, "ext-ms-", 7) == 0;
  if (!is && wide != NULL && search != NULL &&
      GetSystemDirectoryW(system, MAX_PATH) - 1U < MAX_PATH - 1U &&
      GetWindowsDirectoryW(windows, MAX_PATH) - 1U < MAX_PATH - 1U) {
    size_t n = (size_t)swprintf(search, room, L"%ls;.;%ls;%ls;", folder, system, windows);
    if (path_length > 0) {
      (void)GetEnvironmentVariableW(L"PATH", search + n, (DWORD)(room - n));
    }
    is = SearchPathW(search, wide, NULL, MAX_PATH, found, NULL) != 0;
  }
  free(search);
  free(wide);
  return is;
}

/* "; it imports NAME, which …" for each import of the module at `path`
 * that no folder of the search holds. */
static void name_missing_imports(const char *path, char *text, size_t room) {
  size_t length;
  unsigned char *image = read_image(path, &length);
  wchar_t *folder = widen(path);
  wchar_t *slash = folder != NULL ? wcsrchr(folder, L'\\') : NULL;
  struct pe_file pe;
  struct pe_dll dll;
  size_t cursor = 0;
  if (slash != NULL) {
    *slash = L'\0';
  }
  while (slash != NULL && image != NULL && pe_open(&pe, image, length) &&
         pe_next_import(&pe, &cursor, &dll)) {
    const size_t n = strlen(text);
    if (!import_found(dll.name, folder)) {
      (void)snprintf(text + n, room - n,
                     "; it imports %s, which is in none of the folders the loader searches",
                     dll.name);
    }
  }
  free(folder);
  free(image);
}

void explain_load_failure(const struct load_failure *failure, const char *path, int by_ordinal,
                          char *text, size_t room) {
  if (!failure->no_export) {
    windows_message(text, room, "cannot load", path, failure->error);
    if (failure->error == ERROR_MOD_NOT_FOUND) {
      name_missing_imports(path, text, room);
    }
    return;
  }
  windows_message(text, room, by_ordinal ? "no ordinal 100 in" : "no qelt_GetKeyValue in", path,
                  failure->error);
  if (!by_ordinal) {
    size_t length;
    unsigned char *image = read_image(path, &length);
    struct pe_file pe;
    struct pe_export target;
    if (image != NULL && pe_open(&pe, image, length) &&
        pe_export(&pe, "qelt_GetKeyValue", -1, &target) && target.forwarder[0] != '\0') {
      const size_t n = strlen(text);
      (void)snprintf(text + n, room - n, "; the export forwards to %s, which cannot be resolved",
                     target.forwarder);
    }
    free(image);
  }
}

void unload_module(struct module *module) { FreeLibrary((HMODULE)module->handle); }

/* One call, and how many bytes of arguments the callee popped: 0 for cdecl,
 * 12 for stdcall. On 32-bit Windows the call is made with the stack pointer
 * saved and restored around it, so that a callee of either convention
 * returns here with the stack as it was. */
qelt_int32_t call_module(qelt_GetKeyValue_fn fn, const char *key, char *buffer, qelt_int32_t size,
                         long *popped) {
#if defined(__i386__)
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

/* "exports SAME BASE ENTRIES": whether the name and ordinal 100 give one
 * function, and the export table's ordinal base and size, as the loaded
 * image says. */
int report_exports(const struct module *module, int (*report)(const char *format, ...)) {
  const HMODULE handle = (HMODULE)module->handle;
  const unsigned char *base = (const unsigned char *)handle;
  const IMAGE_NT_HEADERS *nt =
      (const IMAGE_NT_HEADERS *)(base + ((const IMAGE_DOS_HEADER *)base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY *directory =
      &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  const FARPROC by_name = GetProcAddress(handle, "qelt_GetKeyValue");
  const FARPROC by_ordinal = GetProcAddress(handle, MAKEINTRESOURCEA(QELT_GETKEYVALUE_ORDINAL));
  unsigned long ordinal_base = 0;
  unsigned long entries = 0;
  if (directory->Size != 0) {
    const IMAGE_EXPORT_DIRECTORY *exports =
        (const IMAGE_EXPORT_DIRECTORY *)(base + directory->VirtualAddress);
    ordinal_base = exports->Base;
    entries = exports->NumberOfFunctions;
  }
  return report("exports %d %lu %lu", by_ordinal != NULL && by_ordinal == by_name, ordinal_base,
                entries);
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
