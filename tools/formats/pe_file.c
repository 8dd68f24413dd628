/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* Reads a PE image from its file's bytes: headers, sections, imports,
 * exports, the .NET header and the version resource (see pe_file.h). */
#include "pe_file.h"

#include <string.h>

/* Where the fields lie: from the MZ header, from the "PE\0\0" signature,
 * from the optional header, and within each table's rows. */
enum {
  kDosMagic = 0,
  kDosNtOffset = 0x3C,
  kNtSignature = 0,
  kNtMachine = 4,
  kNtSectionCount = 6,
  kNtOptionalSize = 20,
  kNtCharacteristics = 22,
  kNtOptional = 24,
  kOptMagic = 0,
  kOptImageBase64 = 24,
  kOptImageBase32 = 28,
  kOptSubsystemMajor = 48,
  kOptSubsystemMinor = 50,
  kOptHeadersSize = 60,
  kOptSubsystem = 68,
  kOptDirectoryCount32 = 92,
  kOptDirectoryCount64 = 108,
  kOptDirectories32 = 96,
  kOptDirectories64 = 112,
  kDirectorySize = 8,
  kSectionSize = 40,
  kSectionRva = 12,
  kSectionRawSize = 16,
  kSectionRawOffset = 20,
  kSectionCharacteristics = 36,
  kImportSize = 20,
  kImportNames = 0,
  kImportName = 12,
  kImportSlots = 16,
  kDelaySize = 32,
  kDelayAttributes = 0,
  kDelayName = 4,
  kDelaySlots = 12,
  kDelayNames = 16,
  kExportBase = 16,
  kExportFunctions = 20,
  kExportNames = 24,
  kExportFunctionTable = 28,
  kExportNameTable = 32,
  kExportOrdinalTable = 36,
  kClrHeaderSize = 20,
  kClrFlags = 16,
  kDirectoryRva = 0, /* a data directory: where, and how large */
  kDirectorySizeField = 4,
  kResourceNamed = 12, /* a resource directory: its counts, then its entries */
  kResourceById = 14,
  kResourceEntries = 16,
  kResourceEntrySize = 8,
  kResourceEntryId = 0,
  kResourceEntryTarget = 4,
  kResourceDataRva = 0, /* a resource's data entry */
  kResourceDataSize = 4,
};

/* The values those fields are read for. */
enum {
  kMz = 0x5A4D,
  kPeSignature = 0x00004550,
  kPe32 = 0x10B,
  kPe32Plus = 0x20B,
  kFileDll = 0x2000,
  kSectionCode = 0x00000020UL,       /* IMAGE_SCN_CNT_CODE */
  kSectionExecutable = 0x20000000UL, /* IMAGE_SCN_MEM_EXECUTE */
  kClrIlOnly = 1,                    /* COMIMAGE_FLAGS_ILONLY */
  kDelayRelative = 1,                /* a delay descriptor of relative addresses */
  kExportDirectory = 0,
  kImportDirectory = 1,
  kResourceDirectory = 2,
  kDelayDirectory = 13,
  kClrDirectory = 14,
  kMostImports = 4096, /* more DLLs than any image imports */
  kMostDelayImports = 256,
  kMostThunks = 1 << 16,
  kMostExports = 1 << 16,
  kRtVersion = 16,
};

static const uint32_t kByOrdinal = 0x80000000UL; /* a thunk's top bit */
/* A resource entry's target: a directory below, or data. */
static const uint32_t kResourceSubdirectory = 0x80000000UL;

const char *pe_reason_text(enum pe_reason reason) {
  switch (reason) {
  case PE_WHOLE:
    break;
  case PE_NO_MZ:
    return "no MZ header";
  case PE_NO_SIGNATURE:
    return "no PE signature where the MZ header points";
  case PE_UNKNOWN_OPTIONAL:
    return "an optional header of neither PE32 nor PE32+";
  case PE_SECTIONS_PAST_END:
    return "the section table ends past the end of the file";
  case PE_DIRECTORY_OUTSIDE:
    return "a directory lies outside the headers and every section";
  }
  return "nothing found wrong";
}

uint32_t pe_word(const struct pe_file *pe, size_t at, int size) {
  uint32_t word = 0;
  int i;
  if (at > pe->length || (size_t)size > pe->length - at) {
    return 0;
  }
  for (i = size - 1; i >= 0; --i) {
    word = word << 8 | pe->bytes[at + (size_t)i];
  }
  return word;
}

