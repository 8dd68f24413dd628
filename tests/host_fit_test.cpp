// SPDX-FileCopyrightText: 2026 The qelt_conf authors
// SPDX-License-Identifier: MIT
// --host's verdict decided from the facts alone, no file read: a host and a
// module that fit, each changed in one way, must end in the verdict and the
// reason a deployer acts on.
#include "host_fit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

// The two 0x numbers are PE machine types and 62 is ELF's e_machine for x86-64, so a number has
// meaning only beside the matching `format`.
constexpr unsigned kX86 = 0x14C;
constexpr unsigned kX64 = 0x8664;
constexpr unsigned kElfX8664 = 62;

// A 32-bit Windows program that imports the function by name and pops its
// arguments after each of its two calls.
host_facts cdecl_host() {
  // Value-initialised: the facts not set below, such as `by_ordinal`, `callee_popped` and
  // `api_sites`, start at zero, and the rows of the table rely on that.
  host_facts h{};
  h.format = HOST_PE;
  h.machine = kX86;
  h.binding = HOST_IMPORTS;
  std::strcpy(h.module_name, "qelt_conf.dll");
  // Both sites pop, so the evidence is unanimous; the reason for the stdcall build quotes it as "2
  // of 2 call sites".
  h.sites = 2;
  h.caller_pops = 2;
  return h;
}

// Our cdecl build, as its version resource names it.
module_facts cdecl_module() {
  module_facts m{};
  m.format = HOST_PE;
  m.machine = kX86;
  m.by_name = 1;
  m.ordinal_is_named = 1;
  m.convention = HOST_CDECL;
  // Changes the wording: with it set a stdcall module is called "the stdcall build", without it
  // just "stdcall".
  m.from_resource = 1;
  return m;
}

// Each row alters a fresh copy of the fitting pair, so its verdict comes from that row's change
// alone. A new rule needs a row here with a part of its reason.
TEST(HostFit, EachRuleDecidesWithItsReason) {
  struct Row {
    const char *what;
    std::function<void(host_facts &, module_facts &)> change;
    fit_verdict verdict;
    const char *reason; // a part of it
  } rows[] = {
      {"the pair as it is", [](host_facts &, module_facts &) {}, FIT_FITS, ""},
      {"an ELF module for a Windows host",
       [](host_facts &, module_facts &m) { m.format = HOST_ELF; }, FIT_DOES_NOT_FIT,
       "the module is an ELF library, the host a Windows program"},
      {"a 64-bit module",
       [](host_facts &, module_facts &m) {
         // Width and machine change together, as in a real x64 module. The next row changes the
         // width alone, and its reason then names x86 on both sides.
         m.machine = kX64;
         m.wide = 1;
       },
       FIT_DOES_NOT_FIT, "the module is for x64, the host for x86"},
      {"the same machine, the other width", [](host_facts &, module_facts &m) { m.wide = 1; },
       FIT_DOES_NOT_FIT, "the module is for x86, the host for x86"},
      {"no export by name",
       [](host_facts &, module_facts &m) {
         m.by_name = 0;
         m.ordinal_is_named = 0;
       },
       FIT_DOES_NOT_FIT, "the module does not export qelt_GetKeyValue"},
      {"by ordinal, which the module gives the function alone",
       [](host_facts &h, module_facts &m) {
         // `ordinal_is_named` stays 1: a host that imports by ordinal fits even when the name is
         // not exported.
         h.by_ordinal = 1;
         m.by_name = 0;
       },
       FIT_FITS, ""},
      {"by ordinal, which the module gives to another",
       [](host_facts &h, module_facts &m) {
         h.by_ordinal = 1;
         m.ordinal_is_named = 0;
         // The control byte is expected back unchanged in the reason: judge_fit copies the name as
         // it stands.
         std::strcpy(m.ordinal_name, "Other\x1b");
       },
       FIT_DOES_NOT_FIT, "the host imports by ordinal 100, which the module gives to Other\x1b"},
      {"at run time by an ordinal the module lacks",
       [](host_facts &h, module_facts &m) {
         h.by_ordinal = 1;
         h.binding = HOST_LOADS_AT_RUN;
         // `ordinal_name` stays empty here, which turns "gives to Other" into "gives to no
         // function".
         m.ordinal_is_named = 0;
       },
       FIT_DOES_NOT_FIT,
       "asks GetProcAddress for ordinal 100, which the module gives to no function"},
      {"call sites that disagree", [](host_facts &h, module_facts &) { h.callee_popped = 1; },
       FIT_CANNOT_TELL,
       "the convention of the host's calls: its call sites disagree: 2 pop the arguments, 1 "
       "re-reserve them"},
      {"no call site in a damaged file",
       [](host_facts &h, module_facts &) {
         // Without call sites the convention is unknown, and the damage is then given as a
         // possible cause.
         h.sites = h.caller_pops = 0;
         h.damage = "the section table ends past the end of the file";
       },
       FIT_CANNOT_TELL,
       "no call site was found; the file is damaged: the section table ends past the end"},
      {"a module whose code does not show its convention",
       [](host_facts &, module_facts &m) {
         m.convention = HOST_CONVENTION_UNKNOWN;
         m.from_resource = 0;
       },
       FIT_CANNOT_TELL, "the module's convention: its code does not show it"},
      {"the stdcall build", [](host_facts &, module_facts &m) { m.convention = HOST_STDCALL; },
       FIT_DOES_NOT_FIT,
       "the host calls cdecl (2 of 2 call sites pop 12 bytes of arguments after the call), the "
       "module is the stdcall build: the stack is left 12 bytes off at each call; take the cdecl "
       "build"},
      {"stdcall by its code, for a host that likely calls cdecl",
       [](host_facts &h, module_facts &m) {
         // `sites` stays 2, so no site shows a cleanup of either kind. The Windows calls decide: 3
         // of 4 re-reserve their arguments, as this host does after a stdcall callee, and its
         // calls to us do not, hence "likely" cdecl.
         h.caller_pops = 0;
         h.api_sites = 4;
         h.api_rereserved = 3;
         m.convention = HOST_STDCALL;
         m.from_resource = 0;
       },
       FIT_DOES_NOT_FIT,
       "the host calls cdecl (likely: no cleanup after 2 call sites, where 3 "
       "of 4 calls to Windows' stdcall functions re-reserve their arguments), "
       "the module is stdcall:"},
      {"x64, where the convention is one",
       [](host_facts &h, module_facts &m) {
         h.machine = m.machine = kX64;
         h.wide = m.wide = 1;
         // No call site is needed where only one convention exists; on x86 the same lack gives
         // FIT_CANNOT_TELL.
         h.sites = h.caller_pops = 0;
         m.convention = HOST_ONE_CONVENTION;
       },
       FIT_FITS, ""},
  };
  for (const Row &row : rows) {
    host_facts h = cdecl_host();
    module_facts m = cdecl_module();
    char reason[1400];
    row.change(h, m);
    EXPECT_EQ(judge_fit(&h, &m, reason, sizeof reason), row.verdict) << row.what;
    EXPECT_NE(std::string(reason).find(row.reason), std::string::npos)
        << row.what << ": " << reason;
    // An empty `row.reason` is found in any text, so the check above proves nothing for these
    // rows; a fit must leave the reason empty.
    if (row.verdict == FIT_FITS) {
      EXPECT_STREQ(reason, "") << row.what;
    }
  }
}

