// SPDX-FileCopyrightText: 2026 The qelt_conf authors
// SPDX-License-Identifier: MIT
// Memory whose end touches an inaccessible page, so that reading or writing
// one byte past it crashes the process at the faulty access.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <sys/mman.h>
#  include <unistd.h>
#endif

class Guarded {
public:
  // `size` bytes set to `fill`; a size of 0 or less gives an empty region,
  // right against the guard page.
  Guarded(long size, char fill) {
    const std::size_t page = page_size();
    const std::size_t bytes = size > 0 ? static_cast<std::size_t>(size) : 0;
    length_ = (bytes + page - 1) / page * page + page;
    base_ = map(length_);
    protect_last_page(base_ + length_ - page, page);
    data_ = base_ + length_ - page - bytes;
    size_ = bytes;
    std::memset(data_, fill, size_);
  }
  // A NUL-terminated copy of `text` whose NUL is the last accessible byte.
  explicit Guarded(std::string_view text) : Guarded(static_cast<long>(text.size() + 1), '\0') {
    std::memcpy(data_, text.data(), text.size());
  }
  Guarded(const Guarded &) = delete;
  Guarded &operator=(const Guarded &) = delete;
  ~Guarded() { unmap(base_, length_); }

  char *data() const { return data_; }
  std::string_view bytes() const { return {data_, size_}; }

private:
#if defined(_WIN32)
  static std::size_t page_size() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
  }
  static char *map(std::size_t length) {
    void *base = VirtualAlloc(nullptr, length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (base == nullptr) {
      std::abort();
    }
    return static_cast<char *>(base);
  }
  static void protect_last_page(char *page, std::size_t length) {
    DWORD old;
    VirtualProtect(page, length, PAGE_NOACCESS, &old);
  }
  static void unmap(char *base, std::size_t) { VirtualFree(base, 0, MEM_RELEASE); }
#else
  static std::size_t page_size() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }
  static char *map(std::size_t length) {
    void *base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
      std::abort();
    }
    return static_cast<char *>(base);
  }
  static void protect_last_page(char *page, std::size_t length) {
    mprotect(page, length, PROT_NONE);
  }
  static void unmap(char *base, std::size_t length) { munmap(base, length); }
#endif

  std::size_t length_;
  char *base_;
  char *data_;
  std::size_t size_;
};
