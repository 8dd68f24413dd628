/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* What the tool asks of a POSIX system, apart from finding and loading the
 * module: paths, files, folders, and a case's child's channel, environment
 * and pauses. */
#define _GNU_SOURCE /* realpath, setenv */
#include "getkey.h"

#include "qelt_child_io.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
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

int full_path(const char *given, char *path, size_t room) {
  char name[kPathRoom];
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
      errno = n == 0 ? EIO : errno; /* cut short as it was read */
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

void child_start(void) {}

FILE *open_channel(const char *number) {
  qelt_int32_t fd = -1;
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  FILE *channel;
  if (!qelt_parse_size(number, &fd) || fd < 3 || null < 0 || dup2(null, 0) < 0) {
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
