/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* Decodes one 32-bit x86 instruction: its length and what --host needs of
 * it (see x86_decode.h). Opcodes outside ordinary compiled code, 16-bit
 * addressing and far transfers are not known, and end the decoding. */
#include "x86_decode.h"

#include <string.h>

enum {
  kAll = 0xFFu,
  kCallerSaved = 1u << X86_EAX | 1u << X86_ECX | 1u << X86_EDX,
  kLongest = 15,
};

static uint32_t le32(const unsigned char *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* A ModRM byte and what follows it: the SIB byte and the displacement. */
struct modrm {
  int mod;
  int reg;
  int rm;
  size_t length;
  int absolute; /* [disp32] alone */
  uint32_t displacement;
};

static int read_modrm(const unsigned char *p, size_t n, struct modrm *m) {
  if (n < 1) {
    return 0;
  }
  m->mod = p[0] >> 6;
  m->reg = p[0] >> 3 & 7;
  m->rm = p[0] & 7;
  m->length = 1;
  m->absolute = 0;
  m->displacement = 0;
  if (m->mod == 3) {
    return 1;
  }
  if (m->rm == 4) {
    if (n < 2) {
      return 0;
    }
    m->length = 2;
    if (m->mod == 0 && (p[1] & 7) == 5) {
      m->length += 4;
    }
  } else if (m->mod == 0 && m->rm == 5) {
    m->length += 4;
    m->absolute = 1;
  }
  m->length += m->mod == 1 ? 1 : m->mod == 2 ? 4 : 0;
  if (m->length > n) {
    return 0;
  }
  if (m->absolute) {
    m->displacement = le32(p + 1);
  }
  return 1;
}

/* The register that a ModRM's r/m field names, as a bit, where it names one. */
static unsigned rm_bit(const struct modrm *m) { return m->mod == 3 ? 1u << m->rm : 0; }

/* The two-byte opcodes 0F xx: their length after the 0F, and the writes;
 * 0 where unknown or cut short, as for every opcode here. */
static size_t decode_0f(const unsigned char *p, size_t n, int op_size,
                        struct x86_instruction *out) {
  struct modrm m;
  const int op = p[0];
  size_t imm = 0;
  if (op >= 0x80 && op <= 0x8F) { /* jcc rel32 */
    return n >= 1 + (size_t)op_size ? 1 + (size_t)op_size : 0;
  }
  if (op >= 0xC8 && op <= 0xCF) { /* bswap */
    out->writes = 1u << (op & 7);
    return 1;
  }
  if (op == 0xA2 || op == 0x31) { /* cpuid, rdtsc */
    out->writes = op == 0xA2 ? kAll & ~(1u << X86_ESP) : 1u << X86_EAX | 1u << X86_EDX;
    return 1;
  }
  if (op == 0x0B) { /* ud2 */
    out->kind = X86_JMP;
    return 1;
  }
  if (op == 0x38 || op == 0x3A) { /* three bytes: SSSE3 and SSE4 */
    if (n < 2 || !read_modrm(p + 2, n - 2, &m)) {
      return 0;
    }
    imm = op == 0x3A ? 1 : 0;
    out->writes = kAll & ~(1u << X86_ESP);
    return 2 + m.length + imm <= n ? 2 + m.length + imm : 0;
  }
  if (!((op >= 0x10 && op <= 0x18) || op == 0x1F || op == 0x0D || (op >= 0x28 && op <= 0x2F) ||
        (op >= 0x40 && op <= 0x7F) || (op >= 0x90 && op <= 0x9F) || op == 0xA3 ||
        (op >= 0xA4 && op <= 0xA5) || (op >= 0xAB && op <= 0xAF) || (op >= 0xB0 && op <= 0xB1) ||
        op == 0xB3 || (op >= 0xB6 && op <= 0xBF && op != 0xB8 && op != 0xB9) ||
        (op >= 0xC0 && op <= 0xC6) || (op >= 0xD0 && op <= 0xFE)) ||
      (op >= 0x77 && op <= 0x7D) || op == 0xC3 || op == 0xC4) {
    return 0;
  }
  if (!read_modrm(p + 1, n - 1, &m)) {
    return 0;
  }
  if ((op >= 0x70 && op <= 0x73) || op == 0xA4 || op == 0xAC || op == 0xBA || op == 0xC2 ||
      op == 0xC5 || op == 0xC6) {
    imm = 1;
  }
  if ((op >= 0x40 && op <= 0x4F) || op == 0xAF || (op >= 0xB6 && op <= 0xBF) || op == 0x2C ||
      op == 0x2D || op == 0x50 || op == 0xD7 || op == 0xC5 || op == 0xC1) {
    out->writes |= 1u << m.reg;
  }
  if ((op >= 0x90 && op <= 0x9F) || op == 0x7E || op == 0xA4 || op == 0xA5 || op == 0xAB ||
      op == 0xAC || op == 0xAD || op == 0xB3 || op == 0xBA || op == 0xBB || op == 0xB0 ||
      op == 0xB1 || op == 0xC0 || op == 0xC1) {
    out->writes |= rm_bit(&m);
  }
  if (op == 0xB0 || op == 0xB1) {
    out->writes |= 1u << X86_EAX;
  }
  return 1 + m.length + imm <= n ? 1 + m.length + imm : 0;
}

/* --- The one-byte map ----------------------------------------------------- */

/* How a one-byte opcode's operands follow it, and what it writes, one row per
 * opcode in the manner of the Linux kernel's instruction attribute tables.
 * The opcodes --host looks for, and the groups whose ModRM reg field picks
 * the instruction, are then read by special(). */
enum form { kUnknown, kPlain, kModrm };
enum immediate { kNoImm, kImm8, kImm16, kImm24, kImm32, kImmZ /* the operand size */ };
enum writes {
  kWNone,
  kWEax,
  kWEaxEdx,
  kWAllButEsp,
  kWReg,       /* the ModRM reg field's register */
  kWRm,        /* the ModRM r/m field's, where it names one */
  kWRegRm,     /* both */
  kWOpReg,     /* the register in the opcode's low three bits */
  kWOpByteReg, /* the same, of a byte register: AL to BH */
  kWEaxOpReg,  /* xchg */
  kWEbp,
  kWEcx,
  kWCallerSaved,
};
/* What code reads beyond the row: an opcode --host asks about, or a group. */
enum handling { kByRow, kSpecial, kGroup };
struct one_byte {
  unsigned char form;
  unsigned char immediate;
  unsigned char writes;
  unsigned char handling;
};

/* clang-format off */
#define U_         {kUnknown, kNoImm, kWNone, kByRow}
#define N_         {kPlain, kNoImm, kWNone, kByRow}
#define P_(imm, w) {kPlain, imm, w, kByRow}
#define M_(imm, w) {kModrm, imm, w, kByRow}
#define S_(imm, w) {kPlain, imm, w, kSpecial}
#define MS_(imm, w) {kModrm, imm, w, kSpecial}
#define G_(imm, w) {kModrm, imm, w, kGroup}
/* add, or, adc, sbb, and, sub, xor: Eb,Gb Ev,Gv Gb,Eb Gv,Ev AL,Ib eAX,Iz */
#define ALU_ M_(kNoImm, kWRm), M_(kNoImm, kWRm), M_(kNoImm, kWReg), M_(kNoImm, kWReg), \
             P_(kImm8, kWEax), P_(kImmZ, kWEax)
#define X8_(row) row, row, row, row, row, row, row, row

static const struct one_byte kOneByte[] = {
  /* 00 */ ALU_, N_, N_,
  /* 08 */ ALU_, N_, U_ /* 0F: two bytes */,
  /* 10 */ ALU_, N_, N_,
  /* 18 */ ALU_, N_, N_,
  /* 20 */ ALU_, U_ /* ES */, P_(kNoImm, kWEax),
  /* 28 */ ALU_, U_ /* CS */, P_(kNoImm, kWEax),
  /* 30 */ ALU_, U_ /* SS */, P_(kNoImm, kWEax),
  /* 38 cmp */ M_(kNoImm, kWNone), M_(kNoImm, kWNone), M_(kNoImm, kWNone), M_(kNoImm, kWNone),
               P_(kImm8, kWNone), P_(kImmZ, kWNone), U_ /* DS */, P_(kNoImm, kWEax),
  /* 40 inc */ X8_(P_(kNoImm, kWOpReg)),
  /* 48 dec */ X8_(P_(kNoImm, kWOpReg)),
  /* 50 push */ X8_(N_),
  /* 58 pop */ X8_(S_(kNoImm, kWOpReg)),
  /* 60 */ N_, P_(kNoImm, kWAllButEsp), U_, U_, U_ /* FS */, U_ /* GS */, U_ /* 66 */, U_,
  /* 68 */ P_(kImmZ, kWNone), M_(kImmZ, kWReg), P_(kImm8, kWNone), M_(kImm8, kWReg),
           U_, U_, U_, U_,
  /* 70 jcc */ X8_(P_(kImm8, kWNone)),
  /* 78 jcc */ X8_(P_(kImm8, kWNone)),
  /* 80 */ G_(kImm8, kWRm), G_(kImmZ, kWRm), G_(kImm8, kWRm), G_(kImm8, kWRm),
           M_(kNoImm, kWNone), M_(kNoImm, kWNone), M_(kNoImm, kWRegRm), M_(kNoImm, kWRegRm),
  /* 88 */ M_(kNoImm, kWRm), MS_(kNoImm, kWRm), M_(kNoImm, kWReg), MS_(kNoImm, kWReg),
           M_(kNoImm, kWRm), MS_(kNoImm, kWReg) /* lea */, M_(kNoImm, kWNone), M_(kNoImm, kWRm),
  /* 90 */ N_ /* nop */, P_(kNoImm, kWEaxOpReg), P_(kNoImm, kWEaxOpReg), P_(kNoImm, kWEaxOpReg),
           P_(kNoImm, kWEaxOpReg), P_(kNoImm, kWEaxOpReg), P_(kNoImm, kWEaxOpReg),
           P_(kNoImm, kWEaxOpReg),
  /* 98 */ P_(kNoImm, kWEaxEdx), P_(kNoImm, kWEaxEdx), U_ /* far call */, N_, N_, N_, N_,
           P_(kNoImm, kWEaxEdx),
  /* A0 */ P_(kImm32, kWEax), S_(kImm32, kWEax), P_(kImm32, kWNone), S_(kImm32, kWNone),
           P_(kNoImm, kWAllButEsp), P_(kNoImm, kWAllButEsp), P_(kNoImm, kWAllButEsp),
           P_(kNoImm, kWAllButEsp),
  /* A8 */ P_(kImm8, kWNone), P_(kImmZ, kWNone), P_(kNoImm, kWAllButEsp),
           P_(kNoImm, kWAllButEsp), P_(kNoImm, kWAllButEsp), P_(kNoImm, kWAllButEsp),
           P_(kNoImm, kWAllButEsp), P_(kNoImm, kWAllButEsp),
  /* B0 */ X8_(P_(kImm8, kWOpByteReg)),
  /* B8 */ X8_(P_(kImmZ, kWOpReg)),
  /* C0 */ M_(kImm8, kWRm), M_(kImm8, kWRm), S_(kImm16, kWNone) /* ret imm16 */,
           S_(kNoImm, kWNone) /* ret */, U_, U_, M_(kImm8, kWRm), M_(kImmZ, kWRm),
  /* C8 */ P_(kImm24, kWEbp) /* enter */, P_(kNoImm, kWEbp) /* leave */, U_, U_,
           N_ /* int3 */, P_(kImm8, kWNone) /* int */, U_, U_,
  /* D0 */ M_(kNoImm, kWRm), M_(kNoImm, kWRm), M_(kNoImm, kWRm), M_(kNoImm, kWRm),
           U_, U_, U_, U_,
  /* D8 x87 */ X8_(M_(kNoImm, kWNone)),
  /* E0 */ P_(kImm8, kWEcx), P_(kImm8, kWEcx), P_(kImm8, kWEcx), P_(kImm8, kWEcx),
           U_, U_, U_, U_,
  /* E8 */ S_(kImm32, kWCallerSaved) /* call */, S_(kImm32, kWNone) /* jmp */, U_,
           S_(kImm8, kWNone) /* jmp rel8 */, U_, U_, U_, U_,
  /* F0 */ U_ /* lock */, U_, U_ /* repne */, U_ /* rep */, S_(kNoImm, kWNone) /* hlt */, N_,
           G_(kNoImm, kWNone), G_(kNoImm, kWNone),
  /* F8 */ N_, N_, N_, N_, N_, N_, M_(kNoImm, kWRm), G_(kNoImm, kWNone),
};
/* clang-format on */

/* A row for every opcode, no more, no fewer. */
typedef char one_byte_map_is_whole[sizeof kOneByte / sizeof kOneByte[0] == 256 ? 1 : -1];

#undef U_
#undef P_
#undef M_
#undef S_
#undef MS_
#undef G_
#undef N_
#undef ALU_
#undef X8_

static size_t immediate_size(enum immediate immediate, int op_size) {
  static const size_t sizes[] = {0, 1, 2, 3, 4};
  return immediate == kImmZ ? (size_t)op_size : sizes[immediate];
}

static unsigned written(enum writes writes, int op, const struct modrm *m) {
  switch (writes) {
  case kWNone:
    break;
  case kWEax:
    return 1u << X86_EAX;
  case kWEaxEdx:
    return 1u << X86_EAX | 1u << X86_EDX;
  case kWAllButEsp:
    return kAll & ~(1u << X86_ESP);
  case kWReg:
    return 1u << m->reg;
  case kWRm:
    return rm_bit(m);
  case kWRegRm:
    return 1u << m->reg | rm_bit(m);
  case kWOpReg:
    return 1u << (op & 7);
  case kWOpByteReg:
    return 1u << (op & 3);
  case kWEaxOpReg:
    return 1u << X86_EAX | 1u << (op & 7);
  case kWEbp:
    return 1u << X86_EBP;
  case kWEcx:
    return 1u << X86_ECX;
  case kWCallerSaved:
    return kCallerSaved;
  }
  return 0;
}

/* The groups whose ModRM reg field picks the instruction: 80-83 (cmp writes
 * nothing; add and sub may move ESP), F6/F7 (test takes an immediate) and
 * FF; 0 for a member not known. */
static int group(const unsigned char *p, int op, int op_size, const struct modrm *m,
                 struct x86_instruction *out) {
  if (op >= 0x80 && op <= 0x83) {
    if (m->reg == 7) {
      out->writes = 0;
    }
    if (m->mod == 3 && m->rm == X86_ESP && (m->reg == 0 || m->reg == 5)) {
      out->kind = m->reg == 0 ? X86_ADD_ESP : X86_SUB_ESP;
      out->amount = op != 0x81     ? (int32_t)(signed char)p[1]
                    : op_size == 4 ? (int32_t)le32(p + 1)
                                   : (int32_t)(int16_t)(p[1] | p[2] << 8);
    }
    return 1;
  }
  if (op == 0xF6 || op == 0xF7) {
    out->writes = m->reg == 2 || m->reg == 3 ? rm_bit(m)
                  : m->reg >= 4              ? 1u << X86_EAX | 1u << X86_EDX
                                             : 0;
    return 1;
  }
  switch (m->reg) { /* FF */
  case 0:
  case 1:
    out->writes = rm_bit(m);
    return 1;
  case 2:
    out->kind = m->mod == 3 ? X86_CALL_REG : m->absolute ? X86_CALL_MEMORY : X86_CALL_OTHER;
    out->reg = m->rm;
    out->target = m->displacement;
    out->writes = kCallerSaved;
    return 1;
  case 4:
    out->kind = m->absolute ? X86_JMP_MEMORY : X86_JMP;
    out->target = m->displacement;
    return 1;
  case 6:
    return 1;
  default:
    return 0; /* far calls and jumps */
  }
}

/* The opcodes --host asks about, as their kinds: pops, moves to and from a
 * register or an absolute address, lea esp, returns, calls and jumps. */
static void special(const unsigned char *p, int op, int op_size, uint32_t end_of_opcode,
                    const struct modrm *m, struct x86_instruction *out) {
  if (op >= 0x58 && op <= 0x5F) {
    out->kind = X86_POP;
    out->reg = op & 7;
  } else if ((op == 0x89 || op == 0x8B) && op_size == 4 && (m->absolute || m->mod == 3)) {
    const int loads = op == 0x8B;
    out->kind = m->absolute ? (loads ? X86_LOAD : X86_STORE) : X86_MOVE;
    out->reg = m->absolute || loads ? m->reg : m->rm;
    out->source = m->absolute ? 0 : loads ? m->rm : m->reg;
    out->target = m->absolute ? m->displacement : 0;
  } else if (op == 0x8D && m->reg == X86_ESP && m->rm == 4 && (m->mod == 1 || m->mod == 2) &&
             p[1] == 0x24) {
    /* lea esp, [esp + disp]: 8D 64 24 d8, or 8D A4 24 d32. */
    out->kind = X86_ADD_ESP;
    out->amount = m->mod == 1 ? (int32_t)(signed char)p[2] : (int32_t)le32(p + 2);
  } else if ((op == 0xA1 || op == 0xA3) && op_size == 4) {
    out->kind = op == 0xA1 ? X86_LOAD : X86_STORE;
    out->reg = X86_EAX;
    out->target = le32(p);
  } else if (op == 0xC2 || op == 0xC3) {
    out->kind = X86_RET;
    out->amount = op == 0xC2 ? (int32_t)(p[0] | p[1] << 8) : 0;
  } else if (op == 0xE8) {
    out->kind = X86_CALL_REL;
    out->target = end_of_opcode + 4 + le32(p);
  } else if (op == 0xE9 || op == 0xEB || op == 0xF4) {
    out->kind = X86_JMP;
  }
}

/* The one-byte opcode before `p`: its length with its operands; 0 where it
 * is unknown or cut short. */
static size_t decode_one(const unsigned char *p, size_t n, uint32_t end_of_opcode, int op_size,
                         struct x86_instruction *out) {
  const int op = p[-1];
  const struct one_byte *row = &kOneByte[op];
  /* Zeroed whole: a row without a ModRM byte reads none, and its fields
   * then say "no register, no displacement". */
  struct modrm m = {0};
  size_t imm = immediate_size((enum immediate)row->immediate, op_size);
  if (row->form == kUnknown || (row->form == kModrm && !read_modrm(p, n, &m))) {
    return 0;
  }
  if (row->handling == kGroup && (op == 0xF6 || op == 0xF7) && m.reg < 2) {
    imm = op == 0xF6 ? 1 : (size_t)op_size; /* test takes an immediate */
  }
  if (m.length + imm > n) {
    return 0;
  }
  out->writes = row->writes != kWNone ? written((enum writes)row->writes, op, &m) : 0;
  if (row->handling == kGroup && !group(p, op, op_size, &m, out)) {
    return 0;
  }
  if (row->handling == kSpecial) {
    special(p, op, op_size, end_of_opcode, &m, out);
  }
  return 1 + m.length + imm;
}

size_t x86_decode(const unsigned char *code, size_t length, uint32_t at,
                  struct x86_instruction *instruction) {
  size_t i = 0;
  size_t rest;
  int op_size = 4;
  memset(instruction, 0, sizeof *instruction);
  instruction->kind = X86_OTHER;
  if (length > kLongest) {
    length = kLongest;
  }
  for (; i < length; ++i) {
    const unsigned char b = code[i];
    if (b == 0x66) {
      op_size = 2;
    } else if (b != 0xF0 && b != 0xF2 && b != 0xF3 && b != 0x2E && b != 0x36 && b != 0x3E &&
               b != 0x26 && b != 0x64 && b != 0x65) {
      break;
    }
  }
  /* An instruction cut short, or unknown, is no instruction: the reading
   * stops there. */
  if (i >= length || (code[i] == 0x0F && i + 1 >= length)) {
    return 0;
  }
  /* Each decoder counts from its opcode: the one byte, or the byte after 0F. */
  if (code[i] == 0x0F) {
    rest = decode_0f(code + i + 1, length - i - 1, op_size, instruction);
    ++i;
  } else {
    rest = decode_one(code + i + 1, length - i - 1, at + (uint32_t)i + 1, op_size, instruction);
  }
  instruction->length = rest != 0 ? i + rest : 0;
  return instruction->length;
}
