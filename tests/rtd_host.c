/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* A 32-bit host compiled with -mrtd, whose functions are stdcall unless they
 * say otherwise, as a Visual C++ host built with /Gz is. It calls the module
 * through the header's prototype (linked against the import library) and
 * through a qelt_GetKeyValue_fn, and checks that each call leaves the stack
 * pointer where it was: the header's QELT_CALL must say cdecl for that. Exit
 * status: 0 when both calls are balanced and right, 1 when the prototype's
 * call is not, 2 when the typedef's is not, 3 when an answer is wrong. */
#include <qelt_conf.h>

#include <string.h>

/* The stack pointer around one call; a cdecl callee leaves it as it was. */
#define BALANCED(call, result)                                                                     \
  (__extension__({                                                                                 \
    unsigned long before_, after_;                                                                 \
    __asm__ volatile("movl %%esp, %0" : "=r"(before_) : : "memory");                               \
    (result) = (call);                                                                             \
    __asm__ volatile("movl %%esp, %0" : "=r"(after_) : : "memory");                                \
    before_ == after_;                                                                             \
  }))

int main(void) {
  char buffer[32];
  int32_t length = 0;
  /* Volatile, so that the call goes through the pointer as a host's would. */
  qelt_GetKeyValue_fn volatile through_typedef = &qelt_GetKeyValue;

  memset(buffer, 0x7f, sizeof buffer);
  if (!BALANCED(qelt_GetKeyValue(QELT_KEY_CHARSETPATH, buffer, (int32_t)sizeof buffer), length)) {
    return 1;
  }
  if (length != 6 || memcmp(buffer, "base2\\", 7) != 0) {
    return 3;
  }

  memset(buffer, 0x7f, sizeof buffer);
  if (!BALANCED(through_typedef(QELT_KEY_CHARSETPATH, buffer, (int32_t)sizeof buffer), length)) {
    return 2;
  }
  return length == 6 && memcmp(buffer, "base2\\", 7) == 0 ? 0 : 3;
}
