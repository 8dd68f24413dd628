/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* --host PROGRAM [--module PATH]: whether a program would work with a
 * module, read from the two files and never from running either. A line
 * each for the host, its binding, the convention its calls use, where its
 * loader would look and the module, then one verdict: "verdict: fits"
 * (exit 0), "verdict: does not fit: REASON" (1) or "verdict: cannot tell:
 * REASON" (3). */
#include "getkey.h"

#include "elf_file.h"
#include "host_file.h"
#include "host_fit.h"
#include "pe_file.h"
#include "x86_decode.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* --- The host ---------------------------------------------------------- */

static void print_host(const char *path, const struct host_facts *h) {
  if (h->format == HOST_PE) {
    const char *subsystem = h->subsystem == 2 ? "GUI" : h->subsystem == 3 ? "console" : "other";
    (void)printf("host %s: %s, %s, %s, %s subsystem %u.%u\n", shown(path),
                 h->wide ? "PE32+" : "PE32", pe_machine_name(h->machine),
                 h->library ? "a DLL" : "a program", subsystem, h->subsystem_major,
                 h->subsystem_minor);
  } else {
    (void)printf("host %s: ELF %s, %s, %s\n", shown(path), h->wide ? "64-bit" : "32-bit",
                 elf_machine_name(h->machine),
                 h->pie       ? "a PIE program"
                 : h->library ? "a shared library"
                              : "a program");
  }
}

static void print_binding(const struct host_facts *h) {
  const char *name = shown(h->module_name);
  const char *how = h->by_ordinal ? "by ordinal 100" : "by name";
  switch (h->binding) {
  case HOST_IMPORTS:
    if (h->format == HOST_ELF) {
      (void)printf("binding: needs %s, %s%s%s\n", name,
                   h->needed_version[0] ? "version " : "with no symbol version",
                   shown(h->needed_version), "");
    } else {
      (void)printf("binding: imports qelt_GetKeyValue from %s %s\n", name, how);
    }
    break;
  case HOST_DELAY_LOADS:
    (void)printf("binding: delay-loads qelt_GetKeyValue from %s %s, %s\n", name, how,
                 h->delay == HOST_DELAY_GNU        ? "by GNU ld's descriptor, which the "
                                                     "delay-import directory leaves out"
                 : h->delay == HOST_DELAY_ABSOLUTE ? "by a descriptor of addresses (Visual C++ "
                                                     "6.0's layout)"
                                                   : "by a descriptor of relative addresses");
    break;
  case HOST_LOADS_AT_RUN:
    (void)printf("binding: loads %s at run time, %s then %s%s (evidence from the file, not "
                 "proof)\n",
                 name, h->loader_call[0] ? shown(h->loader_call) : "LoadLibrary",
                 h->format == HOST_ELF ? "dlsym" : "GetProcAddress",
                 h->by_ordinal ? " by ordinal 100" : "");
    break;
  case HOST_BINDS_NOTHING:
    (void)printf("binding: none of qelt_conf%s\n",
                 h->named_only_as_data ? " (its name appears only as data)" : "");
    break;
  }
}

/* --- Where the loader would look ----------------------------------------- */

/* The folder of `path`, into `folder`. */
static void folder_of(const char *path, char *folder, size_t room) {
  const char *slash = strrchr(path, '/');
  const char *back = strrchr(path, '\\');
  size_t n;
  if (back != NULL && (slash == NULL || back > slash)) {
    slash = back;
  }
  n = slash != NULL ? (size_t)(slash - path) : 0;
  if (n == 0 && slash != NULL) {
    n = 1; /* the root */
  }
  (void)snprintf(folder, room, "%.*s", (int)n, slash != NULL ? path : ".");
}

