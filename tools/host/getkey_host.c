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
#include "host_search.h"
#include "pe_file.h"

#include <stdio.h>
#include <stdlib.h>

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

/* The search's lines, in the order the loader looks: a line for each step
 * that may come before the module's folder, then where it is found, if it
 * is. */
static void print_search(const struct host_facts *h, const struct host_search *s,
                         const char *found) {
  static const char *const by[] = {
      [SEARCH_RPATH] = "its RPATH",
      [SEARCH_LIBRARY_PATH] = "LD_LIBRARY_PATH",
      [SEARCH_RUNPATH] = "its RUNPATH",
      [SEARCH_CACHE] = "/etc/ld.so.cache",
      [SEARCH_DEFAULTS] = "the default folders",
  };
  if (h->format == HOST_ELF) {
    if (s->place == SEARCH_NOWHERE) {
      (void)printf("search: no %s that fits in the host's RPATH or RUNPATH, LD_LIBRARY_PATH, "
                   "/etc/ld.so.cache or the default folders of this machine\n",
                   shown(h->module_name));
    } else {
      (void)printf("search: %s, by %s\n", shown(found), by[s->place]);
    }
    return;
  }
  if (s->manifest != SEARCH_NO_MANIFEST) {
    (void)printf(
        "search: %s manifest%s; a .local redirection is then ignored\n",
        s->manifest == SEARCH_EXTERNAL_MANIFEST ? "an external" : "an embedded",
        s->manifest_names_module ? " that names qelt_conf.dll as a file of the program's own" : "");
  }
  if (s->place == SEARCH_LOCAL_FOLDER) {
    (void)printf("search: %s, in the program's .local folder, comes first\n", shown(found));
    return;
  }
  if (s->may_change) {
    (void)printf("search: the program imports a function that changes the search "
                 "(SetDllDirectory or the like): the search may change at run time\n");
  }
  if (s->place == SEARCH_PROGRAM_FOLDER) {
    (void)printf("search: %s, in the program's folder, where the loader looks first\n",
                 shown(found));
  } else {
    (void)printf("search: no qelt_conf.dll in the program's folder %s; then come the system "
                 "folders, the current folder and PATH, which these files cannot tell\n",
                 shown(s->folder));
  }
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
  struct host_search search;
  const int found = host_search_module(program, h, &search, module, room);
  print_search(h, &search, module);
  return found ? 1 : -1;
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
