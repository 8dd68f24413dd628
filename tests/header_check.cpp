// SPDX-FileCopyrightText: 2026 The qelt_conf authors
// SPDX-License-Identifier: MIT
// The public header compiles cleanly as C++, with every warning an error, and
// its function-pointer type is the prototype's.
#include <qelt_conf.h>

#include <type_traits>

static_assert(std::is_same_v<decltype(&qelt_GetKeyValue), qelt_GetKeyValue_fn>,
              "hosts that resolve the export call it through this type");
