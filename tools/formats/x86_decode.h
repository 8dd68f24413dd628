/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* A small decoder of 32-bit x86 code, for the few questions --host asks of
 * a program's calls: how long each instruction is, whether it calls or
 * jumps, and what it does to the stack pointer and to the registers. It
 * knows the opcodes that compilers emit in ordinary code and stops at any
 * other, so that an answer is never a guess. */
#ifndef X86_DECODE_H
#define X86_DECODE_H

#include <stddef.h>
#include <stdint.h>

#if defined(__cplusplus)
extern "C" {
#endif

enum x86_kind {
  X86_OTHER,
  X86_CALL_REL,    /* call rel32: `target` */
  X86_CALL_MEMORY, /* call [absolute]: `target` is the address read */
  X86_CALL_REG,    /* call reg: `reg` */
  X86_CALL_OTHER,  /* any other call */
  X86_JMP_MEMORY,  /* jmp [absolute]: `target` is the address read */
  X86_JMP,         /* any other jump that does not fall through */
  X86_LOAD,        /* mov reg, [absolute]: `reg`, `target` */
  X86_STORE,       /* mov [absolute], reg: `reg`, `target` */
  X86_MOVE,        /* mov reg, reg: `reg` from `source` */
  X86_ADD_ESP,     /* add esp, imm, or lea esp, [esp + imm]: `amount` */
  X86_SUB_ESP,     /* sub esp, imm: `amount` */
  X86_POP,         /* pop reg: `reg` */
  X86_RET,         /* ret, or ret imm16: `amount` popped beyond the address */
};

/* The registers in x86's own order, as bits of `writes`. */
enum { X86_EAX, X86_ECX, X86_EDX, X86_EBX, X86_ESP, X86_EBP, X86_ESI, X86_EDI };

struct x86_instruction {
  size_t length;
  enum x86_kind kind;
  uint32_t target; /* see the kinds; for X86_CALL_REL from `at` */
  int reg;
  int source; /* for X86_MOVE */
  int32_t amount;
  unsigned writes; /* the registers it may change, a bit each */
};

/* Decodes the instruction at `code` (at most `length` bytes), which lies at
 * address `at`; 0 where the opcode is not one it knows, or is cut short. */
size_t x86_decode(const unsigned char *code, size_t length, uint32_t at,
                  struct x86_instruction *instruction);

#if defined(__cplusplus)
}
#endif

#endif /* X86_DECODE_H */
