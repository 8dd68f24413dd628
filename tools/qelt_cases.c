/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
#include "qelt_cases.h"

#include <qelt_conf.h>

/* clang-format off */
#define GET(size, expect) {{"get", QELT_KEY_CHARSETPATH, size}, expect}
#define GET_KEY(key, size) {{"get", key, size}, QELT_REFUSED}
#define SWEEP(to, expect) {{"sweep", QELT_KEY_CHARSETPATH, "1", to}, expect}
#define SET(name, value) {{"set", name, value}, QELT_REFUSED}
#define RELOAD {{"reload"}, QELT_REFUSED}

const struct qelt_case qelt_cases[] = {
    {"default", "the default, the variable absent", {0}, {GET("16", "base2\\")}, 0},
    {"value", "a value", {"QELT_TBLPATH=C:\\qelt\\tables\\"}, {GET("260", "C:\\qelt\\tables\\")}, 0},
    {"empty_value", "an empty value: all bytes NUL", {"QELT_TBLPATH="}, {GET("8", "")}, 0},
    {"size_minus_one", "a value of size - 1 bytes", {"QELT_TBLPATH=/tables/"},
     {GET("9", "/tables/")}, 0},
    {"exact_fit", "the exact fit is refused", {"QELT_TBLPATH=/tables/"}, {GET("8", QELT_REFUSED)}, 0},
    {"too_long", "a longer value is refused", {"QELT_TBLPATH=/tables/"}, {GET("5", QELT_REFUSED)}, 0},
    {"size_zero", "size 0 is refused", {0}, {GET("0", QELT_REFUSED)}, 0},
    {"size_negative", "size -1 is refused", {0}, {GET("-1", QELT_REFUSED)}, 0},
    {"key_case", "the key in another letter case", {0}, {GET_KEY("charsetpath", "16")}, 0},
    {"key_trailing_space", "the key with a trailing space", {0}, {GET_KEY("Charsetpath ", "16")}, 0},
    {"key_prefix", "a prefix of the key", {0}, {GET_KEY("Charset", "16")}, 0},
    {"key_empty", "the empty key", {0}, {GET_KEY("", "16")}, 0},
    {"name_lower_case", "the variable's name in lower case", {"qelt_tblpath=/lower/"},
     {GET("16", "/lower/")}, 0},
    {"name_mixed_case", "the variable's name in mixed case", {"Qelt_TblPath=/mixed/"},
     {GET("16", "/mixed/")}, 0},
    {"first_match", "the first of two matching entries",
     {"qelt_TBLPATH=/first/", "QELT_TBLPATH=/second/"}, {GET("16", "/first/")}, 0},
    {"near_names", "near names are other variables",
     {"QELT_TBLPATHS=/a/", "QELT_TBLPAT=/b/", "QELT_TBLPATX=/c/", "XELT_TBLPATH=/d/"},
     {GET("16", "base2\\")}, 0},
    {"snapshot", "a change after load changes nothing", {"QELT_TBLPATH=/at/load/"},
     {GET("32", "/at/load/"), SET("QELT_TBLPATH", "/later/"), GET("32", "/at/load/")}, 0},
    {"fresh_load", "a fresh load sees the new value", {"QELT_TBLPATH=/at/load/"},
     {SET("QELT_TBLPATH", "/later/"), RELOAD, GET("32", "/later/")}, 0},
    {"sweep_default", "every size from 1 to 300, the default", {0}, {SWEEP("300", "base2\\")}, 1},
    {"sweep_value", "every size from 1 to 300, a value", {"QELT_TBLPATH=/opt/qelt/tables/"},
     {SWEEP("300", "/opt/qelt/tables/")}, 1},
    {"sweep_outside_ascii", "a value with bytes outside ASCII",
     {"QELT_TBLPATH=/t\xe4" "bles/\xe9t\xe9/\xff"},
     {SWEEP("20", "/t\xe4" "bles/\xe9t\xe9/\xff")}, 1},
};
/* clang-format on */

const size_t qelt_case_count = sizeof qelt_cases / sizeof qelt_cases[0];
