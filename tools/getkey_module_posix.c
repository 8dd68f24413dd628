/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* Finding, vetting and loading the module on POSIX systems. */
#define _GNU_SOURCE /* realpath, setenv, prctl */
#include "getkey.h"

#include "elf_file.h"
#include "qelt_cases.h"
#include "qelt_child_io.h"
#include "qelt_spawn.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

void platform_start(int argc) { (void)argc; }

const char *path_argument(int index, const char *narrow) {
  (void)index;
  return narrow;
}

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
static int find_module(char *path, size_t room) {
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

int resolve_module(const char *given, char *path, size_t room) {
  char name[kPathRoom];
  if (given == NULL) {
    if (!find_module(path, room)) {
      complain("cannot find %s beside this program, on the library path or in the library "
               "directory beside it (the current directory is not searched)",
               MODULE);
      return 0;
    }
    return 1;
  }
  if (strlen(given) + 3 > sizeof name) {
    complain("the path is too long: %s", shown(given));
    return 0;
  }
  /* A bare name is the file of that name here, not a name to search for. */
  (void)snprintf(name, sizeof name, "%s%s", strchr(given, '/') ? "" : "./", given);
  if (room < PATH_MAX || realpath(name, path) == NULL) {
    complain("cannot open %s: %s", shown(given), strerror(errno));
    return 0;
  }
  return 1;
}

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

static unsigned char *read_open_file(int fd, const struct stat *facts, size_t *length);

/* A module for this tool's machine is an ELF shared object of this tool's
 * class, byte order and machine, as this tool's own file says they are,
 * whose segments all lie within the file. */
int vet_module(const char *path, const char *name) {
  struct stat facts;
  struct elf_file own;
  struct elf_file elf;
  const char *why = NULL;
  const char *other = NULL;
  char refusal[128];
  /* Not blocking, so that a FIFO cannot hold the open. */
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    complain("cannot open %s: %s", shown(name), strerror(errno));
    return 0;
  }
  read_own_header(&own);
  if (fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode)) {
    why = "not a regular file";
  } else {
    size_t length;
    unsigned char *bytes = read_open_file(fd, &facts, &length);
    if (bytes == NULL) {
      why = "not an ELF shared object: larger than any module, or it cannot be read";
    } else if (!elf_open(&elf, bytes, length)) {
      (void)snprintf(refusal, sizeof refusal, "not an ELF shared object: %s",
                     elf_reason_text(elf.refusal));
      why = refusal;
    } else {
      why = unfit_module(&elf, &own, &other);
    }
    free(bytes);
  }
  close(fd);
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

/* The whole regular file open as `fd`, of the size `facts` give, up to
 * 1 GiB, in memory the caller frees; NULL with errno where it cannot be
 * read. */
static unsigned char *read_open_file(int fd, const struct stat *facts, size_t *length) {
  enum { kLargest = 1 << 30 };
  unsigned char *bytes;
  size_t got = 0;
  *length = 0;
  if (!S_ISREG(facts->st_mode) || facts->st_size > kLargest) {
    errno = S_ISREG(facts->st_mode) ? EFBIG : EINVAL;
    return NULL;
  }
  bytes = (unsigned char *)malloc((size_t)facts->st_size + 1);
  while (bytes != NULL && got < (size_t)facts->st_size) {
    const ssize_t n = read(fd, bytes + got, (size_t)facts->st_size - got);
    if (n <= 0) {
      free(bytes);
      bytes = NULL;
      break;
    }
    got += (size_t)n;
  }
  *length = got;
  return bytes;
}

unsigned char *read_file(const char *path, size_t *length) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat facts;
  unsigned char *bytes = NULL;
  *length = 0;
  if (fd < 0) {
    return NULL;
  }
  if (fstat(fd, &facts) == 0) {
    bytes = read_open_file(fd, &facts, length);
  }
  close(fd);
  return bytes;
}

int file_in_folder(const char *folder, const char *name, int any_case, char *path, size_t room) {
  struct stat facts;
  DIR *dir;
  const struct dirent *entry;
  int found = 0;
  if (strlen(folder) + strlen(name) + 2 > room) {
    return 0;
  }
  (void)snprintf(path, room, "%s/%s", folder, name);
  if (stat(path, &facts) == 0) {
    return S_ISREG(facts.st_mode);
  }
  dir = any_case ? opendir(folder) : NULL;
  while (dir != NULL && !found && (entry = readdir(dir)) != NULL) {
    if (strcasecmp(entry->d_name, name) == 0) {
      (void)snprintf(path, room, "%s/%s", folder, entry->d_name);
      found = stat(path, &facts) == 0 && S_ISREG(facts.st_mode);
    }
  }
  if (dir != NULL) {
    (void)closedir(dir);
  }
  return found;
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

void child_start(void) {}

FILE *open_channel(const char *number) {
  qelt_int32_t fd = -1;
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  FILE *channel;
  if (!parse_size(number, &fd) || fd < 3 || null < 0 || dup2(null, 0) < 0) {
    return NULL;
  }
  close(null);
  /* Not for what the module may start. */
  (void)fcntl(fd, F_SETFD, FD_CLOEXEC);
  channel = fdopen(fd, "w");
  return channel;
}

int take_case_environment(const char *const *entries) {
  /* Copies: the table's entries are constants, and putenv keeps what it is
   * given as the environment itself. */
  static char *copies[QELT_MAX_ENTRIES]; /* reachable as long as the process */
  int count = 0;
  for (; count < QELT_MAX_ENTRIES && entries[count] != NULL; ++count) {
    copies[count] = strdup(entries[count]);
    if (copies[count] == NULL) {
      return 0;
    }
  }
  return qelt_take_environment(copies, count) == 0;
}

void pause_ms(long milliseconds) {
  struct timespec left = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void set_variable(const char *name, const char *value) { (void)setenv(name, value, 1); }