/* Windows: the program's folder first, after what may come before it. */
static int search_pe(const char *program, const struct host_facts *h, char *found, size_t room) {
  char folder[kPathRoom];
  char local[kPathRoom + 16];
  char manifest[kPathRoom + 16];
  size_t length;
  unsigned char *external;
  folder_of(program, folder, sizeof folder);
  (void)snprintf(manifest, sizeof manifest, "%s.manifest", program);
  external = read_file(manifest, &length);
  if (external != NULL || h->embedded_manifest) {
    (void)printf("search: %s manifest%s; a .local redirection is then ignored\n",
                 external != NULL ? "an external" : "an embedded",
                 h->manifest_names_module || (external != NULL && length > 0 &&
                                              strstr((const char *)external, "qelt_conf") != NULL)
                     ? " that names qelt_conf.dll as a file of the program's own"
                     : "");
  } else {
    (void)snprintf(local, sizeof local, "%s.local", program);
    if (file_in_folder(local, "qelt_conf.dll", 1, found, room)) {
      (void)printf("search: %s, in the program's .local folder, comes first\n", shown(found));
      return 1;
    }
  }
  free(external);
  if (h->changes_search) {
    (void)printf("search: the program imports a function that changes the search "
                 "(SetDllDirectory or the like): the search may change at run time\n");
  }
  if (file_in_folder(folder, "qelt_conf.dll", 1, found, room)) {
    (void)printf("search: %s, in the program's folder, where the loader looks first\n",
                 shown(found));
    return 1;
  }
  (void)printf("search: no qelt_conf.dll in the program's folder %s; then come the system "
               "folders, the current folder and PATH, which these files cannot tell\n",
               shown(folder));
  return 0;
}

/* Whether the ELF file at `path` is a library the host could take: its
 * class, machine and SONAME, and the version the host needs. */
static int elf_candidate(const char *path, const struct host_facts *h) {
  size_t length;
  unsigned char *bytes = read_file(path, &length);
  struct elf_file elf;
  uint64_t value;
  char soname[256];
  int fits =
      bytes != NULL && elf_open(&elf, bytes, length) && elf.type == ELF_ET_DYN &&
      elf.wide == h->wide && elf.machine == h->machine &&
      (!elf_dynamic(&elf, ELF_DT_SONAME, 0, &value) ||
       (elf_string(&elf, value, soname, sizeof soname) && strcmp(soname, h->module_name) == 0)) &&
      (h->needed_version[0] == '\0' || elf_defines_version(&elf, h->needed_version));
  free(bytes);
  return fits;
}

/* The entries of a colon-separated `list` in turn, $ORIGIN as `origin`:
 * the first that holds a library that fits. */
static int search_list(const char *list, const char *what, const char *origin,
                       const struct host_facts *h, char *found, size_t room) {
  const char *entry = list;
  while (entry != NULL && *entry != '\0') {
    const char *end = strchr(entry, ':');
    const size_t n = end != NULL ? (size_t)(end - entry) : strlen(entry);
    char folder[kPathRoom];
    size_t at = 0;
    size_t i;
    for (i = 0; i < n && at + 1 < sizeof folder; ++i) {
      if (strncmp(entry + i, "$ORIGIN", 7) == 0 || strncmp(entry + i, "${ORIGIN}", 9) == 0) {
        at += (size_t)snprintf(folder + at, sizeof folder - at, "%s", origin);
        i += entry[i + 1] == '{' ? 8 : 6;
      } else {
        folder[at++] = entry[i];
      }
      at = at < sizeof folder ? at : sizeof folder - 1;
    }
    folder[at] = '\0';
    if (folder[0] == '/' && file_in_folder(folder, h->module_name, 0, found, room) &&
        elf_candidate(found, h)) {
      (void)printf("search: %s, by %s\n", shown(found), what);
      return 1;
    }
    entry = end != NULL ? end + 1 : NULL;
  }
  return 0;
}

/* The little-endian word at `p`. */
static size_t le32_at(const unsigned char *p) {
  return (size_t)(p[0] | p[1] << 8 | p[2] << 16 | (size_t)p[3] << 24);
}

/* The library as the cache of ld.so names it: the first entry of that name
 * whose file fits. */
