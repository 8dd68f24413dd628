/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* A PE image read as the bytes of its file, never loaded: the reader that
 * the Windows tool uses for what the loader will not say, and that a fuzzer
 * drives on any platform. Every read is checked against the file's length,
 * so that a truncated or malformed file yields "not there", never a fault. */
#ifndef PE_FILE_H
#define PE_FILE_H

#include <stddef.h>
#include <stdint.h>

#if defined(__cplusplus)
extern "C" {
#endif

struct pe_file {
  const unsigned char *bytes;
  size_t length;
  size_t nt;          /* the "PE\0\0" signature */
  size_t directories; /* the optional header's data directories */
  uint32_t directory_count;
  int wide; /* PE32+ */
};

/* Whether `bytes` begins as a PE image: MZ, a signature and an optional
 * header of a known kind. */
int pe_open(struct pe_file *pe, const unsigned char *bytes, size_t length);
/* The little-endian word of `size` bytes at `at`, or 0 past the end. */
uint32_t pe_word(const struct pe_file *pe, size_t at, int size);
/* Where in the file the image's address `rva` lies, or 0 where no section
 * (nor the headers) holds it. */
size_t pe_offset(const struct pe_file *pe, uint32_t rva);
/* Data directory `index`: its address and size, or 0 where it is absent. */
uint32_t pe_directory(const struct pe_file *pe, int index, uint32_t *size);
/* The NUL-ended string at `rva`, copied into `text`; 0 where it does not
 * end within the file or within `room`. */
int pe_string(const struct pe_file *pe, uint32_t rva, char *text, size_t room);
/* The name of the `index`th DLL of the import directory, into `text`; 0 past
 * the last one or where a name cannot be read. */
int pe_import(const struct pe_file *pe, size_t index, char *text, size_t room);
/* Where the export `name` forwards to ("OTHER.function"), into `text`; 0
 * where it is no export or not a forwarder. */
int pe_forwarder(const struct pe_file *pe, const char *name, char *text, size_t room);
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
/* The address the image prefers to load at. */
uint64_t pe_image_base(const struct pe_file *pe);

struct pe_section {
  uint32_t rva;
  size_t offset;
  uint32_t size; /* of its bytes in the file, cut to the file's end */
  uint32_t characteristics;
};
/* Section `index`; 0 past the last. */
int pe_section(const struct pe_file *pe, size_t index, struct pe_section *section);

/* One function an image imports, and the slot the loader fills for it. */
struct pe_import_entry {
  uint32_t slot; /* the slot's address relative to the image */
  int ordinal;   /* by ordinal, or -1 by name */
  char name[128];
};
/* Entry `entry` of the `index`th DLL of the import directory. */
int pe_import_entry(const struct pe_file *pe, size_t index, size_t entry,
                    struct pe_import_entry *found);
/* A delay-load descriptor at file offset `at`, in either layout, with its
 * fields as addresses relative to the image. */
struct pe_delay {
  uint32_t name;
  uint32_t slots;
  uint32_t names;
  int relative; /* the newer layout */
};
int pe_delay_import(const struct pe_file *pe, size_t at, struct pe_delay *delay);
int pe_delay_entry(const struct pe_file *pe, const struct pe_delay *delay, size_t entry,
                   struct pe_import_entry *found);

/* An export, by name or (with `name` NULL) by ordinal. */
struct pe_export {
  uint32_t rva;
  int ordinal;
  int forwarded;
  char name[128]; /* the name that goes with it, or "" */
};
int pe_export(const struct pe_file *pe, const char *name, int ordinal, struct pe_export *found);

#if defined(__cplusplus)
}
#endif

#endif /* PE_FILE_H */
