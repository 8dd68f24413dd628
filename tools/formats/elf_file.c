/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* Reads an ELF file from its bytes: its header, its dynamic table, the
 * versions it needs and defines, its dynamic symbols (see elf_file.h). */
#include "elf_file.h"

#include <string.h>

/* Where the fields lie, in each class: the file header's, and those of a
 * program header, a section header, a symbol and a dynamic entry. */
struct layout {
  unsigned header; /* the file header's size */
  unsigned phoff, shoff, phentsize, phnum, shentsize, shnum;
  unsigned segment, segment_offset, segment_vaddr, segment_filesz;
  unsigned section, section_offset, section_size;
  unsigned symbol, symbol_section;
  unsigned dynamic; /* an entry: a tag and a value, each of the class's word */
};
static const struct layout kLayouts[2] = {
    {52, 28, 32, 42, 44, 46, 48, 32, 4, 8, 16, 40, 16, 20, 16, 14, 8},
    {64, 32, 40, 54, 56, 58, 60, 56, 8, 16, 32, 64, 24, 32, 24, 6, 16},
};
#define LAYOUT(elf) (&kLayouts[(elf)->wide ? 1 : 0])

/* The fields that lie alike in both classes. */
enum {
  kIdentClass = 4,
  kIdentData = 5,
  kType = 16,
  kMachine = 18,
  kSegmentType = 0,
  kSectionType = 4,
  kSymbolName = 0,
  kVerneedCount = 2, /* Elf_Verneed: its versions, file, first and next */
  kVerneedFile = 4,
  kVerneedAux = 8,
  kVerneedNext = 12,
  kVernauxName = 8, /* Elf_Vernaux: a version's name and the next one */
  kVernauxNext = 12,
  kVerdefAux = 12, /* Elf_Verdef: its first name and the next */
  kVerdefNext = 16,
  kVerdauxName = 0,
};

enum {
  kClass32 = 1,
  kClass64 = 2,
  kLittle = 1,
  kBig = 2,
  kMostEntries = 1 << 16, /* dynamic entries, versions, segments */
  kMostSymbols = 1 << 20,
  kPtLoad = 1,
  kPtDynamic = 2,
  kPtInterp = 3,
  kShtDynsym = 11,
  kDtStrtab = 5,
  kDtStrsz = 10,
  kDtVerdef = 0x6ffffffc,
  kDtVerdefnum = 0x6ffffffd,
  kDtVerneed = 0x6ffffffe,
  kDtVerneednum = 0x6fffffff,
};

/* The word of `size` bytes at `at` in the file's byte order, or 0 past the
 * end. */
static uint64_t word(const struct elf_file *elf, uint64_t at, int size) {
  uint64_t value = 0;
  int i;
  if (at > elf->length || (uint64_t)size > elf->length - at) {
    return 0;
  }
  for (i = 0; i < size; ++i) {
    const unsigned char b = elf->bytes[at + (size_t)(elf->big ? i : size - 1 - i)];
    value = value << 8 | b;
  }
  return value;
}

/* A word of the file's class: 4 or 8 bytes. */
static uint64_t address(const struct elf_file *elf, uint64_t at) {
  return word(elf, at, elf->wide ? 8 : 4);
}

/* Program header `i`: its type, offset, address and size in the file. */
static int segment(const struct elf_file *elf, size_t i, uint32_t *type, uint64_t *offset,
                   uint64_t *vaddr, uint64_t *filesz) {
  const struct layout *l = LAYOUT(elf);
  const uint64_t phoff = address(elf, l->phoff);
  const unsigned size = (unsigned)word(elf, l->phentsize, 2);
  const unsigned count = (unsigned)word(elf, l->phnum, 2);
  uint64_t at;
  if (i >= count || size < l->segment || phoff > elf->length) {
    return 0;
  }
  at = phoff + (uint64_t)i * size;
  *type = (uint32_t)word(elf, at + kSegmentType, 4);
  *offset = address(elf, at + l->segment_offset);
  *vaddr = address(elf, at + l->segment_vaddr);
  *filesz = address(elf, at + l->segment_filesz);
  return 1;
}

/* Where in the file the address `vaddr` lies, by the loadable segments; 0
 * where none holds it. */
static size_t file_offset(const struct elf_file *elf, uint64_t vaddr) {
  uint32_t type;
  uint64_t offset;
  uint64_t start;
  uint64_t size;
  size_t i;
  for (i = 0; segment(elf, i, &type, &offset, &start, &size); ++i) {
    if (type == kPtLoad && vaddr >= start && vaddr - start < size && offset <= elf->length &&
        vaddr - start < elf->length - offset) {
      return (size_t)(offset + (vaddr - start));
    }
  }
  return 0;
}

