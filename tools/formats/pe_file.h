/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* A PE image read as the bytes of its file, never loaded: the one reader of
 * PE in the tool, for vetting a module, for what the loader will not say,
 * and for --host, and one that a fuzzer drives on any platform. pe_open
 * finds the headers, the section table's rows and the directories once; every
 * read after it is checked against the file's length, so that a truncated
 * or malformed file yields "not there", never a fault, and where pe_open
 * refuses a file or finds a part of it damaged, it says why. */
#ifndef PE_FILE_H
#define PE_FILE_H

#include <stddef.h>
#include <stdint.h>

#if defined(__cplusplus)
extern "C" {
#endif

enum {
  PE_MACHINE_X86 = 0x14C,
  PE_MACHINE_X64 = 0x8664,
  PE_RT_MANIFEST = 24, /* the resource type of a manifest */
};

/* Why a file is no PE image, or what pe_open found damaged in one. */
enum pe_reason {
  PE_WHOLE,             /* nothing found wrong */
  PE_NO_MZ,             /* no MZ header */
  PE_NO_SIGNATURE,      /* no PE signature where the MZ header points */
  PE_UNKNOWN_OPTIONAL,  /* an optional header of neither known kind */
  PE_SECTIONS_PAST_END, /* the section table ends past the end of the file */
  PE_DIRECTORY_OUTSIDE, /* a directory lies outside the headers and every section */
};
/* The reason in words, for a message. */
const char *pe_reason_text(enum pe_reason reason);

/* A data directory, found once: where the image puts it, how large it says
 * it is, and where in the file it lies (0: absent, or outside the file). */
struct pe_span {
  uint32_t rva;
  uint32_t size;
  size_t offset;
};

/* A row of the section table, as pe_open reads it: where the section lies
 * in the image and in the file. */
struct pe_row {
  uint32_t rva;
  uint32_t raw_size;
  uint32_t raw_offset;
  uint32_t characteristics;
};
/* The rows pe_open keeps: the 96 sections Windows XP's loader maps at
 * most. Later loaders take more, and a longer table's rest is read from
 * the file as needed. */
enum { PE_KEPT_ROWS = 96 };

struct pe_file {
  const unsigned char *bytes;
  size_t length;
  size_t nt;               /* the "PE\0\0" signature */
  size_t optional;         /* the optional header */
  int wide;                /* PE32+ */
  size_t sections;         /* the section table */
  uint32_t section_count;  /* as the file header says */
  uint32_t sections_whole; /* of those, how many lie whole within the file */
  uint32_t section_rows;   /* of those, how many begin within it, cut or not */
  size_t directories;      /* the optional header's data directories */
  uint32_t directory_count;
  struct pe_span exports;
  struct pe_span imports;
  struct pe_span resources;
  struct pe_span delay_imports;
  struct pe_span clr;     /* the .NET header */
  enum pe_reason refusal; /* why pe_open said no */
  enum pe_reason damage;  /* what it found damaged first, or PE_WHOLE */

  struct pe_row rows[PE_KEPT_ROWS]; /* the first `section_rows` rows, read once */
};

/* Whether `bytes` begins as a PE image: MZ, a signature and an optional
 * header of a known kind; `refusal` says why not. */
int pe_open(struct pe_file *pe, const unsigned char *bytes, size_t length);
/* The little-endian word of `size` bytes at `at`, or 0 past the end. */
uint32_t pe_word(const struct pe_file *pe, size_t at, int size);
/* Where in the file the image's address `rva` lies, or 0 where no section
 * (nor the headers) holds it. */
size_t pe_offset(const struct pe_file *pe, uint32_t rva);
/* The NUL-ended string at `rva`, copied into `text`; 0 where it does not
 * end within the file or within `room`. */
int pe_string(const struct pe_file *pe, uint32_t rva, char *text, size_t room);

/* The file header's and the optional header's fields. */
unsigned pe_machine(const struct pe_file *pe);
int pe_is_dll(const struct pe_file *pe);
unsigned pe_subsystem(const struct pe_file *pe, unsigned *major, unsigned *minor);
uint32_t pe_headers_size(const struct pe_file *pe);
/* Whether the headers' size can be read and they end within the file, as
 * the loader, which maps them whole, needs. */
int pe_headers_within(const struct pe_file *pe);
/* Where the section table ends, by the count the file header gives. */
size_t pe_section_table_end(const struct pe_file *pe);
/* The address the image prefers to load at. */
uint64_t pe_image_base(const struct pe_file *pe);
/* A short name for a PE machine number. */
const char *pe_machine_name(unsigned machine);

/* Whether the image is a .NET assembly of IL alone, with no native code to
 * call. */
int pe_il_only(const struct pe_file *pe);
/* The FileDescription of the version resource, in UTF-8, into `text`; 0
 * where there is none. */
int pe_file_description(const struct pe_file *pe, char *text, size_t room);
/* The version resource's string `key` ("Comments", ...), the same way. */
int pe_version_string(const struct pe_file *pe, const char *key, char *text, size_t room);
/* The first resource of `type` (24: a manifest), its first name and
 * language: where its data lies in the file, and its size. */
int pe_resource(const struct pe_file *pe, uint32_t type, size_t *offset, uint32_t *size);

/* --- Sections ------------------------------------------------------------ */

struct pe_section {
  uint32_t rva;
  size_t offset;
  uint32_t size;     /* of its bytes in the file, cut to the file's end */
  uint32_t raw_size; /* as its header says */
  uint32_t characteristics;
  int code;                   /* it holds code: executable, or marked as code */
  const unsigned char *bytes; /* its `size` bytes in the file */
};
/* The sections in turn, from a cursor of 0; 0 after the last. */
int pe_next_section(const struct pe_file *pe, size_t *cursor, struct pe_section *section);
/* The same, of the sections that hold code alone. */
int pe_next_code(const struct pe_file *pe, size_t *cursor, struct pe_section *section);
/* The section that holds `rva` within its bytes in the file. */
int pe_section_of(const struct pe_file *pe, uint32_t rva, struct pe_section *section);

/* --- Imports and delay imports ---------------------------------------- */

/* One DLL of the import directory, or of a delay-load descriptor. */
struct pe_dll {
  char name[256];
  uint32_t names; /* the table of the names it takes, relative to the image */
  uint32_t slots; /* the slots the loader fills, the same way */
  int relative;   /* delay-load: the newer layout, of relative addresses */
};
/* One function an image imports, and the slot the loader fills for it. */
struct pe_import_entry {
  uint32_t slot; /* the slot's address relative to the image */
  int ordinal;   /* by ordinal, or -1 by name */
  char name[128];
};
/* The DLLs of the import directory in turn, from a cursor of 0; 0 at its
 * end, or at a name that cannot be read, which ends the table as the
 * loader reads it. */
int pe_next_import(const struct pe_file *pe, size_t *cursor, struct pe_dll *dll);
/* The DLLs of the delay-import directory in turn, the same way. */
int pe_next_delay(const struct pe_file *pe, size_t *cursor, struct pe_dll *dll);
/* A delay-load descriptor at file offset `at`, in either layout, which the
 * directory need not list. */
int pe_delay_at(const struct pe_file *pe, size_t at, struct pe_dll *dll);
/* The delay-load descriptors of the newer layout that name the image's
 * address `name`, which the directory need not list (GNU ld leaves its own
 * out): found by a search of the whole file, from a cursor of 0. */
int pe_next_delay_naming(const struct pe_file *pe, uint32_t name, size_t *cursor,
                         struct pe_dll *dll);
/* The entries of what `dll` takes in turn, from a cursor of 0; 0 at the
 * entry of zeros that ends its table. */
int pe_next_dll_entry(const struct pe_file *pe, const struct pe_dll *dll, size_t *cursor,
                      struct pe_import_entry *found);

/* --- Exports ------------------------------------------------------------ */

struct pe_export {
  uint32_t rva;
  int ordinal;
  int forwarded;       /* its address lies in the export directory: a text */
  char forwarder[256]; /* where it forwards to ("OTHER.function"), or "" */
  char name[128];      /* the name that goes with it, or "" */
};
/* The named exports in turn, from a cursor of 0; 0 after the last. */
int pe_next_export(const struct pe_file *pe, size_t *cursor, struct pe_export *found);
/* An export, by name or (with `name` NULL) by ordinal. */
int pe_export(const struct pe_file *pe, const char *name, int ordinal, struct pe_export *found);

#if defined(__cplusplus)
}
#endif

#endif /* PE_FILE_H */
