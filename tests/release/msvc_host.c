/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* A host built with the Microsoft ABI (clang-cl, linked by lld-link against
 * qelt_conf.lib) and nothing else: no C runtime, an entry point of its own,
 * and kernel32 for output, for finding the export and for exit. Built with
 * each default calling convention a Visual C++ host can have.
 *
 * It reaches the export three ways, through the import library, by name and
 * by ordinal 100, checks that all three are one function, and makes the same
 * calls through each: the value; another key; the value's exact fit, one byte
 * more, and sizes 0 and -1. A refused call must leave the buffer untouched,
 * an answer must fill the rest of it with NULs, and on 32-bit every call must
 * leave the stack pointer where it was: a callee that pops its arguments is
 * not the cdecl that the header promises. It prints the value and exits 0, or
 * prints what failed and exits 1. */
#include <qelt_conf.h>

#define STD_OUTPUT_HANDLE ((unsigned long)-11)
__declspec(dllimport) void *__stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void *file, const void *data, unsigned long size,
                                              unsigned long *written, void *overlapped);
__declspec(dllimport) void *__stdcall GetModuleHandleA(const char *name);
__declspec(dllimport) void *__stdcall GetProcAddress(void *module, const char *name);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned code);

enum { kSize = 260, kFill = 0xEE };

static void print(const char *text, unsigned long length) {
  unsigned long written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, 0);
}

static unsigned long length_of(const char *text) {
  unsigned long n = 0;
  while (text[n] != '\0') {
    ++n;
  }
  return n;
}

static void fail(const char *way, const char *what) {
  print("FAIL: through ", 14);
  print(way, length_of(way));
  print(": ", 2);
  print(what, length_of(what));
  print("\n", 1);
  ExitProcess(1);
}

/* One call, with the buffer filled first and the stack pointer compared. */
static qelt_int32_t call(qelt_GetKeyValue_fn fn, const char *way, const char *key,
                         unsigned char *buffer, qelt_int32_t size) {
  qelt_int32_t result;
  int i;
  for (i = 0; i < kSize; ++i) {
    buffer[i] = kFill;
  }
#if defined(_M_IX86)
  {
    unsigned long before, after;
    __asm__ volatile("movl %%esp, %0" : "=r"(before) : : "memory");
    result = fn(key, (char *)buffer, size);
    __asm__ volatile("movl %%esp, %0" : "=r"(after) : : "memory");
    if (before != after) {
      fail(way, "the stack pointer moved across the call");
    }
  }
#else
  (void)way;
  result = fn(key, (char *)buffer, size);
#endif
  return result;
}

static int untouched(const unsigned char *buffer) {
  int i;
  for (i = 0; i < kSize; ++i) {
    if (buffer[i] != kFill) {
      return 0;
    }
  }
  return 1;
}

static qelt_int32_t check(qelt_GetKeyValue_fn fn, const char *way, unsigned char *value) {
  unsigned char buffer[kSize];
  qelt_int32_t n = call(fn, way, QELT_KEY_CHARSETPATH, value, kSize);
  qelt_int32_t i;
  if (n <= 0 || n >= kSize) {
    fail(way, "no value for Charsetpath");
  }
  for (i = n; i < kSize; ++i) {
    if (value[i] != '\0') {
      fail(way, "the value is not followed by NULs");
    }
  }
  if (call(fn, way, "charsetpath", buffer, kSize) != 0 || !untouched(buffer)) {
    fail(way, "another key was answered");
  }
  if (call(fn, way, QELT_KEY_CHARSETPATH, buffer, n) != 0 || !untouched(buffer)) {
    fail(way, "the exact fit was answered");
  }
  if (call(fn, way, QELT_KEY_CHARSETPATH, buffer, n + 1) != n || buffer[n] != '\0') {
    fail(way, "one byte more than the value was refused");
  }
  for (i = 0; i < n; ++i) {
    if (buffer[i] != value[i]) {
      fail(way, "one byte more than the value gave another value");
    }
  }
  if (call(fn, way, QELT_KEY_CHARSETPATH, buffer, 0) != 0 || !untouched(buffer) ||
      call(fn, way, QELT_KEY_CHARSETPATH, buffer, -1) != 0 || !untouched(buffer)) {
    fail(way, "size 0 or -1 was answered");
  }
  return n;
}

void __cdecl entry(void) {
  void *module = GetModuleHandleA("qelt_conf.dll");
  qelt_GetKeyValue_fn imported = qelt_GetKeyValue;
  qelt_GetKeyValue_fn by_name = (qelt_GetKeyValue_fn)GetProcAddress(module, "qelt_GetKeyValue");
  qelt_GetKeyValue_fn by_ordinal = (qelt_GetKeyValue_fn)GetProcAddress(
      module, (const char *)(__UINTPTR_TYPE__)QELT_GETKEYVALUE_ORDINAL);
  unsigned char value[kSize];
  qelt_int32_t n;
  if (by_name != imported || by_ordinal != imported) {
    fail("GetProcAddress", "the import, the name and ordinal 100 are not one function");
  }
  check(by_name, "the name", value);
  check(by_ordinal, "ordinal 100", value);
  n = check(imported, "the import library", value);
  value[n] = '\n';
  print((const char *)value, (unsigned long)n + 1);
  ExitProcess(0);
}
