// SPDX-FileCopyrightText: 2026 The qelt_conf authors
// SPDX-License-Identifier: MIT
// A Windows host's view of the export: found by name and by ordinal under the
// Win32 loader, and called with the calling convention it is built for.
#include <qelt_conf.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <windows.h>

namespace {

qelt_GetKeyValue_fn resolve(HMODULE module, const char *name) {
  return reinterpret_cast<qelt_GetKeyValue_fn>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

TEST(HostCall, ByNameAndByOrdinalIsOneFunction) {
  HMODULE module = LoadLibraryA("qelt_conf");
  ASSERT_NE(module, nullptr) << "error " << GetLastError();
  const qelt_GetKeyValue_fn by_name = resolve(module, "qelt_GetKeyValue");
  const qelt_GetKeyValue_fn by_ordinal =
      resolve(module, MAKEINTRESOURCEA(QELT_GETKEYVALUE_ORDINAL));
  ASSERT_NE(by_name, nullptr);
  EXPECT_EQ(by_ordinal, by_name);
  EXPECT_EQ(resolve(module, MAKEINTRESOURCEA(QELT_GETKEYVALUE_ORDINAL + 1)), nullptr);
  EXPECT_EQ(resolve(module, "_qelt_GetKeyValue"), nullptr);
  EXPECT_TRUE(FreeLibrary(module));
}

#if defined(_M_IX86) || defined(__i386__)
// Pushes the three arguments, calls, and reports how many bytes of them the
// callee left on the stack: all twelve under cdecl, none under stdcall.
std::uint32_t bytes_left_on_stack(qelt_GetKeyValue_fn fn, const char *key, char *buffer,
                                  std::int32_t size, std::int32_t *result) {
  const std::uint32_t args[3] = {reinterpret_cast<std::uint32_t>(key),
                                 reinterpret_cast<std::uint32_t>(buffer),
                                 static_cast<std::uint32_t>(size)};
  std::uint32_t left;
  asm volatile("movl %%esp, %%esi\n\t"
               "pushl 8(%[args])\n\t"
               "pushl 4(%[args])\n\t"
               "pushl 0(%[args])\n\t"
               "call *%[fn]\n\t"
               "movl %%esi, %%ecx\n\t"
               "subl %%esp, %%ecx\n\t"
               "movl %%esi, %%esp"
               : "=a"(*result), "=c"(left)
               : [fn] "r"(fn), [args] "r"(args)
               : "edx", "esi", "memory", "cc");
  return left;
}

// Under the convention the module is built for: cdecl, or stdcall in its
// stdcall build.
TEST(HostCall, TheCalleeTakesItsArgumentsAsItsConventionSays) {
#  if defined(QELT_CONF_STDCALL)
  constexpr std::uint32_t kLeft = 0;
#  else
  constexpr std::uint32_t kLeft = 12;
#  endif
  HMODULE module = LoadLibraryA("qelt_conf");
  ASSERT_NE(module, nullptr);
  char buffer[260];
  std::int32_t result = -1;
  EXPECT_EQ(bytes_left_on_stack(resolve(module, MAKEINTRESOURCEA(QELT_GETKEYVALUE_ORDINAL)),
                                "Charsetpath", buffer, sizeof buffer, &result),
            kLeft);
  EXPECT_EQ(result, static_cast<std::int32_t>(std::string(buffer).size()));
  FreeLibrary(module);
}
#endif

} // namespace