/* Row `i` of the section table, read from the file: a row cut by the
 * file's end has the fields it holds, and 0 for the rest. */
static struct pe_row read_row(const struct pe_file *pe, uint32_t i) {
  const size_t at = pe->sections + kSectionSize * (size_t)i;
  struct pe_row row;
  row.rva = pe_word(pe, at + kSectionRva, 4);
  row.raw_size = pe_word(pe, at + kSectionRawSize, 4);
  row.raw_offset = pe_word(pe, at + kSectionRawOffset, 4);
  row.characteristics = pe_word(pe, at + kSectionCharacteristics, 4);
  return row;
}

/* Row `i`, as pe_open kept it, or from the file past those it keeps. */
static struct pe_row row_at(const struct pe_file *pe, uint32_t i) {
  return i < PE_KEPT_ROWS ? pe->rows[i] : read_row(pe, i);
}

/* Data directory `index`, found in the file; an absent one is all 0. */
static struct pe_span find_directory(struct pe_file *pe, int index) {
  struct pe_span span = {0, 0, 0};
  if ((uint32_t)index < pe->directory_count) {
    const size_t at = pe->directories + kDirectorySize * (size_t)index;
    span.rva = pe_word(pe, at + kDirectoryRva, 4);
    span.size = pe_word(pe, at + kDirectorySizeField, 4);
    span.offset = span.rva != 0 ? pe_offset(pe, span.rva) : 0;
    if (span.rva != 0 && span.offset == 0 && pe->damage == PE_WHOLE) {
      pe->damage = PE_DIRECTORY_OUTSIDE;
    }
  }
  return span;
}

int pe_open(struct pe_file *pe, const unsigned char *bytes, size_t length) {
  uint32_t magic;
  uint32_t i;
  memset(pe, 0, sizeof *pe);
  pe->bytes = bytes;
  pe->length = length;
  if (pe_word(pe, kDosMagic, 2) != kMz) {
    pe->refusal = PE_NO_MZ;
    return 0;
  }
  pe->nt = pe_word(pe, kDosNtOffset, 4);
  if (pe->nt == 0 || pe_word(pe, pe->nt + kNtSignature, 4) != kPeSignature) {
    pe->refusal = PE_NO_SIGNATURE;
    return 0;
  }
  pe->optional = pe->nt + kNtOptional;
  magic = pe_word(pe, pe->optional + kOptMagic, 2);
  if (magic != kPe32 && magic != kPe32Plus) {
    pe->refusal = PE_UNKNOWN_OPTIONAL;
    return 0;
  }
  pe->wide = magic == kPe32Plus;
  pe->directory_count =
      pe_word(pe, pe->optional + (pe->wide ? kOptDirectoryCount64 : kOptDirectoryCount32), 4);
  pe->directories = pe->optional + (pe->wide ? kOptDirectories64 : kOptDirectories32);
  pe->sections = pe->optional + pe_word(pe, pe->nt + kNtOptionalSize, 2);
  pe->section_count = pe_word(pe, pe->nt + kNtSectionCount, 2);
  pe->sections_whole = 0;
  if (pe->sections <= pe->length) {
    const size_t fit = (pe->length - pe->sections) / kSectionSize;
    pe->sections_whole = fit < pe->section_count ? (uint32_t)fit : pe->section_count;
  }
  if (pe->sections < pe->length) {
    const size_t begun = (pe->length - pe->sections + kSectionSize - 1) / kSectionSize;
    pe->section_rows = begun < pe->section_count ? (uint32_t)begun : pe->section_count;
  }
  if (pe->sections_whole < pe->section_count) {
    pe->damage = PE_SECTIONS_PAST_END;
  }
  for (i = 0; i < pe->section_rows && i < PE_KEPT_ROWS; ++i) {
    pe->rows[i] = read_row(pe, i);
  }
  pe->exports = find_directory(pe, kExportDirectory);
  pe->imports = find_directory(pe, kImportDirectory);
  pe->resources = find_directory(pe, kResourceDirectory);
  pe->delay_imports = find_directory(pe, kDelayDirectory);
  pe->clr = find_directory(pe, kClrDirectory);
  return 1;
}

