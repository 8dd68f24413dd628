/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* A host program as Visual C++ builds one (clang-cl, linked by lld-link),
 * for --host to judge: no C runtime, an entry point of its own, kernel32
 * for output and exit. It prints what qelt_conf answers for Charsetpath.
 * Linked either through the import library or with /delayload, for which
 * it brings the helper that Microsoft's delayimp.lib would: it binds the
 * function on its first call, from the descriptor lld-link writes. */
#include <qelt_conf.h>

#include <stdint.h>

#define STD_OUTPUT_HANDLE ((unsigned long)-11)
__declspec(dllimport) void *__stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void *file, const void *data, unsigned long size,
                                              unsigned long *written, void *overlapped);
__declspec(dllimport) void *__stdcall LoadLibraryA(const char *name);
__declspec(dllimport) void *__stdcall GetProcAddress(void *module, const char *name);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned code);

/* A delay-load descriptor of relative addresses, as lld-link writes it. */
struct delay_descriptor {
  uint32_t attributes, name, module, slots, names, bound, unload, stamp;
};

/* Where lld-link put the image; written through, so not const. The names
 * are the linker's and the delay-load thunks'. */
extern char __ImageBase[]; /* NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp) */

/* NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp) */
void *__stdcall __delayLoadHelper2(const struct delay_descriptor *delay, void **slot);
/* NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp) */
void *__stdcall __delayLoadHelper2(const struct delay_descriptor *delay, void **slot) {
  char *base = __ImageBase;
  void **module = (void **)(void *)(base + delay->module);
  const uintptr_t *names = (const uintptr_t *)(void *)(base + delay->names);
  const uintptr_t name = names[slot - (void **)(void *)(base + delay->slots)];
  void *handle = *module;
  void *function;
  if (handle == 0) {
    handle = LoadLibraryA(base + delay->name);
    *module = handle;
  }
  /* An ordinal goes to GetProcAddress as a pointer's value, as its API has it. */
  function = handle == 0 ? 0
                         : GetProcAddress(handle, (name >> (sizeof name * 8 - 1)) != 0
                                                      ? (const char *)(name & 0xFFFF) /* NOLINT */
                                                      : base + name + 2);
  if (function == 0) {
    ExitProcess(2);
  }
  *slot = function;
  return function;
}

void entry(void);
void entry(void) {
  char buffer[260];
  unsigned long written;
  unsigned long n = 0;
  if (qelt_GetKeyValue(QELT_KEY_CHARSETPATH, buffer, (qelt_int32_t)sizeof buffer) <= 0) {
    ExitProcess(1);
  }
  while (buffer[n] != '\0') {
    ++n;
  }
  buffer[n++] = '\n';
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), buffer, n, &written, 0);
  ExitProcess(0);
}
