// SPDX-FileCopyrightText: 2026 The qelt_conf authors
// SPDX-License-Identifier: MIT
// Drives the PE reader with any file: every question the tool asks of a
// module it has not loaded. The file is an exact heap copy, so that the
// sanitizer sees a read past its end; each text the reader gives back must
// end within the room it was given.
#include "pe_file.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

namespace {

// Asks for a text with `room` bytes of room, and checks that a yes comes
// with a NUL inside them.
template <typename Ask> void check_text(std::size_t room, Ask ask) {
  std::unique_ptr<char[]> text(new char[room]);
  std::memset(text.get(), 0x7f, room);
  if (ask(text.get(), room) && std::memchr(text.get(), '\0', room) == nullptr) {
    std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t length) {
  std::unique_ptr<unsigned char[]> bytes(new unsigned char[length]);
  std::memcpy(bytes.get(), data, length);
  pe_file pe;
  if (!pe_open(&pe, bytes.get(), length)) {
    return 0;
  }
  // Every table through its iterator, each entry's text ending in its room.
  std::size_t cursor = 0;
  pe_section section;
  while (pe_next_section(&pe, &cursor, &section)) {
    if (section.size > 0 && section.offset + section.size > length) {
      std::abort();
    }
  }
  for (auto next : {pe_next_import, pe_next_delay}) {
    pe_dll dll;
    cursor = 0;
    while (next(&pe, &cursor, &dll)) {
      pe_import_entry entry;
      std::size_t e = 0;
      while (e < 64 && pe_next_dll_entry(&pe, &dll, &e, &entry)) {
        if (std::memchr(entry.name, '\0', sizeof entry.name) == nullptr) {
          std::abort();
        }
      }
    }
  }
  struct pe_export found;
  cursor = 0;
  for (int n = 0; n < 64 && pe_next_export(&pe, &cursor, &found); ++n) {
    if (std::memchr(found.name, '\0', sizeof found.name) == nullptr) {
      std::abort();
    }
  }
  if (pe_export(&pe, "qelt_GetKeyValue", -1, &found) &&
      std::memchr(found.forwarder, '\0', sizeof found.forwarder) == nullptr) {
    std::abort();
  }
  for (std::size_t room : {std::size_t{1}, std::size_t{8}, std::size_t{256}}) {
    check_text(room, [&](char *text, std::size_t n) { return pe_file_description(&pe, text, n); });
  }
  (void)pe_il_only(&pe);
  return 0;
}