int elf_open(struct elf_file *elf, const unsigned char *bytes, size_t length) {
  uint32_t type;
  uint64_t offset;
  uint64_t vaddr;
  uint64_t size;
  uint64_t value;
  size_t i;
  memset(elf, 0, sizeof *elf);
  elf->bytes = bytes;
  elf->length = length;
  if (length < 4 || memcmp(bytes,
                           "\x7f"
                           "ELF",
                           4) != 0) {
    elf->refusal = ELF_NO_MAGIC;
    return 0;
  }
  if (length <= kIdentData) {
    elf->refusal = ELF_HEADER_PAST_END;
    return 0;
  }
  if (bytes[kIdentClass] != kClass32 && bytes[kIdentClass] != kClass64) {
    elf->refusal = ELF_UNKNOWN_CLASS;
    return 0;
  }
  if (bytes[kIdentData] != kLittle && bytes[kIdentData] != kBig) {
    elf->refusal = ELF_UNKNOWN_BYTE_ORDER;
    return 0;
  }
  elf->wide = bytes[kIdentClass] == kClass64;
  elf->big = bytes[kIdentData] == kBig;
  if (length < LAYOUT(elf)->header) {
    elf->refusal = ELF_HEADER_PAST_END;
    return 0;
  }
  elf->type = (unsigned)word(elf, kType, 2);
  elf->machine = (unsigned)word(elf, kMachine, 2);
  for (i = 0; segment(elf, i, &type, &offset, &vaddr, &size); ++i) {
    if (type == kPtInterp) {
      elf->interpreter = 1;
    } else if (type == kPtDynamic && offset < length && size <= length - offset) {
      elf->dynamic = (size_t)offset;
      elf->dynamic_count = (size_t)(size / LAYOUT(elf)->dynamic);
      if (elf->dynamic_count > kMostEntries) {
        elf->dynamic_count = kMostEntries;
      }
    }
  }
  if (elf_dynamic(elf, kDtStrtab, 0, &value)) {
    elf->strings = file_offset(elf, value);
    elf->strings_size = elf_dynamic(elf, kDtStrsz, 0, &value) ? (size_t)value : 0;
    if (elf->strings == 0 || elf->strings_size > length - elf->strings) {
      elf->strings_size = elf->strings != 0 ? length - elf->strings : 0;
    }
  }
  return 1;
}

int elf_dynamic(const struct elf_file *elf, uint64_t tag, size_t index, uint64_t *value) {
  const int size = elf->wide ? 8 : 4;
  size_t i;
  for (i = 0; elf->dynamic != 0 && i < elf->dynamic_count; ++i) {
    const uint64_t at = elf->dynamic + (uint64_t)i * LAYOUT(elf)->dynamic;
    const uint64_t found = word(elf, at, size);
    if (found == 0) { /* DT_NULL */
      break;
    }
    if (found == tag && index-- == 0) {
      *value = word(elf, at + (uint64_t)size, size);
      return 1;
    }
  }
  return 0;
}

int elf_string(const struct elf_file *elf, uint64_t offset, char *text, size_t room) {
  const unsigned char *start;
  const unsigned char *end;
  size_t n;
  if (elf->strings == 0 || offset >= elf->strings_size || room == 0) {
    return 0;
  }
  start = elf->bytes + elf->strings + offset;
  n = elf->strings_size - (size_t)offset;
  end = (const unsigned char *)memchr(start, '\0', n < room ? n : room);
  if (end == NULL) {
    return 0;
  }
  memcpy(text, start, (size_t)(end - start) + 1);
  return 1;
}

int elf_needed_version(const struct elf_file *elf, const char *file, size_t index, char *text,
                       size_t room) {
  uint64_t vaddr;
  uint64_t count = 0;
  size_t at;
  size_t i;
  char name[256];
  if (!elf_dynamic(elf, kDtVerneed, 0, &vaddr) || (at = file_offset(elf, vaddr)) == 0) {
    return 0;
  }
  (void)elf_dynamic(elf, kDtVerneednum, 0, &count);
  for (i = 0; i < count && i < kMostEntries && at != 0; ++i) {
    const uint64_t next = word(elf, at + kVerneedNext, 4);
    if (elf_string(elf, word(elf, at + kVerneedFile, 4), name, sizeof name) &&
        strcmp(name, file) == 0) {
      const unsigned versions = (unsigned)word(elf, at + kVerneedCount, 2);
      uint64_t aux = at + word(elf, at + kVerneedAux, 4);
      unsigned v;
      for (v = 0; v < versions && aux < elf->length; ++v) {
        if (v == index) {
          return elf_string(elf, word(elf, aux + kVernauxName, 4), text, room);
        }
        if (word(elf, aux + kVernauxNext, 4) == 0) {
          break;
        }
        aux += word(elf, aux + kVernauxNext, 4);
      }
      return 0;
    }
    if (next == 0) {
      break;
    }
    at = at + next < elf->length ? (size_t)(at + next) : 0;
  }
  return 0;
}

