// SPDX-FileCopyrightText: 2026 The qelt_conf authors
// SPDX-License-Identifier: MIT
// How fast --host reads a program: a 32-bit Windows host padded with code to
// 16 and to 96 MB, which imports qelt_GetKeyValue and calls it all through
// that code, each call followed by the cleanup the reader looks for. Google
// Benchmark prints the rate as bytes per second.
#include "host_file.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t kBase = 0x400000;
constexpr std::uint32_t kDataRva = 0x1000;
constexpr std::uint32_t kCodeRva = 0x2000;
constexpr std::size_t kHeaders = 0x400;
constexpr std::size_t kData = 0x200;

void put32(std::vector<unsigned char> &image, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    image[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
  }
}

void put16(std::vector<unsigned char> &image, std::size_t at, std::uint32_t value) {
  image[at] = static_cast<unsigned char>(value);
  image[at + 1] = static_cast<unsigned char>(value >> 8);
}

// A PE32 program: headers, a data section with the import of
// qelt_conf.dll!qelt_GetKeyValue, and `code_size` bytes of code.
std::vector<unsigned char> padded_host(std::size_t code_size) {
  std::vector<unsigned char> image(kHeaders + kData + code_size, 0x90);
  std::fill(image.begin(), image.begin() + static_cast<long>(kHeaders + kData), 0);
  image[0] = 'M';
  image[1] = 'Z';
  put32(image, 0x3C, 0x80);
  const std::size_t nt = 0x80;
  const std::size_t optional = nt + 24;
  std::memcpy(&image[nt], "PE\0\0", 4);
  put16(image, nt + 4, 0x14C);
  put16(image, nt + 6, 2);
  put16(image, nt + 20, 224);
  put16(image, nt + 22, 0x102);
  put16(image, optional, 0x10B);
  put32(image, optional + 28, kBase);
  put32(image, optional + 60, kHeaders);
  put16(image, optional + 68, 3);
  put32(image, optional + 92, 16);
  put32(image, optional + 96 + 8, kDataRva); // the import directory
  put32(image, optional + 96 + 12, 40);
  const std::size_t sections = optional + 224;
  const std::uint32_t sizes[2] = {kData, static_cast<std::uint32_t>(code_size)};
  const std::uint32_t rvas[2] = {kDataRva, kCodeRva};
  const std::uint32_t flags[2] = {0xC0000040, 0x60000020};
  for (std::size_t s = 0; s < 2; ++s) {
    const std::size_t at = sections + 40 * s;
    std::memcpy(&image[at], s == 0 ? ".data" : ".text", 5);
    put32(image, at + 8, sizes[s]);
    put32(image, at + 12, rvas[s]);
    put32(image, at + 16, sizes[s]);
    put32(image, at + 20, static_cast<std::uint32_t>(kHeaders + (s == 0 ? 0 : kData)));
    put32(image, at + 36, flags[s]);
  }
  // One descriptor: names at +0x40, slots at +0x50, the DLL's name at
  // +0x60, the function's hint and name at +0x70.
  const std::size_t data = kHeaders;
  put32(image, data + 0, kDataRva + 0x40);
  put32(image, data + 12, kDataRva + 0x60);
  put32(image, data + 16, kDataRva + 0x50);
  put32(image, data + 0x40, kDataRva + 0x70);
  put32(image, data + 0x50, kDataRva + 0x70);
  std::memcpy(&image[data + 0x60], "qelt_conf.dll", 14);
  std::memcpy(&image[data + 0x72], "qelt_GetKeyValue", 17);
  // The code: store an argument, call through the slot, pop, then filler
  // that the decoder must walk past.
  static const unsigned char pattern[] = {
      0xC7, 0x04, 0x24, 0x00, 0x10, 0x40, 0x00, // mov dword [esp], imm32
      0xFF, 0x15, 0x50, 0x10, 0x40, 0x00,       // call [slot]
      0x83, 0xC4, 0x0C,                         // add esp, 12
      0x89, 0xC3, 0x85, 0xC0, 0x74, 0x05,       // mov ebx, eax; test eax, eax; je
      0x8B, 0x45, 0x08, 0x01, 0xD8, 0xC3,       // mov eax, [ebp+8]; add eax, ebx; ret
  };
  for (std::size_t at = kHeaders + kData; at + sizeof pattern <= image.size();
       at += sizeof pattern) {
    std::memcpy(&image[at], pattern, sizeof pattern);
  }
  return image;
}

void read_host(benchmark::State &state) {
  const std::vector<unsigned char> image =
      padded_host(static_cast<std::size_t>(state.range(0)) << 20);
  host_facts facts;
  for (auto _ : state) {
    benchmark::DoNotOptimize(host_read(image.data(), image.size(), &facts));
  }
  if (facts.sites == 0 || facts.caller_pops != facts.sites) {
    state.SkipWithError("the padded host's calls were not all read");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(image.size()));
}
BENCHMARK(read_host)->Arg(16)->Arg(96)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
