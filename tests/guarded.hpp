// Memory whose end touches an inaccessible page, so that reading or writing
// one byte past it crashes the process at the faulty access.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <sys/mman.h>
#include <unistd.h>

class Guarded {
public:
  // `size` bytes set to `fill`; a size of 0 or less gives an empty region,
  // right against the guard page.
  Guarded(long size, char fill) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t bytes = size > 0 ? static_cast<std::size_t>(size) : 0;
    length_ = (bytes + page - 1) / page * page + page;
    void *base = mmap(nullptr, length_, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
      std::abort();
    }
    base_ = static_cast<char *>(base);
    mprotect(base_ + length_ - page, page, PROT_NONE);
    data_ = base_ + length_ - page - bytes;
    size_ = bytes;
    std::memset(data_, fill, size_);
  }
  // A NUL-terminated copy of `text` whose NUL is the last accessible byte.
  explicit Guarded(std::string_view text)
      : Guarded(static_cast<long>(text.size() + 1), '\0') {
    std::memcpy(data_, text.data(), text.size());
  }
  Guarded(const Guarded &) = delete;
  Guarded &operator=(const Guarded &) = delete;
  ~Guarded() {
    munmap(base_, length_);
  }

  char *data() const { return data_; }
  std::string_view bytes() const { return {data_, size_}; }

private:
  char *base_;
  std::size_t length_;
  char *data_;
  std::size_t size_;
};
