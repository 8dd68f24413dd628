/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* Reads a PE image from its file's bytes: headers, imports, exports, the
 * .NET header and the version resource (see pe_file.h). */
#include "pe_file.h"

#include <string.h>

enum {
  kExportDirectory = 0,
  kImportDirectory = 1,
  kResourceDirectory = 2,
  kComDirectory = 14,
  kMostImports = 4096, /* more DLLs than any image imports */
  kMostThunks = 1 << 16,
  kMostExports = 1 << 16,
};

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

int pe_open(struct pe_file *pe, const unsigned char *bytes, size_t length) {
  uint32_t magic;
  pe->bytes = bytes;
  pe->length = length;
  if (pe_word(pe, 0, 2) != 0x5A4D) {
    return 0;
  }
  pe->nt = pe_word(pe, 0x3C, 4);
  if (pe->nt == 0 || pe_word(pe, pe->nt, 4) != 0x00004550) {
    return 0;
  }
  magic = pe_word(pe, pe->nt + 24, 2);
  if (magic != 0x10B && magic != 0x20B) {
    return 0;
  }
  pe->wide = magic == 0x20B;
  pe->directory_count = pe_word(pe, pe->nt + 24 + (pe->wide ? 108 : 92), 4);
  pe->directories = pe->nt + 24 + (pe->wide ? 112 : 96);
  return 1;
}

size_t pe_offset(const struct pe_file *pe, uint32_t rva) {
  const size_t sections = pe->nt + 24 + pe_word(pe, pe->nt + 20, 2);
  const uint32_t count = pe_word(pe, pe->nt + 6, 2);
  const uint32_t headers = pe_word(pe, pe->nt + 24 + 60, 4);
  uint32_t i;
  if (rva < headers && rva < pe->length) {
    return rva;
  }
  for (i = 0; i < count; ++i) {
    const size_t at = sections + 40 * (size_t)i;
    const uint32_t address = pe_word(pe, at + 12, 4);
    const uint32_t raw_size = pe_word(pe, at + 16, 4);
    if (rva >= address && rva - address < raw_size) {
      const size_t offset = (size_t)pe_word(pe, at + 20, 4) + (rva - address);
      return offset < pe->length ? offset : 0;
    }
  }
  return 0;
}

