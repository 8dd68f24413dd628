/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* An ELF file read as its bytes, never loaded, of either class and byte
 * order: what --host asks of a program and of a module. Every read is
 * checked against the file's length and every count is capped, so that a
 * damaged file yields "not there", never a fault or a long wait. */
#ifndef ELF_FILE_H
#define ELF_FILE_H

#include <stddef.h>
#include <stdint.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* Why a file is no ELF file this reader reads. */
enum elf_reason {
  ELF_WHOLE,              /* nothing found wrong */
  ELF_NO_MAGIC,           /* no "\177ELF" at its start */
  ELF_UNKNOWN_CLASS,      /* neither 32 nor 64 bits */
  ELF_UNKNOWN_BYTE_ORDER, /* neither little nor big endian */
  ELF_HEADER_PAST_END,    /* the file header ends past the end of the file */
};
/* The reason in words, for a message. */
const char *elf_reason_text(enum elf_reason reason);

struct elf_file {
  const unsigned char *bytes;
  size_t length;
  int wide; /* ELFCLASS64 */
  int big;  /* ELFDATA2MSB */
  unsigned type;
  unsigned machine;
  int interpreter; /* it names a program interpreter (PT_INTERP) */
  size_t dynamic;  /* the dynamic table's offset, or 0 */
  size_t dynamic_count;
  size_t strings; /* the dynamic string table's offset, or 0 */
  size_t strings_size;
  enum elf_reason refusal; /* why elf_open said no */
};

enum {
  ELF_ET_DYN = 3, /* a shared object, or a program built to be placed anywhere */
  ELF_DT_NEEDED = 1,
  ELF_DT_SONAME = 14,
  ELF_DT_RPATH = 15,
  ELF_DT_RUNPATH = 29,
};

/* Whether `bytes` begin as an ELF file whose header can be read;
 * `refusal` says why not. */
int elf_open(struct elf_file *elf, const unsigned char *bytes, size_t length);
/* The `index`th value of the dynamic entries tagged `tag`; 0 past them. */
int elf_dynamic(const struct elf_file *elf, uint64_t tag, size_t index, uint64_t *value);
/* The dynamic string at `offset` into `text`; 0 where it cannot be read
 * whole within `room`. */
int elf_string(const struct elf_file *elf, uint64_t offset, char *text, size_t room);
/* The `index`th version that the program needs from the library `file`
 * (DT_VERNEED), into `text`; 0 past them. */
int elf_needed_version(const struct elf_file *elf, const char *file, size_t index, char *text,
                       size_t room);
/* Whether the file defines the version `version` (DT_VERDEF). */
int elf_defines_version(const struct elf_file *elf, const char *version);
/* Whether the dynamic symbols hold `name`: 1 undefined (imported), 2
 * defined (exported), 0 not at all. */
int elf_symbol(const struct elf_file *elf, const char *name);
/* Whether every program header lies within the file, each of its class's
 * own size, and every loadable segment's bytes too: what the loader maps. */
int elf_segments_within(const struct elf_file *elf);
/* A short name for an ELF machine number. */
const char *elf_machine_name(unsigned machine);

#if defined(__cplusplus)
}
#endif

#endif /* ELF_FILE_H */
