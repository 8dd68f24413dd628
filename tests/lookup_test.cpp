// SPDX-FileCopyrightText: 2026 The qelt_conf authors
// SPDX-License-Identifier: MIT
// The lookup itself, where the module cannot be made to reach it: an
// environment list that is not there at all, as after clearenv(), and the
// Windows environment block, which only the Windows module reads but which is
// tested here on every platform, under the sanitizers and valgrind too.
#include "conf_v32.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;

TEST(Lookup, NoEnvironmentListMeansTheDefault) {
  EXPECT_EQ(qelt::table_directory(nullptr), "base2\\");
  const char *const empty[] = {nullptr};
  EXPECT_EQ(qelt::table_directory(empty), "base2\\");
}

TEST(Lookup, ReadsAWindowsBlockAndNothingBeyondIt) {
  struct Row {
    const char *what;
    std::string_view block; // exactly the bytes there are
    std::string_view expected;
  } rows[] = {
      {"no bytes at all", ""sv, "base2\\"},
      {"an empty block", "\0"sv, "base2\\"},
      {"ours among others", "A=1\0QELT_TBLPATH=/t/\0B=2\0\0"sv, "/t/"},
      {"in another case, after a drive entry", "=C:=C:\\dir\0qelt_TblPath=x\0\0"sv, "x"},
      {"set but empty", "QELT_TBLPATH=\0\0"sv, ""},
      {"the first of two", "QELT_TBLPATH=/a/\0QELT_TBLPATH=/b/\0\0"sv, "/a/"},
      {"past the empty entry that ends the block", "A=1\0\0QELT_TBLPATH=/no/\0\0"sv, "base2\\"},
      {"a longer name", "QELT_TBLPATHS=/no/\0\0"sv, "base2\\"},
      {"a name without =", "QELT_TBLPATH\0\0"sv, "base2\\"},
      {"its last letter another", "QELT_TBLPATX=/no/\0\0"sv, "base2\\"},
      {"its first letter another", "XELT_TBLPATH=/no/\0\0"sv, "base2\\"},
      // DEL folds onto '_' when case is folded by clearing bit 5.
      {"DEL where its '_' is", "QELT\x7fTBLPATH=/no/\0\0"sv, "base2\\"},
      {"cut short inside the name", "QELT_TBLPAT"sv, "base2\\"},
      {"cut short right after the name", "QELT_TBLPATH"sv, "base2\\"},
      {"cut short after the =", "QELT_TBLPATH="sv, ""},
      {"cut short inside the value", "A=1\0QELT_TBLPATH=/cut"sv, "/cut"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    // A heap block of exactly that size, so that a read past its end is seen
    // by the sanitizers and valgrind.
    const auto block = std::make_unique<char[]>(row.block.size());
    std::memcpy(block.get(), row.block.data(), row.block.size());
    const std::string_view found = qelt::table_directory_in_block(block.get(), row.block.size());
    EXPECT_EQ(found, row.expected);
    if (row.expected != "base2\\") {
      EXPECT_TRUE(found.data() >= block.get() &&
                  found.data() + found.size() <= block.get() + row.block.size())
          << "the value points into the block";
    }

    // The same block in wide characters, as Windows reads it.
    const auto wide = std::make_unique<wchar_t[]>(row.block.size());
    std::copy(row.block.begin(), row.block.end(), wide.get());
    const std::wstring_view wide_found =
        qelt::value_in_block(wide.get(), row.block.size()).value_or(L"base2\\");
    EXPECT_EQ(std::string(wide_found.begin(), wide_found.end()), row.expected)
        << "in wide characters";
  }
}

} // namespace
