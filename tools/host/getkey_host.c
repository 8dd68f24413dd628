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
#include "pe_file.h"
#include "x86_decode.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kFits = 0, kDoesNotFit = 1, kCannotTell = 3 };
enum convention { kNone, kCdecl, kStdcall, kUnknown };

static const char *const convention_names[] = {"one convention", "cdecl", "stdcall", "?"};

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

/* The convention the host's calls use, with `sure` where a cleanup was
 * seen; kUnknown with the reason in `why`. */
static enum convention host_convention(const struct host_facts *h, int *sure, char *why,
                                       size_t room) {
  const unsigned plain = h->sites - h->caller_pops - h->callee_popped;
  *sure = 0;
  if (h->format != HOST_PE || h->machine != PE_MACHINE_X86) {
    *sure = 1;
    return kNone;
  }
  if (h->caller_pops > 0 && h->callee_popped > 0) {
    (void)snprintf(why, room, "its call sites disagree: %u pop the arguments, %u re-reserve them",
                   h->caller_pops, h->callee_popped);
    return kUnknown;
  }
  if (h->caller_pops > 0) {
    *sure = 1;
    (void)snprintf(why, room, "%u of %u call %s 12 bytes of arguments after the call",
                   h->caller_pops, h->sites, h->sites == 1 ? "site pops" : "sites pop");
    return kCdecl;
  }
  if (h->callee_popped > 0) {
    *sure = 1;
    (void)snprintf(why, room, "%u of %u call %s 12 bytes after the call", h->callee_popped,
                   h->sites, h->sites == 1 ? "site re-reserves" : "sites re-reserve");
    return kStdcall;
  }
  if (h->sites == 0) {
    (void)snprintf(why, room, "%s",
                   h->unfollowed > 0 ? "its calls through the pointer cannot be followed"
                                     : "no call site was found");
    return kUnknown;
  }
  /* No cleanup seen, which proves nothing: how the program calls Windows'
   * own functions, which are stdcall, tells its style. */
  if (h->api_rereserved > 0 && h->api_rereserved * 2 >= h->api_sites) {
    (void)snprintf(why, room,
                   "no cleanup after %u call %s, where %u of %u calls to Windows' stdcall "
                   "functions re-reserve their arguments",
                   plain, plain == 1 ? "site" : "sites", h->api_rereserved, h->api_sites);
    return kCdecl;
  }
  if (h->api_sites > 0 && h->api_rereserved == 0) {
    (void)snprintf(why, room,
                   "no cleanup after %u call %s, in a program that pushes its arguments, as "
                   "a stdcall call needs none",
                   plain, plain == 1 ? "site" : "sites");
    return kStdcall;
  }
  (void)snprintf(why, room,
                 "no cleanup after %u call %s, and no calls of a known convention to compare",
                 plain, plain == 1 ? "site" : "sites");
  return kUnknown;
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
      bytes != NULL && elf_open(&elf, bytes, length) && elf.type == ELF_ET_DYN && elf.wide == h->wide &&
      elf.machine == h->machine &&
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

/* The library as the cache of ld.so names it: the first entry of that name
 * whose file fits. */
static int search_cache(const struct host_facts *h, char *found, size_t room) {
  static const char magic[] = "glibc-ld.so.cache1.1";
  size_t length;
  unsigned char *cache = read_file("/etc/ld.so.cache", &length);
  size_t at = 0;
  size_t i;
  int fits = 0;
  while (cache != NULL && at + 48 <= length && memcmp(cache + at, magic, sizeof magic - 1) != 0) {
    ++at;
  }
  if (cache != NULL && at + 48 <= length) {
    const size_t count = (size_t)(cache[at + 20] | cache[at + 21] << 8 | cache[at + 22] << 16 |
                                  (size_t)cache[at + 23] << 24);
    for (i = 0; i < count && i < 1u << 20 && at + 48 + 24 * (i + 1) <= length && !fits; ++i) {
      const unsigned char *entry = cache + at + 48 + 24 * i;
      const size_t key =
          (size_t)(entry[4] | entry[5] << 8 | entry[6] << 16 | (size_t)entry[7] << 24);
      const size_t value =
          (size_t)(entry[8] | entry[9] << 8 | entry[10] << 16 | (size_t)entry[11] << 24);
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

struct module_facts {
  int format;
  int wide;
  unsigned machine;
  int by_name;            /* exports qelt_GetKeyValue by name */
  int ordinal_is_named;   /* its ordinal 100 is qelt_GetKeyValue */
  char ordinal_name[128]; /* what ordinal 100 is, otherwise */
  enum convention convention;
  int from_resource;   /* the convention as its version resource says */
  int defines_version; /* ELF: the version the host needs */
};

/* The convention of the export's own code: its first return. */
static enum convention export_convention(const struct pe_file *pe, uint32_t rva) {
  struct pe_section section;
  const unsigned char *code;
  size_t left;
  uint32_t at = rva;
  int n;
  if (!pe_section_of(pe, rva, &section)) {
    return kUnknown;
  }
  code = section.bytes + (rva - section.rva);
  left = section.size - (rva - section.rva);
  for (n = 0; n < 4096; ++n) {
    struct x86_instruction insn;
    if (x86_decode(code, left, at, &insn) == 0 || insn.kind == X86_JMP_MEMORY ||
        insn.kind == X86_JMP) {
      return kUnknown;
    }
    if (insn.kind == X86_RET) {
      return insn.amount == 12 ? kStdcall : insn.amount == 0 ? kCdecl : kUnknown;
    }
    code += insn.length;
    left -= insn.length;
    at += (uint32_t)insn.length;
  }
  return kUnknown;
}

static int read_module(const char *path, const struct host_facts *h, struct module_facts *m) {
  size_t length;
  unsigned char *bytes = read_file(path, &length);
  struct pe_file pe;
  struct elf_file elf;
  memset(m, 0, sizeof *m);
  m->convention = kNone;
  if (bytes != NULL && pe_open(&pe, bytes, length)) {
    struct pe_export by_name;
    struct pe_export by_ordinal;
    char comments[256];
    m->format = HOST_PE;
    m->wide = pe.wide;
    m->machine = pe_machine(&pe);
    m->by_name = pe_export(&pe, "qelt_GetKeyValue", -1, &by_name);
    if (pe_export(&pe, NULL, 100, &by_ordinal)) {
      m->ordinal_is_named = strcmp(by_ordinal.name, "qelt_GetKeyValue") == 0 ||
                            (m->by_name && by_ordinal.rva == by_name.rva);
      (void)snprintf(m->ordinal_name, sizeof m->ordinal_name, "%s", by_ordinal.name);
    }
    if (m->machine == PE_MACHINE_X86) {
      if (pe_version_string(&pe, "Comments", comments, sizeof comments) &&
          (strstr(comments, "stdcall build") != NULL || strstr(comments, "cdecl build") != NULL)) {
        m->convention = strstr(comments, "stdcall build") != NULL ? kStdcall : kCdecl;
        m->from_resource = 1;
      } else {
        m->convention = m->by_name ? export_convention(&pe, by_name.rva) : kUnknown;
      }
    }
  } else if (bytes != NULL && elf_open(&elf, bytes, length)) {
    m->format = HOST_ELF;
    m->wide = elf.wide;
    m->machine = elf.machine;
    m->by_name = elf_symbol(&elf, "qelt_GetKeyValue") == 2;
    m->defines_version =
        h->needed_version[0] == '\0' || elf_defines_version(&elf, h->needed_version);
  } else {
    free(bytes);
    return 0;
  }
  free(bytes);
  return 1;
}

static void print_module(const char *path, const struct module_facts *m) {
  const char *machine =
      m->format == HOST_PE ? pe_machine_name(m->machine) : elf_machine_name(m->machine);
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
      m->convention == kNone      ? ""
      : m->convention == kUnknown ? ", a convention its code does not show"
                                  : ", ",
      m->convention == kCdecl || m->convention == kStdcall ? convention_names[m->convention] : "",
      m->convention == kCdecl || m->convention == kStdcall
          ? (m->from_resource ? " as its version resource says" : " by its code's return")
          : "");
}

/* --- The verdict ------------------------------------------------------- */

static int verdict(int status, const char *reason) {
  if (status == kFits) {
    (void)printf("verdict: fits\n");
  } else {
    (void)printf("verdict: %s: %s\n", status == kDoesNotFit ? "does not fit" : "cannot tell",
                 reason);
  }
  return finish_output(status);
}

int host(const char *program, const struct options *options, int and_check) {
  char path[kPathRoom];
  char module[kPathRoom];
  char why[1024];
  char reason[1400];
  struct host_facts h;
  struct module_facts m;
  enum convention calls;
  size_t length;
  unsigned char *bytes;
  int sure = 0;
  int found;
  if (!resolve_module(program, path, sizeof path)) {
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
    return verdict(kDoesNotFit, "the host binds nothing of qelt_conf");
  }
  why[0] = '\0';
  calls = host_convention(&h, &sure, why, sizeof why);
  if (calls == kNone) {
    (void)printf("convention: one, as on every %s\n",
                 h.format == HOST_PE ? pe_machine_name(h.machine) : elf_machine_name(h.machine));
  } else if (calls == kUnknown) {
    (void)printf("convention: cannot tell: %s\n", why);
  } else {
    (void)printf("convention: %s, %s: %s\n", convention_names[calls], sure ? "sure" : "likely",
                 why);
  }
  if (options->module != NULL) {
    found = resolve_module(options->module, module, sizeof module);
    if (!found) {
      return 1;
    }
  } else {
    found = h.format == HOST_PE ? search_pe(path, &h, module, sizeof module)
                                : search_elf(path, &h, module, sizeof module);
  }
  if (!found) {
    return verdict(kCannotTell, "no module given, and none where the loader would look first");
  }
  if (!read_module(module, &h, &m)) {
    (void)printf("module %s: neither a PE image nor an ELF file\n", shown(module));
    return verdict(kDoesNotFit, "the module is no module at all");
  }
  print_module(module, &m);
  if (m.format != (int)h.format) {
    return verdict(kDoesNotFit, m.format == HOST_PE ? "the module is a Windows DLL, the host an "
                                                      "ELF program"
                                                    : "the module is an ELF library, the host a "
                                                      "Windows program");
  }
  if (m.machine != h.machine || m.wide != h.wide) {
    (void)snprintf(reason, sizeof reason, "the module is for %s, the host for %s",
                   m.format == HOST_PE ? pe_machine_name(m.machine) : elf_machine_name(m.machine),
                   h.format == HOST_PE ? pe_machine_name(h.machine) : elf_machine_name(h.machine));
    return verdict(kDoesNotFit, reason);
  }
  if (!m.by_name && !(h.by_ordinal && m.ordinal_is_named)) {
    return verdict(kDoesNotFit, "the module does not export qelt_GetKeyValue");
  }
  if (h.by_ordinal && !m.ordinal_is_named) {
    (void)snprintf(reason, sizeof reason, "the host %s ordinal 100, which the module gives to %s",
                   h.binding == HOST_LOADS_AT_RUN ? "asks GetProcAddress for" : "imports by",
                   m.ordinal_name[0] ? shown(m.ordinal_name) : "no function");
    return verdict(kDoesNotFit, reason);
  }
  if (h.format == HOST_ELF && !m.defines_version) {
    (void)snprintf(reason, sizeof reason, "the host needs version %s, which the module lacks",
                   shown(h.needed_version));
    return verdict(kDoesNotFit, reason);
  }
  if (calls == kUnknown) {
    (void)snprintf(reason, sizeof reason, "the convention of the host's calls: %s", why);
    return verdict(kCannotTell, reason);
  }
  if (calls != kNone && m.convention == kUnknown) {
    return verdict(kCannotTell, "the module's convention: its code does not show it");
  }
  if (calls != kNone && m.convention != calls) {
    (void)snprintf(reason, sizeof reason,
                   "the host calls %s (%s%s), the module is %s: the stack is left 12 bytes off at "
                   "each call; take the %s build",
                   convention_names[calls], sure ? "" : "likely: ", why,
                   m.from_resource
                       ? (m.convention == kCdecl ? "the cdecl build" : "the stdcall build")
                       : convention_names[m.convention],
                   convention_names[calls]);
    return verdict(kDoesNotFit, reason);
  }
  if (and_check) {
#if defined(_WIN32)
    const int here = m.format == HOST_PE;
#else
    const int here = m.format == HOST_ELF;
#endif
    if (!here) {
      (void)printf("check: not run: the module is not for this tool's system\n");
    } else if (check(module, options) != 0) {
      return verdict(kDoesNotFit, "the module fails the contract's check");
    }
  }
  return verdict(kFits, "");
}
