// SPDX-FileCopyrightText: 2026 The qelt_conf authors
// SPDX-License-Identifier: MIT
// Drives the host reader with any file, as --host meets damaged programs:
// the file is an exact heap copy, so that the sanitizer sees a read past its
// end, and what the reader says must hang together: each text ends within
// its field, and no more call sites are sorted than were found. The same
// bytes read as a module are then judged against the host, as --host would.
#include "host_file.h"
#include "host_fit.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

template <std::size_t N> void check_text(const char (&text)[N]) {
  if (std::memchr(text, '\0', N) == nullptr) {
    std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t length) {
  std::unique_ptr<unsigned char[]> bytes(new unsigned char[length]);
  std::memcpy(bytes.get(), data, length);
  host_facts facts;
  if (!host_read(bytes.get(), length, &facts)) {
    return 0;
  }
  check_text(facts.module_name);
  check_text(facts.loader_call);
  check_text(facts.needed_version);
  check_text(facts.runpath);
  check_text(facts.rpath);
  if (facts.caller_pops + facts.callee_popped > facts.sites ||
      facts.api_rereserved + facts.api_caller_pops > facts.api_sites ||
      (facts.binding == HOST_BINDS_NOTHING && facts.sites > 0)) {
    std::abort();
  }
  module_facts module;
  if (module_read(bytes.get(), length, facts.needed_version, &module)) {
    char reason[64];
    check_text(module.ordinal_name);
    const fit_verdict verdict = judge_fit(&facts, &module, reason, sizeof reason);
    check_text(reason);
    if (verdict != FIT_FITS && verdict != FIT_DOES_NOT_FIT && verdict != FIT_CANNOT_TELL) {
      std::abort();
    }
  }
  return 0;
}