uint32_t pe_directory(const struct pe_file *pe, int index, uint32_t *size) {
  const size_t at = pe->directories + 8 * (size_t)index;
  if ((uint32_t)index >= pe->directory_count) {
    *size = 0;
    return 0;
  }
  *size = pe_word(pe, at + 4, 4);
  return pe_word(pe, at, 4);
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

int pe_import(const struct pe_file *pe, size_t index, char *text, size_t room) {
  uint32_t size;
  const uint32_t rva = pe_directory(pe, kImportDirectory, &size);
  const size_t table = rva != 0 ? pe_offset(pe, rva) : 0;
  size_t i;
  if (table == 0 || index >= kMostImports) {
    return 0;
  }
  /* The table ends with a descriptor of zeros; a name before it may be
   * unreadable, and then so is the table from there. */
  for (i = 0; i <= index; ++i) {
    const size_t at = table + 20 * i;
    const uint32_t name = pe_word(pe, at + 12, 4);
    if (name == 0 && pe_word(pe, at + 16, 4) == 0) {
      return 0;
    }
    if (i == index) {
      return pe_string(pe, name, text, room);
    }
  }
  return 0;
}

int pe_forwarder(const struct pe_file *pe, const char *name, char *text, size_t room) {
  uint32_t size;
  const uint32_t rva = pe_directory(pe, kExportDirectory, &size);
  const size_t at = rva != 0 ? pe_offset(pe, rva) : 0;
  const uint32_t functions = pe_word(pe, at + 20, 4);
  const uint32_t names = pe_word(pe, at + 24, 4);
  const size_t function_table = pe_offset(pe, pe_word(pe, at + 28, 4));
  const size_t name_table = pe_offset(pe, pe_word(pe, at + 32, 4));
  const size_t ordinal_table = pe_offset(pe, pe_word(pe, at + 36, 4));
  char found[256];
  uint32_t i;
  if (at == 0 || function_table == 0 || name_table == 0 || ordinal_table == 0) {
    return 0;
  }
  for (i = 0; i < names && i < pe->length / 4; ++i) {
    if (pe_string(pe, pe_word(pe, name_table + 4 * (size_t)i, 4), found, sizeof found) &&
        strcmp(found, name) == 0) {
      const uint32_t index = pe_word(pe, ordinal_table + 2 * (size_t)i, 2);
      const uint32_t target = pe_word(pe, function_table + 4 * (size_t)index, 4);
      /* A forwarder's address lies inside the export directory, where its
       * text is. */
      return index < functions && target >= rva && target - rva < size &&
             pe_string(pe, target, text, room);
    }
  }
  return 0;
}

int pe_il_only(const struct pe_file *pe) {
  uint32_t size;
  const uint32_t rva = pe_directory(pe, kComDirectory, &size);
  const size_t at = rva != 0 && size >= 20 ? pe_offset(pe, rva) : 0;
  return at != 0 && (pe_word(pe, at + 16, 4) & 1) != 0; /* COMIMAGE_FLAGS_ILONLY */
}

/* The resource directory entry below `directory` (an offset from the
 * resources' start `base`) with the numeric id `id`, or with any id for 0:
 * the offset it names from `base`, flagged as a directory or not. */
static size_t resource_entry(const struct pe_file *pe, size_t base, size_t directory, uint32_t id,
                             int *is_directory) {
  const size_t at = base + directory;
  const uint32_t entries = pe_word(pe, at + 12, 2) + pe_word(pe, at + 14, 2);
  uint32_t i;
  for (i = 0; i < entries; ++i) {
    const size_t entry = at + 16 + 8 * (size_t)i;
    const uint32_t target = pe_word(pe, entry + 4, 4);
    if (id == 0 || pe_word(pe, entry, 4) == id) {
      *is_directory = (target & 0x80000000UL) != 0;
      return target & 0x7FFFFFFFUL;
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
  uint32_t directory_size;
  const uint32_t rva = pe_directory(pe, kResourceDirectory, &directory_size);
  const size_t base = rva != 0 ? pe_offset(pe, rva) : 0;
  int is_directory = 0;
  size_t at = base != 0 ? resource_entry(pe, base, 0, type, &is_directory) : 0;
  /* Its first name, in its first language. */
  if (is_directory) {
    at = resource_entry(pe, base, at, 0, &is_directory);
  }
  if (is_directory) {
    at = resource_entry(pe, base, at, 0, &is_directory);
    if (!is_directory && at != 0) {
      const size_t data = pe_offset(pe, pe_word(pe, base + at, 4));
      *size = pe_word(pe, base + at + 4, 4);
      *offset = data;
      return data != 0 && *size <= pe->length - data;
    }
  }
  return 0;
}

int pe_version_string(const struct pe_file *pe, const char *key, char *text, size_t room) {
  size_t data;
  uint32_t size;
  return room > 0 && pe_resource(pe, 16, &data, &size) && /* RT_VERSION */
         version_value(pe, data, size, key, text, room);
}

int pe_file_description(const struct pe_file *pe, char *text, size_t room) {
  return pe_version_string(pe, "FileDescription", text, room);
}

uint64_t pe_image_base(const struct pe_file *pe) {
  return pe->wide
             ? (uint64_t)pe_word(pe, pe->nt + 48, 4) | (uint64_t)pe_word(pe, pe->nt + 52, 4) << 32
             : pe_word(pe, pe->nt + 52, 4);
}

int pe_section(const struct pe_file *pe, size_t index, struct pe_section *section) {
  const size_t sections = pe->nt + 24 + pe_word(pe, pe->nt + 20, 2);
  const size_t at = sections + 40 * index;
  if (index >= pe_word(pe, pe->nt + 6, 2) || at + 40 > pe->length) {
    return 0;
  }
  section->rva = pe_word(pe, at + 12, 4);
  section->offset = pe_word(pe, at + 20, 4);
  section->size = pe_word(pe, at + 16, 4);
  section->characteristics = pe_word(pe, at + 36, 4);
  if (section->offset > pe->length) {
    section->size = 0;
  } else if (section->size > pe->length - section->offset) {
    section->size = (uint32_t)(pe->length - section->offset);
  }
  return 1;
}

/* The import entry `entry` of the table of names at `names`, and the slot
 * at `slots`: by ordinal or by name. */
static int thunk(const struct pe_file *pe, size_t names, uint32_t slots, size_t entry,
                 struct pe_import_entry *found) {
  const int size = pe->wide ? 8 : 4;
  const size_t at = names + (size_t)size * entry;
  const uint32_t low = pe_word(pe, at, 4);
  const uint32_t high = pe->wide ? pe_word(pe, at + 4, 4) : 0;
  const int by_ordinal = pe->wide ? (high & 0x80000000UL) != 0 : (low & 0x80000000UL) != 0;
  if (entry >= kMostThunks || at + (size_t)size > pe->length || (low == 0 && high == 0)) {
    return 0;
  }
  found->slot = slots + (uint32_t)(size * (int)entry);
  found->ordinal = by_ordinal ? (int)(low & 0xFFFF) : -1;
  /* A name that cannot be read is an entry still, with no name. */
  if (by_ordinal || !pe_string(pe, low + 2, found->name, sizeof found->name)) {
    found->name[0] = '\0';
  }
  return 1;
}

int pe_import_entry(const struct pe_file *pe, size_t index, size_t entry,
                    struct pe_import_entry *found) {
  uint32_t size;
  const uint32_t rva = pe_directory(pe, kImportDirectory, &size);
  const size_t at = (rva != 0 ? pe_offset(pe, rva) : 0) + 20 * index;
  uint32_t names;
  size_t table;
  char name[256];
  if (rva == 0 || !pe_import(pe, index, name, sizeof name)) {
    return 0;
  }
  names = pe_word(pe, at, 4);
  if (names == 0) {
    names = pe_word(pe, at + 16, 4); /* no lookup table: the slots hold the names */
  }
  table = names != 0 ? pe_offset(pe, names) : 0;
  return table != 0 && thunk(pe, table, pe_word(pe, at + 16, 4), entry, found);
}

int pe_delay_import(const struct pe_file *pe, size_t at, struct pe_delay *delay) {
  const uint32_t attributes = pe_word(pe, at, 4);
  const uint64_t base = pe_image_base(pe);
  uint32_t fields[4];
  int i;
  if (at == 0 || at + 32 > pe->length || attributes > 1) {
    return 0;
  }
  /* Bit 0 set: the fields are addresses relative to the image. Clear: the
   * older layout of Visual C++ 6.0, addresses with the image base. */
  for (i = 0; i < 4; ++i) {
    const uint32_t field = pe_word(pe, at + 4 + 4 * (size_t)(i == 0 ? 0 : i + 1), 4);
    fields[i] = attributes & 1 ? field : (uint32_t)(field - (uint32_t)base);
  }
  delay->name = fields[0];
  delay->slots = fields[1];
  delay->names = fields[2];
  delay->relative = (int)(attributes & 1);
  return delay->name != 0 && pe_offset(pe, delay->name) != 0;
}

int pe_delay_entry(const struct pe_file *pe, const struct pe_delay *delay, size_t entry,
                   struct pe_import_entry *found) {
  const size_t table = delay->names != 0 ? pe_offset(pe, delay->names) : 0;
  if (table == 0 || !thunk(pe, table, delay->slots, entry, found)) {
    return 0;
  }
  if (!delay->relative && found->ordinal < 0) {
    /* The old layout's names are addresses too. */
    const int size = pe->wide ? 8 : 4;
    const uint32_t address = pe_word(pe, table + (size_t)size * entry, 4);
    found->name[0] = '\0';
    (void)pe_string(pe, (uint32_t)(address - (uint32_t)pe_image_base(pe)) + 2, found->name,
                    sizeof found->name);
  }
  return 1;
}

int pe_export(const struct pe_file *pe, const char *name, int ordinal, struct pe_export *found) {
  uint32_t size;
  const uint32_t rva = pe_directory(pe, kExportDirectory, &size);
  const size_t at = rva != 0 ? pe_offset(pe, rva) : 0;
  const uint32_t base = pe_word(pe, at + 16, 4);
  const uint32_t functions = pe_word(pe, at + 20, 4);
  const uint32_t names = pe_word(pe, at + 24, 4);
  const size_t function_table = pe_offset(pe, pe_word(pe, at + 28, 4));
  const size_t name_table = pe_offset(pe, pe_word(pe, at + 32, 4));
  const size_t ordinal_table = pe_offset(pe, pe_word(pe, at + 36, 4));
  uint32_t index = 0xFFFFFFFFUL;
  uint32_t i;
  if (at == 0 || function_table == 0) {
    return 0;
  }
  found->name[0] = '\0';
  if (name == NULL && ordinal >= 0 && (uint32_t)ordinal >= base) {
    index = (uint32_t)ordinal - base;
  }
  for (i = 0; name_table != 0 && ordinal_table != 0 && i < names && i < kMostExports; ++i) {
    char text[sizeof found->name];
    const uint32_t named = pe_word(pe, ordinal_table + 2 * (size_t)i, 2);
    if (!pe_string(pe, pe_word(pe, name_table + 4 * (size_t)i, 4), text, sizeof text)) {
      continue;
    }
    if (name != NULL ? strcmp(text, name) == 0 : named == index) {
      index = named;
      memcpy(found->name, text, sizeof text);
      break;
    }
  }
  if (index >= functions || index >= kMostExports) {
    return 0;
  }
  found->ordinal = (int)(base + index);
  found->rva = pe_word(pe, function_table + 4 * (size_t)index, 4);
  found->forwarded = found->rva >= rva && found->rva - rva < size;
  return found->rva != 0;
}