// The steps build on each other: the version is first missing, then defined, and last only the
// format differs, with machine and width still equal.
TEST(HostFit, AnElfHostNeedsItsVersion) {
  host_facts h{};
  h.format = HOST_ELF;
  h.wide = 1;
  h.machine = kElfX8664;
  h.binding = HOST_IMPORTS;
  std::strcpy(h.needed_version, "QELT_CONF_1.0");
  module_facts m{};
  m.format = HOST_ELF;
  m.wide = 1;
  m.machine = kElfX8664;
  m.by_name = 1;
  char reason[1400];
  EXPECT_EQ(judge_fit(&h, &m, reason, sizeof reason), FIT_DOES_NOT_FIT);
  EXPECT_STREQ(reason, "the host needs version QELT_CONF_1.0, which the module lacks");
  m.defines_version = 1;
  EXPECT_EQ(judge_fit(&h, &m, reason, sizeof reason), FIT_FITS);
  m.format = HOST_PE;
  EXPECT_EQ(judge_fit(&h, &m, reason, sizeof reason), FIT_DOES_NOT_FIT);
  EXPECT_STREQ(reason, "the module is a Windows DLL, the host an ELF program");
}

TEST(HostFit, AReasonLongerThanItsRoomIsCut) {
  host_facts h = cdecl_host();
  module_facts m = cdecl_module();
  m.by_name = m.ordinal_is_named = 0;
  char reason[8];
  // Filled without a NUL, so the terminator must come from judge_fit: 8 bytes hold the 7
  // characters "the mod" and the NUL.
  std::memset(reason, 'x', sizeof reason);
  EXPECT_EQ(judge_fit(&h, &m, reason, sizeof reason), FIT_DOES_NOT_FIT);
  EXPECT_STREQ(reason, "the mod");
}

} // namespace
