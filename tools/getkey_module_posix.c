/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* Finding, vetting and loading the module on POSIX systems. */
#define _GNU_SOURCE /* realpath */
#include "getkey.h"

#include "elf_file.h"
#include "qelt_spawn.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Whether `dir`/MODULE is a file; if so, its absolute path is in `path`. */
static int module_in(const char *dir, size_t dir_length, char *path, size_t room) {
  char candidate[kPathRoom];
  if (dir_length == 0 || dir[0] != '/' || dir_length + sizeof MODULE + 1 > sizeof candidate) {
    return 0; /* empty and relative directories are the current one's */
  }
  (void)snprintf(candidate, sizeof candidate, "%.*s/%s", (int)dir_length, dir, MODULE);
  return access(candidate, F_OK) == 0 && strlen(candidate) < room &&
         realpath(candidate, path) != NULL;
}

/* The module by name: beside this program, then in the absolute directories
 * of LD_LIBRARY_PATH, then in the library directory this program is
 * installed beside, which its RUNPATH names too. The search is ours, so that
 * an empty or relative entry never means the current directory. */
int find_module_by_name(char *path, size_t room) {
  char dir[kPathRoom];
  const char *entry;
  char *slash = qelt_program_path(dir, sizeof dir) > 0 ? strrchr(dir, '/') : NULL;
  if (slash != NULL && module_in(dir, (size_t)(slash - dir), path, room)) {
    return 1;
  }
  for (entry = getenv("LD_LIBRARY_PATH"); entry != NULL && *entry != '\0';) {
    const char *end = strpbrk(entry, ":;");
    const size_t length = end ? (size_t)(end - entry) : strlen(entry);
    if (module_in(entry, length, path, room)) {
      return 1;
    }
    entry = end ? end + 1 : entry + length;
  }
  if (slash != NULL && (size_t)(slash - dir) + sizeof "/../" QELT_GETKEY_LIBDIR < sizeof dir) {
    memcpy(slash, "/../" QELT_GETKEY_LIBDIR, sizeof "/../" QELT_GETKEY_LIBDIR);
    return module_in(dir, strlen(dir), path, room);
  }
  return 0;
}

const char *const module_search =
    "beside this program, on the library path or in the library directory beside it";

/* The header of this tool's own file, as a module must match it; one that
 * cannot be read matches none. */
static void read_own_header(struct elf_file *own) {
  static unsigned char header[64];
  const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  const ssize_t got = fd >= 0 ? pread(fd, header, sizeof header, 0) : -1;
  if (fd >= 0) {
    close(fd);
  }
  if (got <= 0 || !elf_open(own, header, (size_t)got)) {
    memset(own, 0, sizeof *own);
    own->wide = -1;
    own->big = -1;
    own->machine = ~0u;
  }
}

/* Why the ELF file `elf` is no module for a tool of `own` header, or NULL
 * where it is one; a machine other than the tool's is named in `other`. */
static const char *unfit_module(const struct elf_file *elf, const struct elf_file *own,
                                const char **other) {
  *other = NULL;
  if (elf->wide != own->wide) {
    return elf->wide ? "a 64-bit module; this tool is 32-bit"
                     : "a 32-bit module; this tool is 64-bit";
  }
  if (elf->big != own->big) {
    return "a module of the other byte order";
  }
  if (elf->type != ELF_ET_DYN) {
    return "not an ELF shared object";
  }
  if (elf->machine != own->machine) {
    *other = elf_machine_name(elf->machine);
    return "";
  }
  /* A copy cut short would fault as the loader maps it. */
  if (!elf_segments_within(elf)) {
    return "cut short: its contents end past the end of the file";
  }
  return NULL;
}

/* A module for this tool's machine is an ELF shared object of this tool's
 * class, byte order and machine, as this tool's own file says they are,
 * whose segments all lie within the file. */
int vet_module(const char *path, const char *name) {
  struct elf_file own;
  struct elf_file elf;
  const char *why = NULL;
  const char *other = NULL;
  char refusal[128];
  size_t length;
  unsigned char *bytes = read_file(path, &length);
  const int error = bytes == NULL ? errno : 0;
  if (bytes == NULL && error != EINVAL && error != EFBIG) {
    complain("cannot open %s: %s", shown(name), strerror(error));
    return 0;
  }
  read_own_header(&own);
  if (bytes == NULL) {
    why =
        error == EINVAL ? "not a regular file" : "not an ELF shared object: larger than any module";
  } else if (!elf_open(&elf, bytes, length)) {
    (void)snprintf(refusal, sizeof refusal, "not an ELF shared object: %s",
                   elf_reason_text(elf.refusal));
    why = refusal;
  } else {
    why = unfit_module(&elf, &own, &other);
  }
  free(bytes);
  if (other != NULL) {
    complain("%s: a module for %s; this tool is for another", shown(name), other);
    return 0;
  }
  if (why != NULL) {
    complain("%s: %s", shown(name), why);
    return 0;
  }
  return 1;
}

int load_module(struct module *module, const char *path, int by_ordinal,
                struct load_failure *failure) {
  (void)by_ordinal;
  memset(failure, 0, sizeof *failure);
  module->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module->handle == NULL) {
    (void)snprintf(failure->detail, sizeof failure->detail, "%s", dlerror());
    return 0;
  }
  /* The cast through void ** is how POSIX turns dlsym's result into a
   * function pointer without a pedantic warning. */
  *(void **)&module->fn = dlsym(module->handle, "qelt_GetKeyValue");
  if (module->fn == NULL) {
    failure->no_export = 1;
    (void)dlclose(module->handle);
    return 0;
  }
  return 1;
}

void explain_load_failure(const struct load_failure *failure, const char *path, int by_ordinal,
                          char *text, size_t room) {
  (void)by_ordinal;
  if (failure->no_export) {
    (void)snprintf(text, room, "no qelt_GetKeyValue in %s", path);
  } else {
    /* dlerror's words begin with the file that failed: the module itself,
     * or one it needs, which the module's path then goes before. */
    const size_t n = strlen(path);
    const int about_module = strncmp(failure->detail, path, n) == 0 && failure->detail[n] == ':';
    (void)snprintf(text, room, "cannot load %s%s%s", about_module ? "" : path,
                   about_module ? "" : ": ", failure->detail);
  }
}

void unload_module(struct module *module) { dlclose(module->handle); }

/* One call; no platform here has a convention other than the header's. */
qelt_int32_t call_module(qelt_GetKeyValue_fn fn, const char *key, char *buffer, qelt_int32_t size,
                         long *popped) {
  *popped = 0;
  return fn(key, buffer, size);
}

int report_exports(const struct module *module, int (*report)(const char *format, ...)) {
  (void)module;
  (void)report;
  return 1;
}

int module_build(const char *path, char *text, size_t room) {
  (void)path;
  (void)text;
  (void)room;
  return 0;
}
