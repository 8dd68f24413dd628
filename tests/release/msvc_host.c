/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* A host built with the Microsoft ABI (clang for *-pc-windows-msvc, linked by
 * lld-link against qelt_conf.lib) and nothing else: no C runtime, an entry
 * point of its own, and kernel32 for output and exit. It prints what the
 * module answers for the key and exits 0, or 1 when the module answered 0,
 * or 3 when, on 32-bit, the call did not leave the stack pointer where it
 * was: a callee that pops its own arguments is not the cdecl the header
 * promises. */
#include <qelt_conf.h>

#define STD_OUTPUT_HANDLE ((unsigned long)-11)
__declspec(dllimport) void *__stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void *file, const void *data,
                                              unsigned long size,
                                              unsigned long *written, void *overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned code);

void entry(void) {
  char buffer[260];
  unsigned long written;
  int32_t length;
#if defined(_M_IX86)
  unsigned long before, after;
  __asm__ volatile("movl %%esp, %0" : "=r"(before) : : "memory");
  length = qelt_GetKeyValue(QELT_KEY_CHARSETPATH, buffer, (int32_t)sizeof buffer);
  __asm__ volatile("movl %%esp, %0" : "=r"(after) : : "memory");
  if (before != after) {
    ExitProcess(3);
  }
#else
  length = qelt_GetKeyValue(QELT_KEY_CHARSETPATH, buffer, (int32_t)sizeof buffer);
#endif
  if (length == 0) {
    ExitProcess(1);
  }
  buffer[length] = '\n';
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), buffer, (unsigned long)length + 1, &written, 0);
  ExitProcess(0);
}