int elf_defines_version(const struct elf_file *elf, const char *version) {
  uint64_t vaddr;
  uint64_t count = 0;
  size_t at;
  size_t i;
  char name[256];
  if (!elf_dynamic(elf, kDtVerdef, 0, &vaddr) || (at = file_offset(elf, vaddr)) == 0) {
    return 0;
  }
  (void)elf_dynamic(elf, kDtVerdefnum, 0, &count);
  for (i = 0; i < count && i < kMostEntries && at != 0; ++i) {
    const uint64_t aux = at + word(elf, at + kVerdefAux, 4);
    const uint64_t next = word(elf, at + kVerdefNext, 4);
    if (elf_string(elf, word(elf, aux + kVerdauxName, 4), name, sizeof name) &&
        strcmp(name, version) == 0) {
      return 1;
    }
    if (next == 0) {
      break;
    }
    at = at + next < elf->length ? (size_t)(at + next) : 0;
  }
  return 0;
}

int elf_symbol(const struct elf_file *elf, const char *name) {
  const struct layout *l = LAYOUT(elf);
  const uint64_t shoff = address(elf, l->shoff);
  const unsigned shsize = (unsigned)word(elf, l->shentsize, 2);
  const unsigned count = (unsigned)word(elf, l->shnum, 2);
  const uint64_t entry = l->symbol;
  char found[256];
  unsigned s;
  if (shsize < l->section || shoff > elf->length) {
    return 0;
  }
  for (s = 0; s < count; ++s) {
    const uint64_t at = shoff + (uint64_t)s * shsize;
    uint64_t offset;
    uint64_t size;
    uint64_t i;
    if (word(elf, at + kSectionType, 4) != kShtDynsym) {
      continue;
    }
    offset = address(elf, at + l->section_offset);
    size = address(elf, at + l->section_size);
    if (offset > elf->length || size > elf->length - offset) {
      return 0;
    }
    for (i = 0; i < size / entry && i < kMostSymbols; ++i) {
      const uint64_t symbol = offset + i * entry;
      const unsigned section = (unsigned)word(elf, symbol + l->symbol_section, 2);
      if (elf_string(elf, word(elf, symbol + kSymbolName, 4), found, sizeof found) &&
          strcmp(found, name) == 0) {
        return section == 0 ? 1 : 2;
      }
    }
    return 0;
  }
  return 0;
}

int elf_segments_within(const struct elf_file *elf) {
  const struct layout *l = LAYOUT(elf);
  const uint64_t phoff = address(elf, l->phoff);
  const unsigned size = (unsigned)word(elf, l->phentsize, 2);
  const unsigned count = (unsigned)word(elf, l->phnum, 2);
  uint32_t type;
  uint64_t offset;
  uint64_t vaddr;
  uint64_t filesz;
  unsigned i;
  if (count > 0 && size != l->segment) {
    return 0;
  }
  for (i = 0; i < count; ++i) {
    if (phoff > elf->length || (uint64_t)(i + 1) * size > elf->length - phoff ||
        !segment(elf, i, &type, &offset, &vaddr, &filesz)) {
      return 0;
    }
    if (type == kPtLoad && (offset > elf->length || filesz > elf->length - offset)) {
      return 0;
    }
  }
  return 1;
}

const char *elf_reason_text(enum elf_reason reason) {
  switch (reason) {
  case ELF_WHOLE:
    break;
  case ELF_NO_MAGIC:
    return "no ELF magic number";
  case ELF_UNKNOWN_CLASS:
    return "of neither 32 nor 64 bits";
  case ELF_UNKNOWN_BYTE_ORDER:
    return "of neither byte order";
  case ELF_HEADER_PAST_END:
    return "its header ends past the end of the file";
  }
  return "nothing found wrong";
}

const char *elf_machine_name(unsigned machine) {
  static const struct {
    unsigned machine;
    const char *name;
  } names[] = {{3, "x86"},      {62, "x86-64"}, {183, "AArch64"}, {40, "ARM"},
               {243, "RISC-V"}, {21, "POWER"},  {22, "s390"}};
  size_t i;
  for (i = 0; i < sizeof names / sizeof names[0]; ++i) {
    if (names[i].machine == machine) {
      return names[i].name;
    }
  }
  return "another machine";
}
