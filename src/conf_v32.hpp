// SPDX-FileCopyrightText: 2026 The qelt_conf authors
// SPDX-License-Identifier: MIT
// The lookup behind qelt_GetKeyValue, free of any platform, so that tests and
// the fuzzer can drive it with an environment and a buffer of their own.
//
// Each function of the module is named in the binary qelt_<its name>, by an
// asm label: Microsoft's debuggers read a PDB's public symbols as the linker
// wrote them, and GCC's C++ names would reach them mangled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qelt {

// The table directory that `environment` defines: the value of the first
// "NAME=value" entry whose name is QELT_TBLPATH in any ASCII letter case, byte
// for byte, or "base2\" when there is none. `environment` is a NULL-terminated
// list, as `environ` is, or NULL for an empty one. The result points into it.
std::string_view table_directory(const char *const *environment) __asm__("qelt_table_directory");

// The same for a Windows environment block: "NAME=value" entries, each ended
// by a NUL, the block by an empty entry. Nothing at or past `block + size` is
// read, so a block cut short ends there. Entries such as "=C:=C:\dir", the
// shell's per-drive directories, name no variable. The result points into
// the block.
std::string_view
table_directory_in_block(const char *block,
                         std::size_t size) __asm__("qelt_table_directory_in_block");

// The value of the variable in such a block, of either width, or nothing
// when the block does not define it: what Windows reads, from the block of
// wide characters, before it converts the value alone.
std::optional<std::string_view> value_in_block(const char *block,
                                               std::size_t size) __asm__("qelt_value_in_block");
std::optional<std::wstring_view>
value_in_block(const wchar_t *block, std::size_t size) __asm__("qelt_value_in_wide_block");

// Answers `key` with `table_directory`: for "Charsetpath", copies the value
// and NUL-fills the rest of the `size` bytes and returns the value's length;
// otherwise, or when the value does not fit with a NUL after it, returns 0
// and leaves `buffer` untouched.
std::int32_t get_key_value(const char *key, std::string_view table_directory, char *buffer,
                           std::int32_t size) __asm__("qelt_get_key_value");

} // namespace qelt