size_t pe_offset(const struct pe_file *pe, uint32_t rva) {
  const uint32_t headers = pe_headers_size(pe);
  uint32_t i;
  if (rva < headers && rva < pe->length) {
    return rva;
  }
  /* A row cut by the file's end still counts with the fields it has. */
  for (i = 0; i < pe->section_rows; ++i) {
    const struct pe_row row = row_at(pe, i);
    if (rva >= row.rva && rva - row.rva < row.raw_size) {
      const size_t offset = (size_t)row.raw_offset + (rva - row.rva);
      return offset < pe->length ? offset : 0;
    }
  }
  return 0;
}

int pe_string(const struct pe_file *pe, uint32_t rva, char *text, size_t room) {
  const size_t at = rva != 0 ? pe_offset(pe, rva) : 0;
  const unsigned char *end;
  size_t n;
  if (at == 0 || room == 0) {
    return 0;
  }
  end = (const unsigned char *)memchr(pe->bytes + at, '\0',
                                      pe->length - at < room ? pe->length - at : room);
  n = end != NULL ? (size_t)(end - (pe->bytes + at)) : room;
  if (n >= room) {
    return 0;
  }
  memcpy(text, pe->bytes + at, n + 1);
  return 1;
}

unsigned pe_machine(const struct pe_file *pe) { return pe_word(pe, pe->nt + kNtMachine, 2); }

int pe_is_dll(const struct pe_file *pe) {
  return (pe_word(pe, pe->nt + kNtCharacteristics, 2) & kFileDll) != 0;
}

unsigned pe_subsystem(const struct pe_file *pe, unsigned *major, unsigned *minor) {
  *major = pe_word(pe, pe->optional + kOptSubsystemMajor, 2);
  *minor = pe_word(pe, pe->optional + kOptSubsystemMinor, 2);
  return pe_word(pe, pe->optional + kOptSubsystem, 2);
}

uint32_t pe_headers_size(const struct pe_file *pe) {
  return pe_word(pe, pe->optional + kOptHeadersSize, 4);
}

int pe_headers_within(const struct pe_file *pe) {
  const size_t at = pe->optional + kOptHeadersSize;
  return at <= pe->length && pe->length - at >= 4 && pe_headers_size(pe) <= pe->length;
}

size_t pe_section_table_end(const struct pe_file *pe) {
  return pe->sections + kSectionSize * (size_t)pe->section_count;
}

uint64_t pe_image_base(const struct pe_file *pe) {
  return pe->wide ? (uint64_t)pe_word(pe, pe->optional + kOptImageBase64, 4) |
                        (uint64_t)pe_word(pe, pe->optional + kOptImageBase64 + 4, 4) << 32
                  : pe_word(pe, pe->optional + kOptImageBase32, 4);
}

const char *pe_machine_name(unsigned machine) {
  static const struct {
    unsigned machine;
    const char *name;
  } names[] = {{0x14C, "x86"}, {0x8664, "x64"}, {0xAA64, "ARM64"}, {0x1C4, "ARM"}};
  size_t i;
  for (i = 0; i < sizeof names / sizeof names[0]; ++i) {
    if (names[i].machine == machine) {
      return names[i].name;
    }
  }
  return "another machine";
}

int pe_il_only(const struct pe_file *pe) {
  return pe->clr.offset != 0 && pe->clr.size >= kClrHeaderSize &&
         (pe_word(pe, pe->clr.offset + kClrFlags, 4) & kClrIlOnly) != 0;
}

/* The resource directory entry below `directory` (an offset from the
 * resources' start `base`) with the numeric id `id`, or with any id for 0:
 * the offset it names from `base`, flagged as a directory or not. */
static size_t resource_entry(const struct pe_file *pe, size_t base, size_t directory, uint32_t id,
                             int *is_directory) {
  const size_t at = base + directory;
  const uint32_t entries = pe_word(pe, at + kResourceNamed, 2) + pe_word(pe, at + kResourceById, 2);
  uint32_t i;
  for (i = 0; i < entries; ++i) {
    const size_t entry = at + kResourceEntries + kResourceEntrySize * (size_t)i;
    const uint32_t target = pe_word(pe, entry + kResourceEntryTarget, 4);
    if (id == 0 || pe_word(pe, entry + kResourceEntryId, 4) == id) {
      *is_directory = (target & kResourceSubdirectory) != 0;
      return target & ~kResourceSubdirectory;
    }
  }
  *is_directory = 0;
  return 0;
}

