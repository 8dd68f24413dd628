/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/*
 * qelt_conf: configuration values for a host program, asked for by key.
 *
 * A host loads the module at run time (qelt_conf.dll on Windows,
 * libqelt_conf.so.1 on Linux) and calls its one export, qelt_GetKeyValue,
 * by name or, on Windows, by ordinal QELT_GETKEYVALUE_ORDINAL.
 */
#ifndef QELT_CONF_H
#define QELT_CONF_H

/* qelt_int32_t: the signed 32-bit integer of the interface, int32_t. Visual
 * C++ has <stdint.h> only from Visual Studio 2010 (_MSC_VER 1600); from 6.0
 * to 2008 the same type is __int32. */
#if defined(_MSC_VER) && _MSC_VER < 1600
typedef __int32 qelt_int32_t;
#else
#  include <stdint.h>
typedef int32_t qelt_int32_t;
#endif

/* Export or import linkage. Define QELT_EXPORT yourself to override it,
 * for example as nothing when you only resolve the function at run time. */
#ifndef QELT_EXPORT
#  if defined(_WIN32)
#    if defined(QELT_CONF_BUILDING)
#      define QELT_EXPORT __declspec(dllexport)
#    else
#      define QELT_EXPORT __declspec(dllimport)
#    endif
#  elif defined(__GNUC__)
#    define QELT_EXPORT __attribute__((visibility("default")))
#  else
#    define QELT_EXPORT
#  endif
#endif

/* The calling convention is part of the binary interface: the 32-bit DLL is
 * cdecl, so a host compiled with another default (/Gz, /Gr) must still say
 * so at every call. Its stdcall build (the win32-stdcall release) is for hosts
 * that call with __stdcall: define QELT_CONF_STDCALL for it, as its CMake
 * package and qelt_conf.pc do. Elsewhere there is one convention. */
#ifndef QELT_CALL
#  if defined(_WIN32) && !defined(_WIN64) && defined(QELT_CONF_STDCALL)
#    define QELT_CALL __stdcall
#  elif defined(_WIN32) && !defined(_WIN64)
#    define QELT_CALL __cdecl
#  else
#    define QELT_CALL
#  endif
#endif

/* The version of this header, which is the library's. A host can compare it
 * with what it was written for; the module itself exports no version. */
#define QELT_CONF_VERSION_MAJOR 1
#define QELT_CONF_VERSION_MINOR 0
#define QELT_CONF_VERSION_PATCH 0
#define QELT_CONF_VERSION "1.0.0"

/* The export ordinal of qelt_GetKeyValue in qelt_conf.dll. It never changes. */
#define QELT_GETKEYVALUE_ORDINAL 100

/* The one key the library answers: the directory of the character-set tables. */
#define QELT_KEY_CHARSETPATH "Charsetpath"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Copies the value of `key` into `buffer` and returns its length in bytes.
 *
 * "Charsetpath" is the table directory: the value of the environment variable
 * QELT_TBLPATH (its name matched without regard to ASCII case, the first such
 * entry taken, its text used byte for byte, even when empty), or "base2\" when
 * the variable is absent.
 *
 * On success the value is followed by NUL bytes up to `size`: all `size` bytes
 * are written and the result is the value's length. A value needs at least
 * length + 1 bytes; one of exactly `size` bytes or more is refused, so the
 * buffer always holds a terminated string. An empty value returns 0 with all
 * `size` bytes set to NUL.
 *
 * Returns 0 and leaves `buffer` untouched for any other key (the comparison is
 * exact and case-sensitive), for a value that does not fit, and for size <= 0.
 *
 * The environment is read once, when the module is loaded: later changes by
 * the host are not seen until the module is unloaded and loaded again.
 * Safe to call from any number of threads at once; it writes only `buffer`.
 * `key` must be a NUL-terminated string and `buffer` must hold `size` bytes.
 */
QELT_EXPORT qelt_int32_t QELT_CALL qelt_GetKeyValue(const char *key, char *buffer,
                                                    qelt_int32_t size);

/* For hosts that resolve the export by name or by ordinal. */
typedef qelt_int32_t(QELT_CALL *qelt_GetKeyValue_fn)(const char *key, char *buffer,
                                                     qelt_int32_t size);

#ifdef __cplusplus
}
#endif

#endif /* QELT_CONF_H */
