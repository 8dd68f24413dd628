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

/* The two-byte opcodes 0F xx: the length after the opcode, and the writes;
 * 0 where unknown. */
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

/* The one-byte opcodes: the length after the opcode, 0 where unknown. */
static size_t decode_one(const unsigned char *p, size_t n, uint32_t end_of_opcode, int op_size,
                         struct x86_instruction *out) {
  const int op = p[-1];
  const size_t z = (size_t)op_size;
  struct modrm m;
  size_t imm = 0;
  if (op < 0x40 && (op & 7) < 6) { /* add, or, adc, sbb, and, sub, xor, cmp */
    const int compares = (op & 0xF8) == 0x38;
    if ((op & 7) >= 4) {
      out->writes = compares ? 0 : 1u << X86_EAX;
      imm = (op & 7) == 4 ? 1 : z;
      return imm <= n ? imm : (size_t)-1;
    }
    if (!read_modrm(p, n, &m)) {
      return (size_t)-1;
    }
    out->writes = compares ? 0 : (op & 2) ? 1u << m.reg : rm_bit(&m);
    return m.length;
  }
  if (op < 0x40) {
    switch (op) {
    case 0x06:
    case 0x07:
    case 0x0E:
    case 0x16:
    case 0x17:
    case 0x1E:
    case 0x1F:
      return 0;
    case 0x27:
    case 0x2F:
    case 0x37:
    case 0x3F:
      out->writes = 1u << X86_EAX;
      return 0;
    default:
      return (size_t)-1;
    }
  }
  if (op < 0x50) { /* inc, dec */
    out->writes = 1u << (op & 7);
    return 0;
  }
  if (op < 0x58) { /* push */
    return 0;
  }
  if (op < 0x60) {
    out->kind = X86_POP;
    out->reg = op & 7;
    out->writes = 1u << (op & 7);
    return 0;
  }
  if (op >= 0x70 && op <= 0x7F) { /* jcc rel8 */
    return n >= 1 ? 1 : (size_t)-1;
  }
  if (op >= 0x90 && op <= 0x97) { /* nop, xchg eax, reg */
    out->writes = op == 0x90 ? 0 : 1u << X86_EAX | 1u << (op & 7);
    return 0;
  }
  if (op >= 0xB0 && op <= 0xBF) { /* mov reg, imm */
    out->writes = 1u << (op < 0xB8 ? op & 3 : op & 7);
    imm = op < 0xB8 ? 1 : z;
    return imm <= n ? imm : (size_t)-1;
  }
  if (op >= 0xD8 && op <= 0xDF) { /* x87 */
    return read_modrm(p, n, &m) ? m.length : (size_t)-1;
  }
  switch (op) {
  case 0x60:
  case 0x9B:
  case 0x9C:
  case 0x9D:
  case 0x9E:
  case 0xCC:
  case 0xF5:
  case 0xF8:
  case 0xF9:
  case 0xFA:
  case 0xFB:
  case 0xFC:
  case 0xFD:
    return 0;
  case 0x61:
  case 0xA4:
  case 0xA5:
  case 0xA6:
  case 0xA7:
  case 0xAA:
  case 0xAB:
  case 0xAC:
  case 0xAD:
  case 0xAE:
  case 0xAF:
    out->writes = kAll & ~(1u << X86_ESP);
    return 0;
  case 0x98:
  case 0x99:
  case 0x9F:
    out->writes = 1u << X86_EAX | 1u << X86_EDX;
    return 0;
  case 0x68:
    return z <= n ? z : (size_t)-1;
  case 0x6A:
  case 0xA8:
  case 0xCD:
    return n >= 1 ? 1 : (size_t)-1;
  case 0xA9:
    return z <= n ? z : (size_t)-1;
  case 0xA0:
  case 0xA1:
  case 0xA2:
  case 0xA3:
    if (n < 4) {
      return (size_t)-1;
    }
    if ((op == 0xA1 || op == 0xA3) && op_size == 4) {
      out->kind = op == 0xA1 ? X86_LOAD : X86_STORE;
      out->reg = X86_EAX;
      out->target = le32(p);
    }
    out->writes = op <= 0xA1 ? 1u << X86_EAX : 0;
    return 4;
  case 0xC2:
    if (n < 2) {
      return (size_t)-1;
    }
    out->kind = X86_RET;
    out->amount = (int32_t)(p[0] | p[1] << 8);
    return 2;
  case 0xC3:
    out->kind = X86_RET;
    return 0;
  case 0xC8:
    out->writes = 1u << X86_EBP;
    return n >= 3 ? 3 : (size_t)-1;
  case 0xC9:
    out->writes = 1u << X86_EBP;
    return 0;
  case 0xE0:
  case 0xE1:
  case 0xE2:
  case 0xE3:
    out->writes = 1u << X86_ECX;
    return n >= 1 ? 1 : (size_t)-1;
  case 0xE8:
    if (n < 4) {
      return (size_t)-1;
    }
    out->kind = X86_CALL_REL;
    out->target = end_of_opcode + 4 + le32(p);
    out->writes = kCallerSaved;
    return 4;
  case 0xE9:
    out->kind = X86_JMP;
    return n >= 4 ? 4 : (size_t)-1;
  case 0xEB:
    out->kind = X86_JMP;
    return n >= 1 ? 1 : (size_t)-1;
  case 0xF4:
    out->kind = X86_JMP;
    return 0;
  default:
    break;
  }
  /* The rest have a ModRM byte. */
  if (!read_modrm(p, n, &m)) {
    return (size_t)-1;
  }
  switch (op) {
  case 0x69:
  case 0x6B:
    imm = op == 0x69 ? z : 1;
    out->writes = 1u << m.reg;
    break;
  case 0x80:
  case 0x81:
  case 0x82:
  case 0x83:
    imm = op == 0x81 ? z : 1;
    if (m.length + imm > n) {
      return (size_t)-1;
    }
    if (m.mod == 3 && m.rm == X86_ESP && (m.reg == 0 || m.reg == 5)) {
      const int32_t amount = op == 0x81 ? (int32_t)le32(p + 1) : (int32_t)(signed char)p[1];
      out->kind = m.reg == 0 ? X86_ADD_ESP : X86_SUB_ESP;
      out->amount = amount;
    }
    out->writes = m.reg == 7 ? 0 : rm_bit(&m);
    break;
  case 0x84:
  case 0x85:
    break;
  case 0x86:
  case 0x87:
    out->writes = 1u << m.reg | rm_bit(&m);
    break;
  case 0x88:
  case 0x89:
  case 0x8C:
  case 0x8F:
    out->writes = rm_bit(&m);
    if (op == 0x89 && m.absolute && op_size == 4) {
      out->kind = X86_STORE;
      out->reg = m.reg;
      out->target = m.displacement;
    } else if (op == 0x89 && m.mod == 3 && op_size == 4) {
      out->kind = X86_MOVE;
      out->reg = m.rm;
      out->source = m.reg;
    }
    break;
  case 0x8A:
  case 0x8B:
    out->writes = 1u << m.reg;
    if (op == 0x8B && m.absolute && op_size == 4) {
      out->kind = X86_LOAD;
      out->reg = m.reg;
      out->target = m.displacement;
    } else if (op == 0x8B && m.mod == 3 && op_size == 4) {
      out->kind = X86_MOVE;
      out->reg = m.reg;
      out->source = m.rm;
    }
    break;
  case 0x8D:
    out->writes = 1u << m.reg;
    /* lea esp, [esp + disp]: 8D 64 24 d8, or 8D A4 24 d32. */
    if (m.reg == X86_ESP && m.rm == 4 && (m.mod == 1 || m.mod == 2) && p[1] == 0x24) {
      out->kind = X86_ADD_ESP;
      out->amount = m.mod == 1 ? (int32_t)(signed char)p[2] : (int32_t)le32(p + 2);
    }
    break;
  case 0x8E:
    break;
  case 0xC0:
  case 0xC1:
  case 0xC6:
  case 0xC7:
    imm = op == 0xC7 ? z : 1;
    out->writes = rm_bit(&m);
    break;
  case 0xD0:
  case 0xD1:
  case 0xD2:
  case 0xD3:
  case 0xFE:
    out->writes = rm_bit(&m);
    break;
  case 0xF6:
  case 0xF7:
    imm = m.reg < 2 ? (op == 0xF6 ? 1 : z) : 0;
    out->writes = m.reg == 2 || m.reg == 3 ? rm_bit(&m)
                  : m.reg >= 4             ? 1u << X86_EAX | 1u << X86_EDX
                                           : 0;
    break;
  case 0xFF:
    switch (m.reg) {
    case 0:
    case 1:
      out->writes = rm_bit(&m);
      break;
    case 2:
      out->kind = m.mod == 3 ? X86_CALL_REG : m.absolute ? X86_CALL_MEMORY : X86_CALL_OTHER;
      out->reg = m.rm;
      out->target = m.displacement;
      out->writes = kCallerSaved;
      break;
    case 4:
      out->kind = m.absolute ? X86_JMP_MEMORY : X86_JMP;
      out->target = m.displacement;
      break;
    case 6:
      break;
    default:
      return (size_t)-1; /* far calls and jumps */
    }
    break;
  default:
    return (size_t)-1;
  }
  return m.length + imm <= n ? m.length + imm : (size_t)-1;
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
  if (i >= length) {
    return 0;
  }
  if (code[i] == 0x0F) {
    if (i + 1 >= length) {
      return 0;
    }
    rest = decode_0f(code + i + 1, length - i - 1, op_size, instruction);
    if (rest == 0) {
      return 0;
    }
    instruction->length = i + 1 + rest;
    return instruction->length;
  }
  rest = decode_one(code + i + 1, length - i - 1, at + (uint32_t)i + 1, op_size, instruction);
  if (rest == (size_t)-1) {
    return 0;
  }
  instruction->length = i + 1 + rest;
  return instruction->length;
}
