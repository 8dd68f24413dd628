/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* Finding, vetting and loading the module on Windows, in wide characters
 * (see getkey_platform_windows.c). Only what Windows XP has. */
#include "getkey.h"
#include "getkey_windows.h"

#include "pe_file.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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
int find_module_by_name(char *path, size_t room) {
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

const char *const module_search = "beside this program or where Windows looks for it";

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
