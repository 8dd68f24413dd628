/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* The library that the needs_dep variant imports, which lies beside it and
 * nowhere else: a loader that looks for a module's imports beside the
 * module finds it, one that looks beside the program does not. */
#if defined(_WIN32)
__declspec(dllexport)
#else
__attribute__((visibility("default")))
#endif
    int qelt_dependency(void) {
  return 0;
}
