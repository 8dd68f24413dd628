/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* A host program of one kind, for --host to judge without running it, and
 * for a run to confirm where a run can tell. It prints what qelt_conf
 * answers for Charsetpath, SITES times.
 *   HOST_RUN_TIME  LoadLibraryA (dlopen) and GetProcAddress (dlsym), not the
 *                  import table; with HOST_WIDE_NAME, LoadLibraryW; with
 *                  HOST_BUILT_NAME, the name in a local array, which a
 *                  compiler builds from immediates in the code; with
 *                  HOST_BY_ORDINAL, GetProcAddress asked for ordinal 100
 *   HOST_DECOY     names the module in a message and binds nothing
 *   QELT_CONF_STDCALL  calls with __stdcall
 * How it is linked (by name, by ordinal, delay-loaded) is the build's. */
#include <qelt_conf.h>

#include <stdio.h>

#if defined(HOST_RUN_TIME) && defined(_WIN32)
#  include <windows.h>
#elif defined(HOST_RUN_TIME)
#  include <dlfcn.h>
#endif

#if !defined(SITES)
#  define SITES 1
#endif

#if !defined(HOST_DECOY)
/* Kept from being merged into one call. */
static void show(qelt_int32_t n, const char *buffer) {
  if (n > 0) {
    (void)printf("%s\n", buffer);
  }
}
#endif

int main(void) {
  char buffer[260];
#if defined(HOST_DECOY)
  (void)printf("this program works without qelt_conf.dll\n");
  (void)buffer;
  return 0;
#else
#  if defined(HOST_RUN_TIME) && defined(_WIN32)
#    if defined(HOST_WIDE_NAME)
  HMODULE module = LoadLibraryW(L"qelt_conf.dll");
#    elif defined(HOST_BUILT_NAME)
  char name[] = "qelt_conf.dll";
  HMODULE module = LoadLibraryA(name);
#    else
  HMODULE module = LoadLibraryA("qelt_conf.dll");
#    endif
#    if defined(HOST_BY_ORDINAL)
  const char *function = MAKEINTRESOURCEA(QELT_GETKEYVALUE_ORDINAL);
#    else
  const char *function = "qelt_GetKeyValue";
#    endif
  qelt_GetKeyValue_fn get =
      module ? (qelt_GetKeyValue_fn)(void (*)(void))GetProcAddress(module, function) : NULL;
#  elif defined(HOST_RUN_TIME)
  void *module = dlopen("libqelt_conf.so.1", RTLD_NOW);
  qelt_GetKeyValue_fn get = NULL;
  if (module != NULL) {
    *(void **)&get = dlsym(module, "qelt_GetKeyValue");
  }
#  else
#    define get qelt_GetKeyValue /* each call straight through the import */
#  endif
#  if defined(HOST_RUN_TIME)
  if (get == NULL) {
    return 1;
  }
#  endif
  show(get(QELT_KEY_CHARSETPATH, buffer, (qelt_int32_t)sizeof buffer), buffer);
#  if SITES > 1
  show(get("Charset"
           "path",
           buffer, 100),
       buffer);
#  endif
  return 0;
#endif
}
