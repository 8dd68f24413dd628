/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* Where a host's loader would look for the module, and which file it would
 * take: decided from the host's facts (host_file.h) and the files of this
 * machine, as far as they show it, for --host to print. */
#ifndef HOST_SEARCH_H
#define HOST_SEARCH_H

#include "getkey.h"
#include "host_file.h"

#include <stddef.h>

/* What comes before the program's folder on Windows. */
enum search_manifest { SEARCH_NO_MANIFEST, SEARCH_EXTERNAL_MANIFEST, SEARCH_EMBEDDED_MANIFEST };

/* Where the loader takes the module from. */
enum search_place {
  SEARCH_NOWHERE,        /* nowhere these files show */
  SEARCH_LOCAL_FOLDER,   /* Windows: the program's .local folder */
  SEARCH_PROGRAM_FOLDER, /* Windows: the program's folder */
  SEARCH_RPATH,          /* Linux: the host's RPATH */
  SEARCH_LIBRARY_PATH,   /* Linux: LD_LIBRARY_PATH */
  SEARCH_RUNPATH,        /* Linux: the host's RUNPATH */
  SEARCH_CACHE,          /* Linux: /etc/ld.so.cache */
  SEARCH_DEFAULTS,       /* Linux: the default folders */
};

struct host_search {
  enum search_manifest manifest; /* Windows */
  int manifest_names_module;     /* Windows: names qelt_conf.dll as a file of the program's */
  int may_change;                /* Windows: the program may change the search at run time */
  char folder[kPathRoom];        /* Windows: the program's folder */
  enum search_place place;
};

/* Where the loader of the host `h`, read from `program`, would find the
 * module: 1 with its path in `found`, 0 where these files show none. */
int host_search_module(const char *program, const struct host_facts *h, struct host_search *search,
                       char *found, size_t room);

#endif /* HOST_SEARCH_H */