/* Appends code point `c` to `text` as UTF-8; 0 where it does not fit. */
static int put_utf8(uint32_t c, char *text, size_t room, size_t *n) {
  unsigned char bytes[4];
  size_t count;
  size_t i;
  if (c < 0x80) {
    bytes[0] = (unsigned char)c;
    count = 1;
  } else if (c < 0x800) {
    bytes[0] = (unsigned char)(0xC0 | c >> 6);
    bytes[1] = (unsigned char)(0x80 | (c & 0x3F));
    count = 2;
  } else if (c < 0x10000) {
    bytes[0] = (unsigned char)(0xE0 | c >> 12);
    bytes[1] = (unsigned char)(0x80 | (c >> 6 & 0x3F));
    bytes[2] = (unsigned char)(0x80 | (c & 0x3F));
    count = 3;
  } else {
    bytes[0] = (unsigned char)(0xF0 | c >> 18);
    bytes[1] = (unsigned char)(0x80 | (c >> 12 & 0x3F));
    bytes[2] = (unsigned char)(0x80 | (c >> 6 & 0x3F));
    bytes[3] = (unsigned char)(0x80 | (c & 0x3F));
    count = 4;
  }
  if (*n + count >= room) {
    return 0;
  }
  for (i = 0; i < count; ++i) {
    text[(*n)++] = (char)bytes[i];
  }
  return 1;
}

/* The value of `key` in the version information at `info`, `size` bytes
 * of UTF-16 strings of a VS_VERSIONINFO: the key, its NUL, padding to four
 * bytes, then the value with its NUL. A lone surrogate is taken as U+FFFD. */
static int version_value(const struct pe_file *pe, size_t info, size_t size, const char *key,
                         char *text, size_t room) {
  const size_t key_length = strlen(key) + 1; /* with its NUL */
  const size_t key_bytes = key_length * 2;
  size_t at;
  for (at = 0; at + key_bytes <= size; at += 2) {
    size_t i = 0;
    while (i < key_length && pe_word(pe, info + at + 2 * i, 2) == (unsigned char)key[i]) {
      ++i;
    }
    if (i == key_length) {
      size_t from = (at + key_bytes + 3) & ~(size_t)3;
      size_t n = 0;
      uint32_t unit;
      while (from + 2 <= size && (unit = pe_word(pe, info + from, 2)) != 0) {
        const uint32_t next = from + 4 <= size ? pe_word(pe, info + from + 2, 2) : 0;
        from += 2;
        if (unit >= 0xD800 && unit < 0xDC00 && next >= 0xDC00 && next < 0xE000) {
          unit = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
          from += 2;
        } else if (unit >= 0xD800 && unit < 0xE000) {
          unit = 0xFFFD;
        }
        if (!put_utf8(unit, text, room, &n)) {
          break;
        }
      }
      text[n] = '\0';
      return n > 0;
    }
  }
  return 0;
}

int pe_resource(const struct pe_file *pe, uint32_t type, size_t *offset, uint32_t *size) {
  const size_t base = pe->resources.offset;
  int is_directory = 0;
  size_t at = base != 0 ? resource_entry(pe, base, 0, type, &is_directory) : 0;
  /* Its first name, in its first language. */
  if (is_directory) {
    at = resource_entry(pe, base, at, 0, &is_directory);
  }
  if (is_directory) {
    at = resource_entry(pe, base, at, 0, &is_directory);
    if (!is_directory && at != 0) {
      const size_t data = pe_offset(pe, pe_word(pe, base + at + kResourceDataRva, 4));
      *size = pe_word(pe, base + at + kResourceDataSize, 4);
      *offset = data;
      return data != 0 && *size <= pe->length - data;
    }
  }
  return 0;
}

int pe_version_string(const struct pe_file *pe, const char *key, char *text, size_t room) {
  size_t data;
  uint32_t size;
  return room > 0 && pe_resource(pe, kRtVersion, &data, &size) &&
         version_value(pe, data, size, key, text, room);
}

int pe_file_description(const struct pe_file *pe, char *text, size_t room) {
  return pe_version_string(pe, "FileDescription", text, room);
}

/* --- Sections ------------------------------------------------------------ */

int pe_next_section(const struct pe_file *pe, size_t *cursor, struct pe_section *section) {
  struct pe_row row;
  if (*cursor >= pe->sections_whole) {
    return 0;
  }
  row = row_at(pe, (uint32_t)(*cursor)++);
  section->rva = row.rva;
  section->offset = row.raw_offset;
  section->raw_size = row.raw_size;
  section->size = section->raw_size;
  section->characteristics = row.characteristics;
  section->code = (section->characteristics & (kSectionCode | kSectionExecutable)) != 0;
  if (section->offset > pe->length) {
    section->size = 0;
  } else if (section->size > pe->length - section->offset) {
    section->size = (uint32_t)(pe->length - section->offset);
  }
  section->bytes = section->size > 0 ? pe->bytes + section->offset : pe->bytes;
  return 1;
}

