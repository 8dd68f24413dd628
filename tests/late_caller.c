/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* A DLL that calls the module from its own DLL_PROCESS_DETACH as the process
 * exits: loaded before the module, it is detached after it, so its call
 * comes after the module's teardown. It prints the reply as the probe host's
 * "get" does, through kernel32, the C runtime being past use by then. */
#include "qelt_cases.h"

#include <qelt_conf.h>

#include <windows.h>

enum { kMax = 256 };
static char module_name[MAX_PATH];
static char key[kMax];
static int size;

__declspec(dllexport) void late_call(const char *module, const char *with_key, int with_size) {
  lstrcpynA(module_name, module, MAX_PATH);
  lstrcpynA(key, with_key, kMax);
  size = with_size < 0 ? 0 : with_size > kMax ? kMax : with_size;
}

static void reply(int result, const unsigned char *buffer, int length) {
  static const char digits[] = "0123456789abcdef";
  char line[16 + 2 * kMax];
  DWORD written;
  int n = wsprintfA(line, "get %d 0 0 ", result);
  int i;
  for (i = 0; i < length; ++i) {
    line[n++] = digits[buffer[i] >> 4];
    line[n++] = digits[buffer[i] & 15];
  }
  line[n++] = '\n';
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, (DWORD)n, &written, NULL);
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID at_exit) {
  (void)self;
  if (reason == DLL_PROCESS_DETACH && at_exit != NULL && module_name[0] != '\0') {
    unsigned char buffer[kMax];
    const HMODULE module = GetModuleHandleA(module_name);
    const qelt_GetKeyValue_fn fn = (qelt_GetKeyValue_fn)(void (*)(void))(
        module != NULL ? GetProcAddress(module, "qelt_GetKeyValue") : NULL);
    int i;
    for (i = 0; i < kMax; ++i) {
      buffer[i] = QELT_FILL;
    }
    if (fn != NULL) {
      reply(fn(key, (char *)buffer, size), buffer, size);
    }
  }
  return TRUE;
}
