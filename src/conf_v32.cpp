// SPDX-FileCopyrightText: 2026 The qelt_conf authors
// SPDX-License-Identifier: MIT
#include "conf_v32.hpp"
#include "c_library.hpp"

#include <qelt_conf.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#  include <cwchar>
#  include <windows.h>
#else
#  include <unistd.h>
#endif

// Every function here has external linkage and a name of its own in the
// binary, qelt_<its name>, given by an asm label (see conf_v32.hpp), though
// nothing outside this file calls them: a PDB's public symbols name only
// such functions, and a stack in a crash dump should show each of ours by
// name. The small helpers are always inlined, so that no function is left
// without one. What the module exports is decided by the module definition
// and the version script, not by linkage.
namespace qelt {
namespace {

constexpr char kKey[] = "Charsetpath";
constexpr char kVariable[] = "QELT_TBLPATH";
constexpr std::string_view kDefault = "base2\\";

// What `ident` and `what` find in the built module; git writes the blob id
// into the keyword on checkout.
[[gnu::used]] const char kIdent[] = "@(#) $Id$";

} // namespace

std::int32_t QELT_CALL answer_default(const char *key, char *buffer,
                                      std::int32_t size) __asm__("qelt_answer_default");
std::int32_t QELT_CALL answer_nothing(const char *key, char *buffer,
                                      std::int32_t size) __asm__("qelt_answer_nothing");
std::int32_t QELT_CALL answer_snapshot(const char *key, char *buffer,
                                       std::int32_t size) __asm__("qelt_answer_snapshot");
void keep_copy(char *copy, std::size_t size) __asm__("qelt_keep_copy");
void keep(std::string_view value) __asm__("qelt_keep");
void take_snapshot() __asm__("qelt_take_snapshot");
void release_snapshot() __asm__("qelt_release_snapshot");
void release_when_unloaded() __asm__("qelt_release_when_unloaded");
void at_load() __asm__("qelt_at_load");

// ASCII only: the host's locale must not change which variable is found.
template <class Char> [[gnu::always_inline]] inline Char to_upper(Char c) {
  return c >= Char('a') && c <= Char('z') ? Char(c - Char('a') + Char('A')) : c;
}

// Whether `entry` begins "QELT_TBLPATH=", the name in any letter case. At
// most `available` characters of it are read, and none past a NUL: a shorter
// entry differs from the name at its NUL at the latest.
template <class Char>
[[gnu::always_inline]] inline bool names_variable(const Char *entry, std::size_t available) {
  if (available < sizeof kVariable) {
    return false;
  }
  for (std::size_t i = 0; i + 1 < sizeof kVariable; ++i) {
    if (to_upper(entry[i]) != Char(kVariable[i])) {
      return false;
    }
  }
  return entry[sizeof kVariable - 1] == Char('=');
}

std::string_view table_directory(const char *const *environment) {
  for (; environment != nullptr && *environment != nullptr; ++environment) {
    if (names_variable(*environment, SIZE_MAX)) {
      return *environment + sizeof kVariable; // past "QELT_TBLPATH="
    }
  }
  return kDefault;
}

template <class Char>
[[gnu::always_inline]] inline std::optional<std::basic_string_view<Char>>
find_in_block(const Char *block, std::size_t size) {
  const Char *const end = block + size;
  for (const Char *entry = block; entry != end && *entry != Char('\0');) {
    const auto length = static_cast<std::size_t>(std::find(entry, end, Char('\0')) - entry);
    if (names_variable(entry, length)) {
      return std::basic_string_view<Char>{entry + sizeof kVariable, length - sizeof kVariable};
    }
    entry += length;
    if (entry != end) {
      ++entry; // its NUL
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> value_in_block(const char *block, std::size_t size) {
  return find_in_block(block, size);
}

std::optional<std::wstring_view> value_in_block(const wchar_t *block, std::size_t size) {
  return find_in_block(block, size);
}

std::string_view table_directory_in_block(const char *block, std::size_t size) {
  return value_in_block(block, size).value_or(kDefault);
}

// Answers `key` with `value`. A value that fills the buffer exactly is refused
// too: the host always gets a terminated string. The size is compared as a
// signed number of the machine's width, one comparison that also refuses
// every size of 0 or less. No value is longer than PTRDIFF_MAX: it is an
// object in memory.
[[gnu::always_inline]] inline std::int32_t answer(const char *key, std::string_view value,
                                                  char *buffer, std::int32_t size) {
  if (clib::strcmp(key, kKey) != 0 || static_cast<std::ptrdiff_t>(value.size()) >= size) {
    return 0;
  }
  clib::memcpy(buffer, value.data(), value.size());
  clib::memset(buffer + value.size(), 0, static_cast<std::size_t>(size) - value.size());
  return static_cast<std::int32_t>(value.size());
}

// The default's answer, its bytes and length known when compiled, so that
// its copy is two stores.
std::int32_t QELT_CALL answer_default(const char *key, char *buffer, std::int32_t size) {
  return answer(key, kDefault, buffer, size);
}

std::int32_t get_key_value(const char *key, std::string_view table_directory, char *buffer,
                           std::int32_t size) {
  return answer(key, table_directory, buffer, size);
}

// Refuses every call: before the snapshot is taken, when it could not be
// made, and once the module is being unloaded.
std::int32_t QELT_CALL answer_nothing(const char * /*key*/, char * /*buffer*/,
                                      std::int32_t /*size*/) {
  return 0;
}

namespace {

// The table directory as the environment held it when the module was loaded,
// and the answer that calls get: chosen once, at load, so that the export is
// a single jump to it. Constant-initialised and trivially destructible, so
// that both are valid from before load until the module is unmapped.
// The copy is the snapshot's only state: the default needs none.
struct Snapshot {
  char *copy;
  std::size_t size;
};
Snapshot snapshot;
// Of the export's own convention, so that the export's jump is all it does.
using Answer = std::int32_t(QELT_CALL *)(const char *, char *, std::int32_t);
Answer answer_now = answer_nothing;

} // namespace

std::int32_t QELT_CALL answer_snapshot(const char *key, char *buffer, std::int32_t size) {
  return answer(key, {snapshot.copy, snapshot.size}, buffer, size);
}

// Makes `copy`, `size` bytes from malloc, the snapshot's value.
void keep_copy(char *copy, std::size_t size) {
  snapshot = {copy, size};
  answer_now = answer_snapshot;
}

// Keeps `value`, copied: it points into the host's environment, which the
// host may change or free once we are loaded. The default needs no copy.
void keep(std::string_view value) {
  if (value.data() == kDefault.data()) {
    answer_now = answer_default;
    return;
  }
  // One byte more, so that an empty value does not ask for malloc(0), which
  // may return NULL.
  auto *copy = static_cast<char *>(std::malloc(value.size() + 1));
  if (copy == nullptr) {
    return; // loading still succeeds; every call answers 0
  }
  std::memcpy(copy, value.data(), value.size());
  keep_copy(copy, value.size());
}

// Releases the snapshot when the module is unloaded.
void release_snapshot() {
  answer_now = answer_nothing;
  std::free(snapshot.copy);
  snapshot = {};
}

// The snapshot, taken when the module is loaded: the one place that knows
// where this platform keeps the process environment.
#if defined(_WIN32)
// The C runtime's copy of the environment belongs to the host's msvcrt, which
// outlives us, so a fresh load would not see changes: we read the operating
// system's block instead, and convert the value alone to the ANSI code page,
// as the C runtime converts the block (GetEnvironmentStringsA would give the
// OEM code page). The default needs no allocation at all. This runs under
// the loader lock, so it uses kernel32 and memory only.
void take_snapshot() {
  wchar_t *block = GetEnvironmentStringsW();
  if (block == nullptr) {
    return; // loading still succeeds; every call answers 0
  }
  const wchar_t *end = block;
  while (*end != L'\0') {
    end += std::wcslen(end) + 1;
  }
  const auto value = value_in_block(block, static_cast<std::size_t>(end - block) + 1);
  if (!value) {
    keep(kDefault);
  } else {
    const int wide = static_cast<int>(value->size());
    const int narrow = wide == 0 ? 0
                                 : WideCharToMultiByte(CP_ACP, 0, value->data(), wide, nullptr, 0,
                                                       nullptr, nullptr);
    auto *copy = wide == 0 || narrow > 0
                     ? static_cast<char *>(std::malloc(static_cast<std::size_t>(narrow) + 1))
                     : nullptr;
    if (copy != nullptr && (wide == 0 || WideCharToMultiByte(CP_ACP, 0, value->data(), wide, copy,
                                                             narrow, nullptr, nullptr) == narrow)) {
      keep_copy(copy, static_cast<std::size_t>(narrow));
    } else {
      std::free(copy);
    }
  }
  FreeEnvironmentStringsW(block);
}

// With the DLL's own exit handlers, which its C runtime runs when the DLL is
// detached, as it runs a static object's destructor.
void release_when_unloaded() { (void)std::atexit(release_snapshot); }
#else
// glibc's getenv reads the live environment and matches names by case, so we
// read `environ` ourselves, once.
void take_snapshot() { keep(table_directory(environ)); }

// As the compiler registers a static object's destructor: with this module's
// handle, so that the handler runs when the module is unloaded. A plain
// atexit may be a sanitizer's, which would run it at exit, after the module
// is gone.
extern "C" int __cxa_atexit(void (*handler)(void *), void *argument, void *module);
extern "C" [[gnu::visibility("hidden")]] void *__dso_handle;
void release_snapshot_of(void * /*argument*/) __asm__("qelt_release_snapshot_of");
void release_snapshot_of(void * /*argument*/) { release_snapshot(); }
void release_when_unloaded() { (void)__cxa_atexit(release_snapshot_of, nullptr, &__dso_handle); }
#endif

// Runs when the module is loaded. The release runs when it is unloaded or,
// at exit, in turn with the host's own handlers: after those that the host
// registered before it loaded us.
[[gnu::constructor]] void at_load() {
  release_when_unloaded();
  take_snapshot();
}
} // namespace qelt

extern "C" QELT_EXPORT std::int32_t QELT_CALL qelt_GetKeyValue(const char *key, char *buffer,
                                                               std::int32_t size) {
  return qelt::answer_now(key, buffer, size);
}
