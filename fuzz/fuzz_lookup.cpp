// SPDX-FileCopyrightText: 2026 The qelt_conf authors
// SPDX-License-Identifier: MIT
// Drives the lookup with an arbitrary key, size and environment list, and
// checks every answer against the rules, written here a second time and
// plainly, rather than only checking that nothing crashes. The entries are
// also read as the Windows environment block they already are.
//
// Input: a little-endian int32 size, then the key and the environment entries,
// each ended by a NUL (the last one may run to the end of the input). Sizes
// above 64 KiB are folded below it: they behave alike, and a buffer of
// gigabytes per input would only exhaust the fuzzer's memory.
#include "conf_v32.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A heap copy of exactly `text` and its NUL, so that the sanitizer sees any
// read past the end.
std::unique_ptr<char[]> exact_copy(std::string_view text) {
  std::unique_ptr<char[]> copy(new char[text.size() + 1]);
  std::memcpy(copy.get(), text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

std::string expected_table_directory(const std::vector<std::string_view> &entries) {
  for (std::string_view entry : entries) {
    const std::size_t equals = entry.find('=');
    if (equals != std::string_view::npos && same_letters(entry.substr(0, equals), "qelt_tblpath")) {
      return std::string(entry.substr(equals + 1));
    }
  }
  return "base2\\";
}

[[noreturn]] void broken(const char *rule) {
  (void)std::fprintf(stderr, "rule broken: %s\n", rule);
  std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t length) {
  if (length < 4) {
    return 0;
  }
  std::int32_t size;
  std::memcpy(&size, data, 4);
  constexpr std::int32_t kLargest = 1 << 16;
  if (size > kLargest) {
    size %= kLargest + 1;
  }
  std::vector<std::string_view> pieces;
  std::string_view rest(reinterpret_cast<const char *>(data) + 4, length - 4);
  const std::size_t key_end = rest.find('\0');
  const std::string_view block_text =
      key_end == std::string_view::npos ? std::string_view() : rest.substr(key_end + 1);
  while (!rest.empty() || pieces.empty()) {
    const std::size_t end = rest.find('\0');
    pieces.push_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  const std::string_view key_text = pieces.front();
  const std::vector<std::string_view> entries(pieces.begin() + 1, pieces.end());

  std::vector<std::unique_ptr<char[]>> copies;
  std::vector<const char *> environment;
  for (std::string_view entry : entries) {
    copies.push_back(exact_copy(entry));
    environment.push_back(copies.back().get());
  }
  environment.push_back(nullptr);

  const std::string expected = expected_table_directory(entries);
  const std::string_view found = qelt::table_directory(environment.data());
  if (found != expected) {
    broken("the table directory is the first QELT_TBLPATH in any case, else the default");
  }

  // As a block, exactly as long as the input, whose first empty entry ends it.
  std::vector<std::string_view> block_entries;
  for (std::string_view entry : entries) {
    if (entry.empty()) {
      break;
    }
    block_entries.push_back(entry);
  }
  const std::unique_ptr<char[]> block(new char[block_text.size()]);
  if (!block_text.empty()) {
    std::memcpy(block.get(), block_text.data(), block_text.size());
  }
  if (qelt::table_directory_in_block(block.get(), block_text.size()) !=
      expected_table_directory(block_entries)) {
    broken("a Windows block is read like the list, up to its empty entry and no further");
  }

  constexpr char kFill = '\xA5';
  const std::size_t bytes = size > 0 ? static_cast<std::size_t>(size) : 0;
  std::unique_ptr<char[]> buffer(new char[bytes]);
  std::memset(buffer.get(), kFill, bytes);
  const auto key = exact_copy(key_text);
  const std::int32_t result = qelt::get_key_value(key.get(), found, buffer.get(), size);

  const bool answered = key_text == "Charsetpath" && size > 0 && expected.size() < bytes;
  const std::string_view written(buffer.get(), bytes);
  if (answered) {
    if (result != static_cast<std::int32_t>(expected.size())) {
      broken("an answer returns the value's length");
    }
    if (written != expected + std::string(bytes - expected.size(), '\0')) {
      broken("an answer is the value, then NUL to the end of the buffer");
    }
  } else {
    if (result != 0) {
      broken("a refusal returns 0");
    }
    if (written != std::string(bytes, kFill)) {
      broken("a refusal leaves the buffer untouched");
    }
  }
  return 0;
}
