/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* The loaders' searches for the module, on Windows and on Linux (see
 * host_search.h). */
#include "host_search.h"

#include "elf_file.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

/* --- Windows ------------------------------------------------------------- */

/* The program's folder first, after what may come before it. */
static int search_pe(const char *program, const struct host_facts *h, struct host_search *search,
                     char *found, size_t room) {
  char local[kPathRoom + 16];
  char manifest[kPathRoom + 16];
  size_t length;
  unsigned char *external;
  folder_of(program, search->folder, sizeof search->folder);
  (void)snprintf(manifest, sizeof manifest, "%s.manifest", program);
  external = read_file(manifest, &length);
  if (external != NULL || h->embedded_manifest) {
    /* A manifest, of either kind, makes the loader ignore .local. */
    search->manifest = external != NULL ? SEARCH_EXTERNAL_MANIFEST : SEARCH_EMBEDDED_MANIFEST;
    search->manifest_names_module =
        h->manifest_names_module ||
        (external != NULL && length > 0 && strstr((const char *)external, "qelt_conf") != NULL);
  } else {
    (void)snprintf(local, sizeof local, "%s.local", program);
    if (file_in_folder(local, "qelt_conf.dll", 1, found, room)) {
      search->place = SEARCH_LOCAL_FOLDER;
      return 1;
    }
  }
  free(external);
  search->may_change = h->changes_search;
  if (file_in_folder(search->folder, "qelt_conf.dll", 1, found, room)) {
    search->place = SEARCH_PROGRAM_FOLDER;
    return 1;
  }
  return 0;
}

/* --- Linux --------------------------------------------------------------- */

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
static int search_list(const char *list, const char *origin, const struct host_facts *h,
                       char *found, size_t room) {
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
  return fits;
}

/* ld.so's order, as far as these files and this machine show it. */
static enum search_place search_elf(const char *program, const struct host_facts *h, char *found,
                                    size_t room) {
  static const char *const defaults[] = {"/lib", "/usr/lib", "/lib64", "/usr/lib64"};
  char origin[kPathRoom];
  size_t i;
  folder_of(program, origin, sizeof origin);
  /* A RUNPATH makes ld.so pass the RPATH over. */
  if (h->runpath[0] == '\0' && search_list(h->rpath, origin, h, found, room)) {
    return SEARCH_RPATH;
  }
  if (search_list(getenv("LD_LIBRARY_PATH"), origin, h, found, room)) {
    return SEARCH_LIBRARY_PATH;
  }
  if (search_list(h->runpath, origin, h, found, room)) {
    return SEARCH_RUNPATH;
  }
  if (search_cache(h, found, room)) {
    return SEARCH_CACHE;
  }
  for (i = 0; i < sizeof defaults / sizeof defaults[0]; ++i) {
    if (search_list(defaults[i], origin, h, found, room)) {
      return SEARCH_DEFAULTS;
    }
  }
  return SEARCH_NOWHERE;
}

int host_search_module(const char *program, const struct host_facts *h, struct host_search *search,
                       char *found, size_t room) {
  memset(search, 0, sizeof *search);
  if (h->format == HOST_PE) {
    return search_pe(program, h, search, found, room);
  }
  search->place = search_elf(program, h, found, room);
  return search->place != SEARCH_NOWHERE;
}
