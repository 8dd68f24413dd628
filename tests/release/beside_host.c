/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* A Windows host that loads the module as docs/hosts.md shows, with its
 * own load_qelt_conf(), which the test takes from there into
 * load_qelt_conf.c. It prints the path of the module it loaded and the
 * value, and exits 0; or prints "not loaded" and exits 2. With the argument
 * "bare" it loads by bare name instead, as docs/hosts.md warns against: the
 * test's proof that a planted DLL would be found.
 *
 * No C runtime: it builds with clang-cl and nothing but kernel32, as the
 * Visual C++ hosts do, and with MinGW. */
#include <qelt_conf.h>

#if defined(_MSC_VER)
typedef void *HMODULE;
typedef unsigned long DWORD;
#  define NULL ((void *)0)
#  define MAX_PATH 260
#  define LOAD_WITH_ALTERED_SEARCH_PATH 8
#  define STD_OUTPUT_HANDLE ((DWORD)-11)
__declspec(dllimport) DWORD __stdcall GetModuleFileNameA(HMODULE module, char *path, DWORD size);
__declspec(dllimport) HMODULE __stdcall LoadLibraryA(const char *name);
__declspec(dllimport) HMODULE __stdcall LoadLibraryExA(const char *name, void *file, DWORD flags);
__declspec(dllimport) void *__stdcall GetProcAddress(HMODULE module, const char *name);
__declspec(dllimport) const char *__stdcall GetCommandLineA(void);
__declspec(dllimport) void *__stdcall GetStdHandle(DWORD which);
__declspec(dllimport) int __stdcall WriteFile(void *file, const void *data, DWORD size,
                                              DWORD *written, void *overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned code);
#else
#  include <windows.h>
#endif

#include "load_qelt_conf.c"

static void print(const char *text) {
  DWORD n = 0;
  DWORD written;
  while (text[n] != '\0') {
    ++n;
  }
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, n, &written, NULL);
}

/* Whether the command line's last word is "bare". */
static int bare(void) {
  const char *line = GetCommandLineA();
  DWORD n = 0;
  while (line[n] != '\0') {
    ++n;
  }
  while (n > 0 && line[n - 1] == ' ') {
    --n;
  }
  return n >= 5 && line[n - 5] == ' ' && line[n - 4] == 'b' && line[n - 3] == 'a' &&
         line[n - 2] == 'r' && line[n - 1] == 'e';
}

#if defined(_MSC_VER)
void __cdecl entry(void) {
#else
int main(void) {
#endif
  HMODULE module = bare() ? LoadLibraryA("qelt_conf") : load_qelt_conf();
  char text[MAX_PATH + 1];
  qelt_GetKeyValue_fn get;
  if (module == NULL) {
    print("not loaded\n");
    ExitProcess(2);
  }
  /* Through a function type that GCC lets any function pointer become. */
  get = (qelt_GetKeyValue_fn)(void (*)(void))GetProcAddress(
      module, (const char *)(__UINTPTR_TYPE__)QELT_GETKEYVALUE_ORDINAL);
  if (GetModuleFileNameA(module, text, MAX_PATH) == 0 || get == NULL) {
    print("no path or no export\n");
    ExitProcess(1);
  }
  print(text);
  print("\n");
  if (get(QELT_KEY_CHARSETPATH, text, sizeof text) <= 0) {
    print("no value\n");
    ExitProcess(1);
  }
  print(text);
  print("\n");
  ExitProcess(0);
}
