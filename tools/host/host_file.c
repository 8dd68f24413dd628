/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* Reads a host program's file for how it binds qelt_conf and, on 32-bit
 * x86, how its calls of qelt_GetKeyValue treat the stack (see host_file.h).
 * Call sites are found by the address they read the function's pointer
 * from, then decoded forward from there, never backward. */
#include "host_file.h"

#include "elf_file.h"
#include "pe_file.h"
#include "x86_decode.h"

#include <string.h>

enum {
  kMostSlots = 64,      /* pointers to qelt_GetKeyValue: imports, globals */
  kMostApiSlots = 4096, /* pointers to Windows' own functions */
  kMostThunks = 4096,
  kFollow = 256,             /* instructions followed from a load */
  kMostReferences = 256,     /* code references to one string */
  kMostOrdinalPushes = 4096, /* code that passes 100, GetProcAddress's or not */
  kMostInstructions = 4096,  /* read from an export to its return */
};

/* --- Names ---------------------------------------------------------------- */

static int lower(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

static int equal_ignoring_case(const char *a, const char *b) {
  while (*a != '\0' && lower((unsigned char)*a) == lower((unsigned char)*b)) {
    ++a;
    ++b;
  }
  return *a == '\0' && *b == '\0';
}

static int begins_with_letters(const char *text, const char *prefix) {
  while (*prefix != '\0' && lower((unsigned char)*text) == lower((unsigned char)*prefix)) {
    ++text;
    ++prefix;
  }
  return *prefix == '\0';
}

static int names_qelt_dll(const char *dll) {
  return equal_ignoring_case(dll, "qelt_conf.dll") || equal_ignoring_case(dll, "qelt_conf");
}

/* A Windows function that does not return: what follows its call is other
 * code, which says nothing of the call's cleanup. */
static int never_returns(const char *name) {
  return strcmp(name, "ExitProcess") == 0 || strcmp(name, "ExitThread") == 0 ||
         strcmp(name, "FatalExit") == 0 || strcmp(name, "FatalAppExitA") == 0 ||
         strcmp(name, "FatalAppExitW") == 0 || strcmp(name, "RaiseException") == 0 ||
         strcmp(name, "FreeLibraryAndExitThread") == 0;
}

/* A DLL of a C runtime or of a compiler's support, whose functions are not
 * stdcall; everything else a Windows program imports is Windows' own. */
static int runtime_dll(const char *dll) {
  static const char *const prefixes[] = {"msvcr",     "msvcp",     "ucrtbase",  "api-ms-win-crt",
                                         "vcruntime", "libgcc",    "libstdc++", "libwinpthread",
                                         "crtdll",    "qelt_conf", "ntdll"};
  size_t i;
  for (i = 0; i < sizeof prefixes / sizeof prefixes[0]; ++i) {
    if (begins_with_letters(dll, prefixes[i])) {
      return 1;
    }
  }
  return 0;
}

/* Where `needle` (of `n` bytes, any letter case, its first a letter) lies
 * in `bytes` from `from`, or `length`; every `step` bytes of `bytes` one
 * of the needle's (2 for UTF-16, whose other bytes must be 0). */
static size_t find_spaced(const unsigned char *bytes, size_t length, size_t from,
                          const char *needle, size_t n, size_t step) {
  const unsigned first = (unsigned)lower((unsigned char)needle[0]);
  size_t i;
  size_t j;
  if (n == 0 || n * step > length) {
    return length;
  }
  for (i = from; i <= length - n * step; ++i) {
    if ((bytes[i] | 0x20u) != first) { /* the two cases of a letter, at a glance */
      continue;
    }
    for (j = 1; j < n && lower(bytes[i + step * j]) == lower((unsigned char)needle[j]) &&
                (step == 1 || bytes[i + step * j + 1] == 0);
         ++j) {
    }
    if (j == n && (step == 1 || bytes[i + 1] == 0)) {
      return i;
    }
  }
  return length;
}

static size_t find_letters(const unsigned char *bytes, size_t length, size_t from,
                           const char *needle, size_t n) {
  return find_spaced(bytes, length, from, needle, n, 1);
}

/* The same in UTF-16, little-endian, without the needle's NUL. */
static size_t find_wide(const unsigned char *bytes, size_t length, size_t from,
                        const char *needle) {
  return find_spaced(bytes, length, from, needle, strlen(needle), 2);
}

/* `text` into `to`, cut to fit. */
static void copy(char *to, size_t room, const char *text) {
  size_t n = 0;
  while (n + 1 < room && text[n] != '\0') {
    to[n] = text[n];
    ++n;
  }
  to[n] = '\0';
}

static uint32_t le32(const unsigned char *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* --- The program's code and its pointers ----------------------------------- */

/* Addresses, kept in order, so that a program with thousands of imports is
 * read in time linear in its size. */
struct slot_set {
  uint32_t va[kMostApiSlots];
  size_t count;
};

/* Where `va` is, or would go, in `set`. */
static size_t place(const struct slot_set *set, uint32_t va) {
  size_t low = 0;
  size_t high = set->count;
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (set->va[middle] < va) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

static int holds(const struct slot_set *set, uint32_t va) {
  const size_t at = place(set, va);
  return at < set->count && set->va[at] == va;
}

static void add(struct slot_set *set, uint32_t va, size_t most) {
  const size_t at = place(set, va);
  if (set->count < most && (at == set->count || set->va[at] != va)) {
    memmove(set->va + at + 1, set->va + at, (set->count - at) * sizeof set->va[0]);
    set->va[at] = va;
    ++set->count;
  }
}

struct scan {
  const struct pe_file *pe;
  uint32_t base;
  struct slot_set qelt;           /* slots that hold qelt_GetKeyValue's address */
  struct slot_set api;            /* slots of Windows' own functions */
  struct slot_set loaders;        /* LoadLibrary* */
  struct slot_set resolver;       /* GetProcAddress */
  struct slot_set thunks;         /* jmp [slot] of the sets above, by their address */
  uint32_t thunk_of[kMostThunks]; /* the slot each jumps through, in the same order */
  struct {
    uint32_t slot;
    char name[32];
  } loader_names[8]; /* the first few LoadLibrary* imports, by slot */
  size_t loader_named;
  uint32_t reached; /* the slot of the call reaches_call found, or 0 */
  struct host_facts *facts;
};

/* The code at address `va`: its bytes and how many follow within its
 * section; NULL outside executable sections. */
static const unsigned char *code_at(const struct scan *scan, uint32_t va, size_t *left) {
  struct pe_section section;
  const uint32_t rva = va - scan->base;
  size_t cursor = 0;
  while (pe_next_code(scan->pe, &cursor, &section)) {
    if (rva >= section.rva && rva - section.rva < section.size) {
      *left = section.size - (rva - section.rva);
      return section.bytes + (rva - section.rva);
    }
  }
  return NULL;
}

/* The address of the file's byte `offset`, where a section maps it. */
static uint32_t address_of(const struct scan *scan, size_t offset) {
  struct pe_section section;
  size_t cursor = 0;
  while (pe_next_section(scan->pe, &cursor, &section)) {
    if (offset >= section.offset && offset - section.offset < section.size) {
      return scan->base + section.rva + (uint32_t)(offset - section.offset);
    }
  }
  return 0;
}

/* The slot a call at `insn` reaches: through memory, or by a thunk. */
static uint32_t slot_called(const struct scan *scan, const struct x86_instruction *insn) {
  size_t i;
  if (insn->kind == X86_CALL_MEMORY) {
    return insn->target;
  }
  if (insn->kind == X86_CALL_REL) {
    i = place(&scan->thunks, insn->target);
    if (i < scan->thunks.count && scan->thunks.va[i] == insn->target) {
      return scan->thunk_of[i];
    }
  }
  return 0;
}

/* What the instruction after a call at `va` does to the stack. */
static void judge_site(struct scan *scan, uint32_t after, int api) {
  struct x86_instruction insn;
  size_t left = 0;
  const unsigned char *code = code_at(scan, after, &left);
  struct host_facts *facts = scan->facts;
  int pops = 0;
  if (api) {
    ++facts->api_sites;
  } else {
    ++facts->sites;
  }
  while (code != NULL && x86_decode(code, left, after, &insn) != 0) {
    if (insn.kind == X86_POP && (insn.reg == X86_ECX || insn.reg == X86_EDX) && pops < 3) {
      ++pops;
      code += insn.length;
      left -= insn.length;
      after += (uint32_t)insn.length;
      continue;
    }
    if (pops == 3 || (pops == 0 && insn.kind == X86_ADD_ESP && insn.amount >= 12)) {
      if (api) {
        ++facts->api_caller_pops;
      } else {
        ++facts->caller_pops;
      }
    } else if (pops == 0 && insn.kind == X86_SUB_ESP && insn.amount > 0) {
      if (api) {
        ++facts->api_rereserved;
      } else if (insn.amount == 12) {
        ++facts->callee_popped;
      }
    }
    return;
  }
}

/* Follows the register `reg`, which holds qelt_GetKeyValue's address from
 * `va` on (after the instruction there that loads it, with `skip`), and
 * the registers it is copied to, to the calls made through them; where
 * none is seen, it counts as unfollowed. */
static void follow(struct scan *scan, uint32_t va, int reg, int skip) {
  struct x86_instruction insn;
  size_t left = 0;
  const unsigned char *code = code_at(scan, va, &left);
  unsigned calls = 0;
  unsigned held = 1u << reg; /* the registers that hold the address */
  int n;
  for (n = 0; code != NULL && n < kFollow; ++n) {
    if (x86_decode(code, left, va, &insn) == 0) {
      break;
    }
    if (n > 0 || !skip) {
      const unsigned by = 1u << insn.reg;
      if (insn.kind == X86_CALL_REG && (held & by)) {
        judge_site(scan, va + (uint32_t)insn.length, 0);
        ++calls;
      } else if (insn.kind == X86_STORE && (held & by)) {
        add(&scan->qelt, insn.target, kMostSlots);
      }
      if (insn.kind == X86_MOVE && (held & 1u << insn.source)) {
        held |= by;
      } else {
        held &= ~insn.writes;
      }
      if (held == 0 || insn.kind == X86_RET || insn.kind == X86_JMP ||
          insn.kind == X86_JMP_MEMORY) {
        break;
      }
    }
    code += insn.length;
    left -= insn.length;
    va += (uint32_t)insn.length;
  }
  if (calls == 0) {
    ++scan->facts->unfollowed;
  }
}

/* Every executable byte, as a possible start of an instruction that names
 * a slot: the calls through the slots, the thunks and the loads. A pass
 * finds the thunks, the next the calls. */
static void scan_code(struct scan *scan, int pass) {
  struct pe_section section;
  size_t cursor = 0;
  while (pe_next_code(scan->pe, &cursor, &section)) {
    const unsigned char *code = section.bytes;
    size_t i;
    if (section.size < 5) {
      continue;
    }
    for (i = 0; i + 5 <= section.size; ++i) {
      const uint32_t va = scan->base + section.rva + (uint32_t)i;
      struct x86_instruction insn;
      uint32_t slot;
      if (code[i] != 0xFF && code[i] != 0x8B && code[i] != 0xA1 && code[i] != 0xE8) {
        continue;
      }
      if (x86_decode(code + i, section.size - i, va, &insn) == 0) {
        continue;
      }
      if (pass == 0) {
        if (insn.kind == X86_JMP_MEMORY &&
            (holds(&scan->qelt, insn.target) || holds(&scan->api, insn.target) ||
             holds(&scan->loaders, insn.target) || holds(&scan->resolver, insn.target)) &&
            scan->thunks.count < kMostThunks &&
            (scan->thunks.count == 0 || scan->thunks.va[scan->thunks.count - 1] < va)) {
          /* Found in the order of their addresses: the set stays sorted. */
          scan->thunks.va[scan->thunks.count] = va;
          scan->thunk_of[scan->thunks.count++] = insn.target;
        }
        continue;
      }
      slot = slot_called(scan, &insn);
      if (slot != 0 && holds(&scan->qelt, slot)) {
        judge_site(scan, va + (uint32_t)insn.length, 0);
      } else if (slot != 0 && holds(&scan->api, slot)) {
        judge_site(scan, va + (uint32_t)insn.length, 1);
      } else if (insn.kind == X86_LOAD && holds(&scan->qelt, insn.target)) {
        follow(scan, va, insn.reg, 1);
      }
    }
  }
}

/* Walks from the instruction at `va` (`left` bytes of code at `at`) to its
 * first call: whether that call reaches a slot of `set` (or a register,
 * which cannot be told apart); the address after that call in `after`. */
static int reaches_call(struct scan *scan, const unsigned char *at, size_t left, uint32_t va,
                        const struct slot_set *set, uint32_t *after) {
  struct x86_instruction insn;
  int n;
  for (n = 0; n < 32 && x86_decode(at, left, va, &insn) != 0; ++n) {
    if (insn.kind == X86_CALL_MEMORY || insn.kind == X86_CALL_REL || insn.kind == X86_CALL_REG) {
      const uint32_t slot = slot_called(scan, &insn);
      if (insn.kind == X86_CALL_REG || (slot != 0 && holds(set, slot))) {
        *after = va + (uint32_t)insn.length;
        scan->reached = slot;
        return 1;
      }
      return 0;
    }
    if (insn.kind == X86_RET || insn.kind == X86_JMP || insn.kind == X86_JMP_MEMORY) {
      return 0;
    }
    at += insn.length;
    left -= insn.length;
    va += (uint32_t)insn.length;
  }
  return 0;
}

/* The code that names the string at `target` as an immediate or an
 * address, followed to its first call, as reaches_call says. A target of
 * 0, a string that no section maps, is named by no code: every zero
 * immediate would match it. */
static int referenced_before_call(struct scan *scan, uint32_t target, const struct slot_set *set,
                                  uint32_t *after) {
  struct pe_section section;
  size_t cursor = 0;
  unsigned found = 0;
  while (target != 0 && pe_next_code(scan->pe, &cursor, &section)) {
    const unsigned char *code = section.bytes;
    size_t i;
    for (i = 1; i + 4 <= section.size && found < kMostReferences; ++i) {
      size_t back;
      if (le32(code + i) != target) {
        continue;
      }
      ++found;
      /* push imm32, mov r32, imm32, lea r32, [disp32], mov [esp], imm32,
       * mov [esp + d8], imm32. */
      for (back = 1; back <= 4 && back <= i; ++back) {
        struct x86_instruction insn;
        const uint32_t va = scan->base + section.rva + (uint32_t)(i - back);
        const size_t left = section.size - (i - back);
        if (x86_decode(code + i - back, left, va, &insn) == back + 4 &&
            reaches_call(scan, code + i - back, left, va, set, after)) {
          return 1;
        }
      }
    }
  }
  return 0;
}

/* A name that begins "qelt_con", built on the stack by stores of
 * immediates (mov dword [esp/ebp + d], imm32), as a compiler builds a
 * short local array, followed to its first call, as reaches_call says. */
static int built_before_call(struct scan *scan, const struct slot_set *set, uint32_t *after) {
  struct pe_section section;
  size_t cursor = 0;
  unsigned found = 0;
  while (pe_next_code(scan->pe, &cursor, &section)) {
    const unsigned char *code = section.bytes;
    size_t i = 0;
    while (found < kMostReferences &&
           (i = find_letters(code, section.size, i, "qelt", 4)) < section.size) {
      size_t back;
      ++found;
      /* C7 /0 with a disp8 or disp32, with or without a SIB byte */
      for (back = 3; back <= 7 && back <= i; ++back) {
        struct x86_instruction insn;
        const uint32_t va = scan->base + section.rva + (uint32_t)(i - back);
        const size_t left = section.size - (i - back);
        const size_t near = section.size - i < 32 ? section.size : i + 32;
        size_t j = i + 4;
        if (code[i - back] != 0xC7 || x86_decode(code + i - back, left, va, &insn) != back + 4) {
          continue;
        }
        while (j + 4 <= near && !(code[j] == '_' && lower(code[j + 1]) == 'c' &&
                                  lower(code[j + 2]) == 'o' && lower(code[j + 3]) == 'n')) {
          ++j; /* the next store's immediate, within a few instructions */
        }
        if (j + 4 <= near && reaches_call(scan, code + i - back, left, va, set, after)) {
          return 1;
        }
      }
      ++i;
    }
  }
  return 0;
}

/* GetProcAddress asked for ordinal 100 (QELT_GETKEYVALUE_ORDINAL): the
 * ordinal passed as an immediate (push 100, or a store of 100 into the
 * second argument's place), followed to its first call, which must be
 * through GetProcAddress's own slot: 100 is too common a number for a call
 * through a register to count. */
static int ordinal_before_call(struct scan *scan, uint32_t *after) {
  static const unsigned char push8[] = {0x6A, 100};
  static const unsigned char push32[] = {0x68, 100, 0, 0, 0};
  static const unsigned char store[] = {0xC7, 0x44, 0x24, 0x04, 100, 0, 0, 0};
  static const struct {
    const unsigned char *bytes;
    size_t length;
  } forms[] = {{push8, sizeof push8}, {push32, sizeof push32}, {store, sizeof store}};
  struct pe_section section;
  size_t cursor = 0;
  unsigned found = 0;
  while (pe_next_code(scan->pe, &cursor, &section)) {
    const unsigned char *code = section.bytes;
    size_t i;
    for (i = 0; i < section.size && found < kMostOrdinalPushes; ++i) {
      size_t f;
      for (f = 0; f < sizeof forms / sizeof forms[0]; ++f) {
        if (forms[f].length <= section.size - i &&
            memcmp(code + i, forms[f].bytes, forms[f].length) == 0) {
          ++found;
          if (reaches_call(scan, code + i, section.size - i, scan->base + section.rva + (uint32_t)i,
                           &scan->resolver, after) &&
              holds(&scan->resolver, scan->reached)) {
            return 1;
          }
        }
      }
    }
  }
  return 0;
}

/* The same on x86-64, read as bytes rather than decoded: mov edx, 100 (the
 * second argument) shortly before a call through a slot of GetProcAddress,
 * call [rip + d]. */
static int ordinal_before_call_x64(const struct scan *scan) {
  enum { kNear = 16 }; /* bytes between the two: the first argument's move */
  struct pe_section section;
  size_t cursor = 0;
  while (pe_next_code(scan->pe, &cursor, &section)) {
    const unsigned char *code = section.bytes;
    size_t i;
    for (i = 0; i + 5 <= section.size; ++i) {
      size_t j;
      if (code[i] != 0xBA || le32(code + i + 1) != 100) {
        continue;
      }
      for (j = i + 5; j + 6 <= section.size && j <= i + 5 + kNear; ++j) {
        const uint32_t next = scan->base + section.rva + (uint32_t)(j + 6);
        if (code[j] == 0xFF && code[j + 1] == 0x15 &&
            holds(&scan->resolver, next + le32(code + j + 2))) {
          return 1;
        }
      }
    }
  }
  return 0;
}

/* The address of the first NUL-ended string `text` in the file, or 0. */
static uint32_t string_address(const struct scan *scan, const char *text) {
  const struct pe_file *pe = scan->pe;
  const size_t n = strlen(text) + 1;
  size_t at = 0;
  while ((at = find_letters(pe->bytes, pe->length, at, text, n)) < pe->length) {
    const uint32_t va = address_of(scan, at);
    if (va != 0) {
      return va;
    }
    ++at;
  }
  return 0;
}

/* --- PE ------------------------------------------------------------------ */

static void read_imports(struct scan *scan) {
  struct host_facts *facts = scan->facts;
  struct pe_import_entry entry;
  struct pe_dll imported;
  const char *dll = imported.name;
  size_t cursor = 0;
  while (pe_next_import(scan->pe, &cursor, &imported)) {
    const int ours = names_qelt_dll(dll);
    const int api = !runtime_dll(dll);
    size_t e = 0;
    while (pe_next_dll_entry(scan->pe, &imported, &e, &entry)) {
      const uint32_t va = scan->base + entry.slot;
      if (ours && (entry.ordinal == 100 || strcmp(entry.name, "qelt_GetKeyValue") == 0)) {
        facts->binding = HOST_IMPORTS;
        facts->by_ordinal = entry.ordinal == 100;
        copy(facts->module_name, sizeof facts->module_name, dll);
        add(&scan->qelt, va, kMostSlots);
      } else if (begins_with_letters(entry.name, "LoadLibrary")) {
        add(&scan->loaders, va, kMostSlots);
        if (facts->loader_call[0] == '\0') {
          copy(facts->loader_call, sizeof facts->loader_call, entry.name);
        }
        if (scan->loader_named < sizeof scan->loader_names / sizeof scan->loader_names[0]) {
          scan->loader_names[scan->loader_named].slot = va;
          copy(scan->loader_names[scan->loader_named++].name, sizeof scan->loader_names[0].name,
               entry.name);
        }
      } else if (strcmp(entry.name, "GetProcAddress") == 0) {
        add(&scan->resolver, va, kMostSlots);
      } else if (api && entry.name[0] != '\0' && !begins_with_letters(entry.name, "wsprintf") &&
                 !never_returns(entry.name)) {
        add(&scan->api, va, kMostApiSlots);
      }
      if (strcmp(entry.name, "SetDllDirectoryA") == 0 ||
          strcmp(entry.name, "SetDllDirectoryW") == 0 ||
          strcmp(entry.name, "AddDllDirectory") == 0 ||
          strcmp(entry.name, "SetDefaultDllDirectories") == 0) {
        facts->changes_search = 1;
      }
    }
  }
}

/* A delay-load descriptor that names qelt_conf: its entry for the
 * function taken, as the layout says. */
static int read_delay(struct scan *scan, const struct pe_dll *delay,
                      enum host_delay_layout layout) {
  struct pe_import_entry entry;
  const char *dll = delay->name;
  size_t e = 0;
  if (!names_qelt_dll(dll)) {
    return 0;
  }
  while (pe_next_dll_entry(scan->pe, delay, &e, &entry)) {
    if (entry.ordinal == 100 || strcmp(entry.name, "qelt_GetKeyValue") == 0) {
      struct host_facts *facts = scan->facts;
      facts->binding = HOST_DELAY_LOADS;
      facts->delay = layout == HOST_DELAY_GNU ? HOST_DELAY_GNU
                     : delay->relative        ? HOST_DELAY_RELATIVE
                                              : HOST_DELAY_ABSOLUTE;
      facts->by_ordinal = entry.ordinal == 100;
      copy(facts->module_name, sizeof facts->module_name, dll);
      add(&scan->qelt, scan->base + entry.slot, kMostSlots);
      return 1;
    }
  }
  return 0;
}

static void read_delay_imports(struct scan *scan, int named) {
  const struct pe_file *pe = scan->pe;
  struct pe_dll delay;
  size_t cursor = 0;
  size_t at = 0;
  while (pe_next_delay(pe, &cursor, &delay)) {
    if (read_delay(scan, &delay, HOST_DELAY_RELATIVE)) {
      return;
    }
  }
  /* GNU ld's descriptors, which its directory entry leaves out: a
   * descriptor of relative addresses whose name is qelt_conf's. */
  while (named &&
         (at = find_letters(pe->bytes, pe->length, at, "qelt_conf.dll", 14)) < pe->length) {
    const uint32_t va = address_of(scan, at);
    size_t d = 0;
    while (va != 0 && pe_next_delay_naming(pe, va - scan->base, &d, &delay)) {
      if (read_delay(scan, &delay, HOST_DELAY_GNU)) {
        return;
      }
    }
    ++at;
  }
}

/* LoadLibrary on a name of qelt_conf's, then GetProcAddress on the
 * function's name, as the code shows them; then where its result goes. */
static void read_run_time(struct scan *scan) {
  struct host_facts *facts = scan->facts;
  const struct pe_file *pe = scan->pe;
  static const char *const names[] = {"qelt_conf.dll", "qelt_conf"};
  uint32_t after = 0;
  int loads = 0;
  size_t i;
  const int strings = find_letters(pe->bytes, pe->length, 0, "qelt_GetKeyValue", 17) < pe->length;
  const int x86 = facts->machine == PE_MACHINE_X86;
  const int ordinal_x64 = !x86 && !strings && ordinal_before_call_x64(scan);
  for (i = 0; x86 && i < sizeof names / sizeof names[0] && !loads; ++i) {
    const size_t n = strlen(names[i]) + 1;
    size_t at = 0;
    while (!loads && (at = find_letters(pe->bytes, pe->length, at, names[i], n)) < pe->length) {
      loads = referenced_before_call(scan, address_of(scan, at), &scan->loaders, &after);
      ++at;
    }
    at = 0;
    while (!loads && (at = find_wide(pe->bytes, pe->length, at, names[i])) < pe->length) {
      loads = referenced_before_call(scan, address_of(scan, at), &scan->loaders, &after);
      ++at;
    }
  }
  if (!loads && x86) {
    loads = built_before_call(scan, &scan->loaders, &after);
  }
  for (i = 0; loads && i < scan->loader_named; ++i) {
    if (scan->loader_names[i].slot == scan->reached) { /* the loader the code calls */
      copy(facts->loader_call, sizeof facts->loader_call, scan->loader_names[i].name);
    }
  }
  if (!loads && !((strings || ordinal_x64) && scan->loaders.count > 0 && scan->resolver.count > 0 &&
                  (find_letters(pe->bytes, pe->length, 0, "qelt_con", 8) < pe->length ||
                   find_wide(pe->bytes, pe->length, 0, "qelt_conf") < pe->length))) {
    return;
  }
  facts->binding = HOST_LOADS_AT_RUN;
  copy(facts->module_name, sizeof facts->module_name, "qelt_conf.dll");
  if (!x86) {
    facts->by_ordinal = ordinal_x64;
    return; /* one convention: no calls to follow */
  }
  if (loads && !referenced_before_call(scan, string_address(scan, "qelt_GetKeyValue"),
                                       &scan->resolver, &after)) {
    facts->by_ordinal = ordinal_before_call(scan, &after);
    loads = facts->by_ordinal;
  }
  if (!loads) {
    ++facts->unfollowed;
    return;
  }
  follow(scan, after, X86_EAX, 0); /* GetProcAddress's result */
}

static void read_manifest(const struct pe_file *pe, struct host_facts *facts) {
  size_t data;
  uint32_t size;
  if (pe_resource(pe, PE_RT_MANIFEST, &data, &size)) {
    const size_t file = find_letters(pe->bytes + data, size, 0, "<file", 5);
    facts->embedded_manifest = 1;
    facts->manifest_names_module =
        file < size && find_letters(pe->bytes + data, size, file, "qelt_conf.dll", 13) < size;
  }
}

static void read_pe(const struct pe_file *pe, struct host_facts *facts) {
  static struct scan scan; /* large; one host at a time */
  /* Whether the file names qelt_conf at all, which most files do not: the
   * searches for a binding by name go no further where it does not. */
  const int named = find_letters(pe->bytes, pe->length, 0, "qelt_conf", 9) < pe->length;
  const int named_wide = find_wide(pe->bytes, pe->length, 0, "qelt_conf") < pe->length;
  memset(&scan, 0, sizeof scan);
  scan.pe = pe;
  scan.base = (uint32_t)pe_image_base(pe);
  scan.facts = facts;
  facts->format = HOST_PE;
  facts->wide = pe->wide;
  facts->machine = pe_machine(pe);
  facts->library = pe_is_dll(pe);
  facts->subsystem = pe_subsystem(pe, &facts->subsystem_major, &facts->subsystem_minor);
  facts->damage = pe->damage != PE_WHOLE ? pe_reason_text(pe->damage) : NULL;
  read_imports(&scan);
  if (facts->binding == HOST_BINDS_NOTHING) {
    read_delay_imports(&scan, named);
  }
  read_manifest(pe, facts);
  if (facts->machine == PE_MACHINE_X86) { /* x86: the calls, and how the program calls */
    scan_code(&scan, 0);
    if (facts->binding == HOST_BINDS_NOTHING && (named || named_wide)) {
      read_run_time(&scan);
    }
    scan_code(&scan, 1);
  } else if (facts->binding == HOST_BINDS_NOTHING && (named || named_wide)) {
    read_run_time(&scan);
  }
  if (facts->binding == HOST_BINDS_NOTHING) {
    facts->named_only_as_data = named || named_wide;
  }
  scan.pe = NULL; /* the file is the caller's, and goes */
  scan.facts = NULL;
}

/* --- ELF ----------------------------------------------------------------- */

static void read_elf(const struct elf_file *elf, struct host_facts *facts) {
  char name[256];
  uint64_t value;
  size_t i;
  facts->format = HOST_ELF;
  facts->wide = elf->wide;
  facts->machine = elf->machine;
  facts->pie = elf->type == ELF_ET_DYN && elf->interpreter;
  facts->library = elf->type == ELF_ET_DYN && !elf->interpreter;
  for (i = 0; elf_dynamic(elf, ELF_DT_NEEDED, i, &value); ++i) {
    if (elf_string(elf, value, name, sizeof name) && begins_with_letters(name, "libqelt_conf.so")) {
      facts->binding = HOST_IMPORTS;
      copy(facts->module_name, sizeof facts->module_name, name);
      (void)elf_needed_version(elf, name, 0, facts->needed_version, sizeof facts->needed_version);
      break;
    }
  }
  if (elf_dynamic(elf, ELF_DT_RUNPATH, 0, &value)) {
    (void)elf_string(elf, value, facts->runpath, sizeof facts->runpath);
  }
  if (elf_dynamic(elf, ELF_DT_RPATH, 0, &value)) {
    (void)elf_string(elf, value, facts->rpath, sizeof facts->rpath);
  }
  if (facts->binding == HOST_BINDS_NOTHING) {
    const int named = find_letters(elf->bytes, elf->length, 0, "libqelt_conf.so", 15) < elf->length;
    if (named && elf_symbol(elf, "dlopen") == 1 && elf_symbol(elf, "dlsym") == 1 &&
        find_letters(elf->bytes, elf->length, 0, "qelt_GetKeyValue", 17) < elf->length) {
      facts->binding = HOST_LOADS_AT_RUN;
      copy(facts->loader_call, sizeof facts->loader_call, "dlopen");
      copy(facts->module_name, sizeof facts->module_name, "libqelt_conf.so.1");
    } else {
      facts->named_only_as_data = named;
    }
  }
}

int host_read(const unsigned char *bytes, size_t length, struct host_facts *facts) {
  struct pe_file pe;
  struct elf_file elf;
  memset(facts, 0, sizeof *facts);
  if (pe_open(&pe, bytes, length)) {
    read_pe(&pe, facts);
    return 1;
  }
  if (elf_open(&elf, bytes, length)) {
    read_elf(&elf, facts);
    return 1;
  }
  return 0;
}

/* --- The module ---------------------------------------------------------- */

/* The convention of the export's own code: its first return. */
static enum host_convention export_convention(const struct pe_file *pe, uint32_t rva) {
  struct pe_section section;
  const unsigned char *code;
  size_t left;
  uint32_t at = rva;
  int n;
  if (!pe_section_of(pe, rva, &section)) {
    return HOST_CONVENTION_UNKNOWN;
  }
  code = section.bytes + (rva - section.rva);
  left = section.size - (rva - section.rva);
  for (n = 0; n < kMostInstructions; ++n) {
    struct x86_instruction insn;
    if (x86_decode(code, left, at, &insn) == 0 || insn.kind == X86_JMP_MEMORY ||
        insn.kind == X86_JMP) {
      return HOST_CONVENTION_UNKNOWN;
    }
    if (insn.kind == X86_RET) {
      return insn.amount == 12  ? HOST_STDCALL
             : insn.amount == 0 ? HOST_CDECL
                                : HOST_CONVENTION_UNKNOWN;
    }
    code += insn.length;
    left -= insn.length;
    at += (uint32_t)insn.length;
  }
  return HOST_CONVENTION_UNKNOWN;
}

int module_read(const unsigned char *bytes, size_t length, const char *needed_version,
                struct module_facts *m) {
  struct pe_file pe;
  struct elf_file elf;
  memset(m, 0, sizeof *m);
  m->convention = HOST_ONE_CONVENTION;
  if (pe_open(&pe, bytes, length)) {
    struct pe_export by_name;
    struct pe_export by_ordinal;
    char comments[256];
    m->format = HOST_PE;
    m->wide = pe.wide;
    m->machine = pe_machine(&pe);
    m->by_name = pe_export(&pe, "qelt_GetKeyValue", -1, &by_name);
    if (pe_export(&pe, NULL, 100, &by_ordinal)) {
      m->ordinal_is_named = strcmp(by_ordinal.name, "qelt_GetKeyValue") == 0 ||
                            (m->by_name && by_ordinal.rva == by_name.rva);
      copy(m->ordinal_name, sizeof m->ordinal_name, by_ordinal.name);
    }
    if (m->machine == PE_MACHINE_X86) {
      if (pe_version_string(&pe, "Comments", comments, sizeof comments) &&
          (strstr(comments, "stdcall build") != NULL || strstr(comments, "cdecl build") != NULL)) {
        m->convention = strstr(comments, "stdcall build") != NULL ? HOST_STDCALL : HOST_CDECL;
        m->from_resource = 1;
      } else {
        m->convention = m->by_name ? export_convention(&pe, by_name.rva) : HOST_CONVENTION_UNKNOWN;
      }
    }
  } else if (elf_open(&elf, bytes, length)) {
    m->format = HOST_ELF;
    m->wide = elf.wide;
    m->machine = elf.machine;
    m->by_name = elf_symbol(&elf, "qelt_GetKeyValue") == 2;
    m->defines_version = needed_version[0] == '\0' || elf_defines_version(&elf, needed_version);
  } else {
    return 0;
  }
  return 1;
}
