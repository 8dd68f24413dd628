/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* What a host program's file says of how it would use qelt_conf, and what a
 * module's says of its export, read from their bytes alone, never loaded nor
 * run: functions of the bytes, which --host and a fuzzer drive. host_read
 * keeps its large tables in one static block, so it reads one host at a
 * time, never two at once. */
#ifndef HOST_FILE_H
#define HOST_FILE_H

#include <stddef.h>
#include <stdint.h>

#if defined(__cplusplus)
extern "C" {
#endif

enum host_format { HOST_UNKNOWN, HOST_PE, HOST_ELF };
enum host_binding {
  HOST_BINDS_NOTHING,
  HOST_IMPORTS,      /* the import table */
  HOST_DELAY_LOADS,  /* a delay-load descriptor */
  HOST_LOADS_AT_RUN, /* LoadLibrary or dlopen, as the code suggests */
};
enum host_delay_layout { HOST_DELAY_RELATIVE, HOST_DELAY_ABSOLUTE, HOST_DELAY_GNU };

struct host_facts {
  enum host_format format;
  int wide;         /* PE32+, ELFCLASS64 */
  unsigned machine; /* the format's own number */
  int library;      /* a DLL, or an ELF shared object that is no program */
  unsigned subsystem;
  unsigned subsystem_major;
  unsigned subsystem_minor;
  int pie;

  enum host_binding binding;
  int by_ordinal;               /* ordinal 100, not the name */
  enum host_delay_layout delay; /* with HOST_DELAY_LOADS */
  char module_name[64];         /* the module as the host names it */
  char loader_call[32];         /* LoadLibraryA, ..., dlopen */
  int named_only_as_data;       /* binds nothing, yet names qelt_conf */
  char needed_version[64];      /* ELF: the version it needs, or "" */
  char runpath[512];            /* ELF */
  char rpath[512];              /* ELF */
  int changes_search;           /* PE: SetDllDirectory and the like */
  int embedded_manifest;        /* PE */
  int manifest_names_module;    /* PE: a <file> for qelt_conf.dll */
  const char *damage;           /* PE: what its reader found damaged, or NULL */

  /* The call sites of qelt_GetKeyValue, on 32-bit x86. */
  unsigned sites;
  unsigned caller_pops;   /* add esp, 12 or more, or pops, after the call */
  unsigned callee_popped; /* sub esp, 12 after the call */
  unsigned unfollowed;    /* the pointer loaded, its calls not followed */
  /* The calls to Windows' own APIs, which are stdcall. */
  unsigned api_sites;
  unsigned api_rereserved; /* sub esp after the call: arguments stored */
  unsigned api_caller_pops;
};

/* Reads the host in `bytes`; 0 where it is neither PE nor ELF. */
int host_read(const unsigned char *bytes, size_t length, struct host_facts *facts);

/* The convention of a function's calls: one, where the machine has one. */
enum host_convention { HOST_ONE_CONVENTION, HOST_CDECL, HOST_STDCALL, HOST_CONVENTION_UNKNOWN };

/* What a module's file says of the export a host takes from it. */
struct module_facts {
  enum host_format format;
  int wide;
  unsigned machine;
  int by_name;            /* exports qelt_GetKeyValue by name */
  int ordinal_is_named;   /* its ordinal 100 is qelt_GetKeyValue */
  char ordinal_name[128]; /* what ordinal 100 is, otherwise */
  enum host_convention convention;
  int from_resource;   /* the convention as its version resource says */
  int defines_version; /* ELF: the version the host needs, or it needs none */
};

/* Reads the module in `bytes` for a host that needs the symbol version
 * `needed_version` ("" for none); 0 where it is neither PE nor ELF. */
int module_read(const unsigned char *bytes, size_t length, const char *needed_version,
                struct module_facts *facts);

#if defined(__cplusplus)
}
#endif

#endif /* HOST_FILE_H */
