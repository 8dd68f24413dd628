// SPDX-FileCopyrightText: 2026 The qelt_conf authors
// SPDX-License-Identifier: MIT
// The public header compiles cleanly as C++, with every warning an error, its
// function-pointer type is the prototype's, and its version is the project's.
#include <qelt_conf.h>

#include <string_view>
#include <type_traits>

static_assert(std::is_same_v<decltype(&qelt_GetKeyValue), qelt_GetKeyValue_fn>,
              "hosts that resolve the export call it through this type");

// The build passes the project's version in; a release that bumps one and not
// the other does not compile.
static_assert(QELT_CONF_VERSION_MAJOR == PROJECT_VERSION_MAJOR &&
                  QELT_CONF_VERSION_MINOR == PROJECT_VERSION_MINOR &&
                  QELT_CONF_VERSION_PATCH == PROJECT_VERSION_PATCH,
              "the header's version numbers are the project's");
static_assert(std::string_view(QELT_CONF_VERSION) == PROJECT_VERSION,
              "the header's version string is the project's");