static int search_cache(const struct host_facts *h, char *found, size_t room) {
  static const char magic[] = "glibc-ld.so.cache1.1";
  /* The new format's header, its count of entries, and an entry's key (the
   * library's name) and value (its path), each an offset in the file. */
  enum { kHeader = 48, kCount = 20, kEntry = 24, kKey = 4, kValue = 8, kMostEntries = 1 << 20 };
  size_t length;
  unsigned char *cache = read_file("/etc/ld.so.cache", &length);
  size_t at = 0;
  size_t i;
  int fits = 0;
  while (cache != NULL && at + kHeader <= length &&
         memcmp(cache + at, magic, sizeof magic - 1) != 0) {
    ++at;
  }
  if (cache != NULL && at + kHeader <= length) {
    const size_t count = le32_at(cache + at + kCount);
    for (i = 0; i < count && i < kMostEntries && at + kHeader + kEntry * (i + 1) <= length && !fits;
         ++i) {
      const unsigned char *entry = cache + at + kHeader + kEntry * i;
      const size_t key = le32_at(entry + kKey);
      const size_t value = le32_at(entry + kValue);
      if (key < length && value < length && memchr(cache + key, '\0', length - key) != NULL &&
          memchr(cache + value, '\0', length - value) != NULL &&
          strcmp((const char *)cache + key, h->module_name) == 0 &&
          strlen((const char *)cache + value) < room) {
        (void)snprintf(found, room, "%s", (const char *)cache + value);
        fits = elf_candidate(found, h);
      }
    }
  }
  free(cache);
  if (fits) {
    (void)printf("search: %s, by /etc/ld.so.cache\n", shown(found));
  }
  return fits;
}

/* Linux: ld.so's order, as far as these files and this machine show it. */
static int search_elf(const char *program, const struct host_facts *h, char *found, size_t room) {
  static const char *const defaults[] = {"/lib", "/usr/lib", "/lib64", "/usr/lib64"};
  char origin[kPathRoom];
  size_t i;
  folder_of(program, origin, sizeof origin);
  if (h->runpath[0] == '\0' && search_list(h->rpath, "its RPATH", origin, h, found, room)) {
    return 1;
  }
  if (search_list(getenv("LD_LIBRARY_PATH"), "LD_LIBRARY_PATH", origin, h, found, room) ||
      search_list(h->runpath, "its RUNPATH", origin, h, found, room) ||
      search_cache(h, found, room)) {
    return 1;
  }
  for (i = 0; i < sizeof defaults / sizeof defaults[0]; ++i) {
    if (search_list(defaults[i], "the default folders", origin, h, found, room)) {
      return 1;
    }
  }
  (void)printf("search: no %s that fits in the host's RPATH or RUNPATH, LD_LIBRARY_PATH, "
               "/etc/ld.so.cache or the default folders of this machine\n",
               shown(h->module_name));
  return 0;
}

/* --- The module ---------------------------------------------------------- */

static int read_module(const char *path, const struct host_facts *h, struct module_facts *m) {
  size_t length;
  unsigned char *bytes = read_file(path, &length);
  const int read = bytes != NULL && module_read(bytes, length, h->needed_version, m);
  free(bytes);
  return read;
}

static void print_module(const char *path, const struct module_facts *m) {
  const char *machine = host_machine_name(m->format, m->machine);
  const int known = m->convention == HOST_CDECL || m->convention == HOST_STDCALL;
  if (m->format == HOST_ELF) {
    (void)printf("module %s: ELF %s, %s, %s qelt_GetKeyValue\n", shown(path),
                 m->wide ? "64-bit" : "32-bit", machine, m->by_name ? "exports" : "without");
    return;
  }
  (void)printf(
      "module %s: %s, %s, %s qelt_GetKeyValue%s%s%s%s%s\n", shown(path), m->wide ? "PE32+" : "PE32",
      machine, m->by_name ? "exports" : "without",
      m->ordinal_is_named          ? ", by name and as ordinal 100"
      : m->ordinal_name[0] != '\0' ? ", ordinal 100 being "
                                   : ", no ordinal 100",
      m->ordinal_is_named ? "" : shown(m->ordinal_name),
      m->convention == HOST_ONE_CONVENTION       ? ""
      : m->convention == HOST_CONVENTION_UNKNOWN ? ", a convention its code does not show"
                                                 : ", ",
      known ? host_convention_name(m->convention) : "",
      known ? (m->from_resource ? " as its version resource says" : " by its code's return") : "");
}