int pe_next_code(const struct pe_file *pe, size_t *cursor, struct pe_section *section) {
  while (pe_next_section(pe, cursor, section)) {
    if (section->code) {
      return 1;
    }
  }
  return 0;
}

int pe_section_of(const struct pe_file *pe, uint32_t rva, struct pe_section *section) {
  size_t cursor = 0;
  while (pe_next_section(pe, &cursor, section)) {
    if (rva >= section->rva && rva - section->rva < section->size) {
      return 1;
    }
  }
  return 0;
}

/* --- Imports and delay imports ---------------------------------------- */

int pe_next_import(const struct pe_file *pe, size_t *cursor, struct pe_dll *dll) {
  size_t at;
  uint32_t name;
  if (pe->imports.offset == 0 || *cursor >= kMostImports) {
    return 0;
  }
  /* The table ends with a descriptor of zeros; a name before it may be
   * unreadable, and then so is the table from there. */
  at = pe->imports.offset + kImportSize * *cursor;
  name = pe_word(pe, at + kImportName, 4);
  dll->slots = pe_word(pe, at + kImportSlots, 4);
  if ((name == 0 && dll->slots == 0) || !pe_string(pe, name, dll->name, sizeof dll->name)) {
    *cursor = kMostImports;
    return 0;
  }
  dll->names = pe_word(pe, at + kImportNames, 4);
  if (dll->names == 0) {
    dll->names = dll->slots; /* no lookup table: the slots hold the names */
  }
  dll->relative = 1;
  ++*cursor;
  return 1;
}

int pe_delay_at(const struct pe_file *pe, size_t at, struct pe_dll *dll) {
  const uint32_t attributes = pe_word(pe, at + kDelayAttributes, 4);
  const uint32_t base = (uint32_t)pe_image_base(pe);
  const int relative = (int)(attributes & kDelayRelative);
  if (at == 0 || at + kDelaySize > pe->length || attributes > 1) {
    return 0;
  }
  /* Bit 0 set: the fields are addresses relative to the image. Clear: the
   * older layout of Visual C++ 6.0, addresses with the image base. */
  dll->relative = relative;
  dll->slots = pe_word(pe, at + kDelaySlots, 4) - (relative ? 0 : base);
  dll->names = pe_word(pe, at + kDelayNames, 4) - (relative ? 0 : base);
  return pe_string(pe, pe_word(pe, at + kDelayName, 4) - (relative ? 0 : base), dll->name,
                   sizeof dll->name);
}

int pe_next_delay(const struct pe_file *pe, size_t *cursor, struct pe_dll *dll) {
  while (pe->delay_imports.offset != 0 && *cursor < kMostDelayImports) {
    const size_t at = pe->delay_imports.offset + kDelaySize * (*cursor)++;
    if (pe_word(pe, at + kDelayName, 4) == 0) {
      break; /* the descriptor of zeros that ends the table */
    }
    if (pe_delay_at(pe, at, dll)) {
      return 1;
    }
  }
  *cursor = kMostDelayImports;
  return 0;
}

int pe_next_delay_naming(const struct pe_file *pe, uint32_t name, size_t *cursor,
                         struct pe_dll *dll) {
  size_t d = *cursor < kDelayName ? kDelayName : *cursor;
  for (; d + (kDelaySize - kDelayName) <= pe->length; d += 4) {
    const size_t at = d - kDelayName;
    if (pe_word(pe, d, 4) == name && pe_word(pe, at + kDelayAttributes, 4) == kDelayRelative &&
        pe_delay_at(pe, at, dll)) {
      *cursor = d + 4;
      return 1;
    }
  }
  *cursor = d;
  return 0;
}

