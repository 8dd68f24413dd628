// SPDX-FileCopyrightText: 2026 The qelt_conf authors
// SPDX-License-Identifier: MIT
// The lookup itself, where the module cannot be made to reach it: an
// environment list that is not there at all, as after clearenv().
#include "conf_v32.hpp"

#include <gtest/gtest.h>

TEST(Lookup, NoEnvironmentListMeansTheDefault) {
  EXPECT_EQ(qelt::table_directory(nullptr), "base2\\");
  const char *const empty[] = {nullptr};
  EXPECT_EQ(qelt::table_directory(empty), "base2\\");
}