/* --- The verdict ------------------------------------------------------- */

static int verdict(enum fit_verdict status, const char *reason) {
  if (status == FIT_FITS) {
    (void)printf("verdict: fits\n");
  } else {
    (void)printf("verdict: %s: %s\n", status == FIT_DOES_NOT_FIT ? "does not fit" : "cannot tell",
                 reason);
  }
  return finish_output((int)status);
}

static void print_calls(const struct host_facts *h, const struct host_calls *calls) {
  if (calls->convention == HOST_ONE_CONVENTION) {
    (void)printf("convention: one, as on every %s\n", host_machine_name(h->format, h->machine));
  } else if (calls->convention == HOST_CONVENTION_UNKNOWN) {
    (void)printf("convention: cannot tell: %s\n", calls->why);
  } else {
    (void)printf("convention: %s, %s: %s\n", host_convention_name(calls->convention),
                 calls->sure ? "sure" : "likely", calls->why);
  }
}

/* Where the module is: PATH as given, or where the host's loader would look
 * first; 0 with a message where PATH cannot be resolved, -1 where no module
 * is found. */
static int find_module(const char *program, const struct host_facts *h,
                       const struct options *options, char *module, size_t room) {
  if (options->module != NULL) {
    return resolve_module(options->module, module, room) ? 1 : 0;
  }
  if (h->format == HOST_PE ? search_pe(program, h, module, room)
                           : search_elf(program, h, module, room)) {
    return 1;
  }
  return -1;
}

/* The module's side, once it fits: the contract's check, where this tool's
 * system can run the module. */
static int check_fitting(const char *module, const struct module_facts *m,
                         const struct options *options) {
#if defined(_WIN32)
  const int here = m->format == HOST_PE;
#else
  const int here = m->format == HOST_ELF;
#endif
  if (!here) {
    (void)printf("check: not run: the module is not for this tool's system\n");
  } else if (check(module, options) != 0) {
    return verdict(FIT_DOES_NOT_FIT, "the module fails the contract's check");
  }
  return verdict(FIT_FITS, "");
}

int host(const char *program, const struct options *options, int and_check) {
  char path[kPathRoom];
  char module[kPathRoom];
  char reason[1400];
  struct host_facts h;
  struct host_calls calls;
  struct module_facts m;
  enum fit_verdict fit;
  size_t length;
  unsigned char *bytes;
  int found;
  if (!full_path(program, path, sizeof path)) {
    return 1;
  }
  bytes = read_file(path, &length);
  if (bytes == NULL) {
    complain("cannot read %s", shown(program));
    return 1;
  }
  if (!host_read(bytes, length, &h)) {
    free(bytes);
    complain("%s: not a program this tool reads: neither a PE image nor an ELF file",
             shown(program));
    return 1;
  }
  free(bytes);
  print_host(path, &h);
  print_binding(&h);
  if (h.binding == HOST_BINDS_NOTHING) {
    return verdict(FIT_DOES_NOT_FIT, "the host binds nothing of qelt_conf");
  }
  host_calls_judge(&h, &calls);
  print_calls(&h, &calls);
  found = find_module(path, &h, options, module, sizeof module);
  if (found == 0) {
    return 1;
  }
  if (found < 0) {
    return verdict(FIT_CANNOT_TELL, "no module given, and none where the loader would look first");
  }
  if (!read_module(module, &h, &m)) {
    (void)printf("module %s: neither a PE image nor an ELF file\n", shown(module));
    return verdict(FIT_DOES_NOT_FIT, "the module is no module at all");
  }
  print_module(module, &m);
  fit = judge_fit(&h, &m, reason, sizeof reason);
  if (fit != FIT_FITS) {
    return verdict(fit, shown(reason));
  }
  return and_check ? check_fitting(module, &m, options) : verdict(FIT_FITS, "");
}