int pe_next_dll_entry(const struct pe_file *pe, const struct pe_dll *dll, size_t *cursor,
                      struct pe_import_entry *found) {
  const int size = pe->wide ? 8 : 4;
  const size_t entry = *cursor;
  const size_t table = dll->names != 0 ? pe_offset(pe, dll->names) : 0;
  const size_t at = table + (size_t)size * entry;
  const uint32_t low = pe_word(pe, at, 4);
  const uint32_t high = pe->wide ? pe_word(pe, at + 4, 4) : 0;
  const int by_ordinal = ((pe->wide ? high : low) & kByOrdinal) != 0;
  /* The old delay-load layout's names are addresses too. */
  const uint32_t hint = dll->relative ? low : low - (uint32_t)pe_image_base(pe);
  if (table == 0 || entry >= kMostThunks || at + (size_t)size > pe->length ||
      (low == 0 && high == 0)) {
    *cursor = kMostThunks;
    return 0;
  }
  ++*cursor;
  found->slot = dll->slots + (uint32_t)(size * (int)entry);
  found->ordinal = by_ordinal ? (int)(low & 0xFFFF) : -1;
  /* A name that cannot be read is an entry still, with no name; its hint,
   * two bytes, goes before it. */
  if (by_ordinal || !pe_string(pe, hint + 2, found->name, sizeof found->name)) {
    found->name[0] = '\0';
  }
  return 1;
}

/* --- Exports ------------------------------------------------------------ */

/* The export at `index` of the address table, without its name. */
static int export_at(const struct pe_file *pe, uint32_t index, struct pe_export *found) {
  const size_t at = pe->exports.offset;
  const size_t function_table = pe_offset(pe, pe_word(pe, at + kExportFunctionTable, 4));
  const uint32_t rva = pe->exports.rva;
  if (function_table == 0 || index >= pe_word(pe, at + kExportFunctions, 4) ||
      index >= kMostExports) {
    return 0;
  }
  found->ordinal = (int)(pe_word(pe, at + kExportBase, 4) + index);
  found->rva = pe_word(pe, function_table + 4 * (size_t)index, 4);
  /* A forwarder's address lies inside the export directory, where its text
   * is. */
  found->forwarded = found->rva >= rva && found->rva - rva < pe->exports.size;
  found->forwarder[0] = '\0';
  if (found->forwarded && !pe_string(pe, found->rva, found->forwarder, sizeof found->forwarder)) {
    found->forwarder[0] = '\0';
  }
  return found->rva != 0;
}

/* The name at `i` of the name table and the index it goes with; 0 where
 * the name cannot be read. */
static int export_name(const struct pe_file *pe, size_t i, char *name, size_t room,
                       uint32_t *index) {
  const size_t at = pe->exports.offset;
  const size_t name_table = pe_offset(pe, pe_word(pe, at + kExportNameTable, 4));
  const size_t ordinal_table = pe_offset(pe, pe_word(pe, at + kExportOrdinalTable, 4));
  if (name_table == 0 || ordinal_table == 0) {
    return 0;
  }
  *index = pe_word(pe, ordinal_table + 2 * i, 2);
  return pe_string(pe, pe_word(pe, name_table + 4 * i, 4), name, room);
}

static size_t export_names(const struct pe_file *pe) {
  const size_t names =
      pe->exports.offset != 0 ? pe_word(pe, pe->exports.offset + kExportNames, 4) : 0;
  return names < kMostExports ? names : kMostExports;
}

int pe_next_export(const struct pe_file *pe, size_t *cursor, struct pe_export *found) {
  while (*cursor < export_names(pe)) {
    uint32_t index;
    char name[sizeof found->name];
    if (export_name(pe, (*cursor)++, name, sizeof name, &index) && export_at(pe, index, found)) {
      memcpy(found->name, name, sizeof name);
      return 1;
    }
  }
  return 0;
}

int pe_export(const struct pe_file *pe, const char *name, int ordinal, struct pe_export *found) {
  const uint32_t base = pe_word(pe, pe->exports.offset + kExportBase, 4);
  uint32_t index = 0xFFFFFFFFUL;
  size_t i;
  if (pe->exports.offset == 0) {
    return 0;
  }
  found->name[0] = '\0';
  if (name == NULL && ordinal >= 0 && (uint32_t)ordinal >= base) {
    index = (uint32_t)ordinal - base;
  }
  for (i = 0; i < export_names(pe); ++i) {
    char text[sizeof found->name];
    uint32_t named;
    if (!export_name(pe, i, text, sizeof text, &named)) {
      continue;
    }
    if (name != NULL ? strcmp(text, name) == 0 : named == index) {
      index = named;
      memcpy(found->name, text, sizeof text);
      break;
    }
  }
  return export_at(pe, index, found);
}
