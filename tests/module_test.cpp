// SPDX-FileCopyrightText: 2026 The qelt_conf authors
// SPDX-License-Identifier: MIT
// The module as hosts see it: loaded by the probe host into a fresh process
// whose environment is exactly the list given, in that order and letter case.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qelt_cases.h"
#include "qelt_spawn.h"

namespace {

using Strings = std::vector<std::string>;

// What one "get" answered: the result and every byte of the buffer.
struct Reply {
  long result;
  std::string buffer;
  bool operator==(const Reply &other) const {
    return result == other.result && buffer == other.buffer;
  }
};

void PrintTo(const Reply &reply, std::ostream *out) {
  *out << reply.result << " " << ::testing::PrintToString(reply.buffer);
}

// The probe host fills the buffer with this before each call.
constexpr char kFill = static_cast<char>(QELT_FILL);

Reply answered(const std::string &value, int size) {
  return {static_cast<long>(value.size()), value + std::string(size - value.size(), '\0')};
}
Reply refused(int size) { return {0, std::string(size > 0 ? size : 0, kFill)}; }

// A reply line as the probe host prints it, which is the tool's child's
// format; fill bytes written on either side of the buffer are no reply.
Reply parse_reply(const std::string &line) {
  qelt_reply reply{};
  if (qelt_parse_reply(line.data(), line.size(), &reply) == 0 || reply.damage != 0) {
    return {-1, "(not a reply: " + line + ")"};
  }
  Reply parsed{reply.result,
               std::string(reinterpret_cast<const char *>(reply.bytes), reply.length)};
  qelt_free_reply(&reply);
  return parsed;
}

std::string beside_this_test(const char *name) {
  char path[4096];
  std::string dir(path, qelt_program_path(path, sizeof path));
  return dir.substr(0, dir.find_last_of("/\\") + 1) + name;
}

// Starts `args` with exactly `environment`, and returns what it wrote to
// stdout; its exit status goes to `exit_code`, a signal as 128 + it, a
// deadline passed as -1. A host
// built for another machine runs under its emulator.
std::string spawn(const Strings &args, const Strings &environment, long *exit_code) {
  Strings words{QELT_TEST_EMULATOR};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<const char *> argv;
  for (const auto &word : words) {
    argv.push_back(word.c_str());
  }
  argv.push_back(nullptr);
  std::vector<const char *> envp;
  for (const auto &entry : environment) {
    envp.push_back(entry.c_str());
  }
  envp.push_back(nullptr);
  // A deadline well past any real case, so that a hung host fails its test
  // rather than the whole run.
  qelt_spawn_request request{};
  request.argv = argv.data();
  request.environment = envp.data();
  request.timeout_ms = 120000;
  qelt_child child{};
  EXPECT_EQ(qelt_spawn(&request, &child), 0) << "cannot start " << words[0];
  *exit_code = child.ending == QELT_EXITED      ? static_cast<long>(child.code)
               : child.ending == QELT_SIGNALLED ? 128 + static_cast<long>(child.code)
                                                : -1;
  std::string text =
      child.output != nullptr ? std::string(child.output, child.length) : std::string();
  qelt_free_child(&child);
  return text;
}

// Runs the probe host on the module with exactly `environment`, and returns
// the lines it printed. A host that fails or crashes fails the test.
Strings run_host(const Strings &environment, const Strings &operations,
                 const char *module_name = QELT_CONF_MODULE) {
  // Found once, on first use, rather than before main where a failure could
  // not be reported.
  static const std::string probe_host = beside_this_test(PROBE_HOST);
  Strings args{probe_host, beside_this_test(module_name)};
#if !defined(_WIN32)
  // The environment in its order, again, for the probe host to set before it
  // loads the module: an emulator may hand it over in another (qemu-user
  // reverses it), and the order is what decides which entry is found first.
  args.push_back("environ");
  args.push_back(std::to_string(environment.size()));
  args.insert(args.end(), environment.begin(), environment.end());
#endif
  args.insert(args.end(), operations.begin(), operations.end());
  long exit_code = 0;
  const std::string text = spawn(args, environment, &exit_code);
  EXPECT_EQ(exit_code, 0) << "the probe host failed or crashed";

  Strings lines;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

Reply get_at_load(const Strings &environment, const std::string &key, int size) {
  const Strings lines = run_host(environment, {"get", key, std::to_string(size)});
  return lines.size() == 1 ? parse_reply(lines[0]) : Reply{-1, "(no reply)"};
}

constexpr char kDefault[] = "base2\\";

TEST(Module, TakesTheTableDirectoryFromTheEnvironmentAtLoad) {
  Strings many;
  for (int i = 0; i < 10000; ++i) {
    many.push_back("VARIABLE_" + std::to_string(i) + "=some value " + std::to_string(i));
  }
  Strings many_then_ours = many;
  many_then_ours.push_back("QELT_TBLPATH=/at/the/end/");
  const std::string long_value(5000, 'x');

  // clang-format off
  struct Row {
    const char *what;
    Strings environment;
    std::string value;
  } rows[] = {
      {"absent: the default", {"PATH=/usr/bin", "HOME=/root"}, kDefault},
      {"nothing at all: the default", {}, kDefault},
      {"trailing backslash kept", {"QELT_TBLPATH=D:\\qelt\\tables\\"}, "D:\\qelt\\tables\\"},
      {"no separator added", {"QELT_TBLPATH=/opt/qelt/tables"}, "/opt/qelt/tables"},
      {"nothing trimmed or expanded", {"QELT_TBLPATH= $HOME/~ "}, " $HOME/~ "},
      {"'=' inside the value", {"QELT_TBLPATH=a=b="}, "a=b="},
      {"bytes outside ASCII", {"QELT_TBLPATH=/t\xe4\x62les/\xff\x80"}, "/t\xe4\x62les/\xff\x80"},
      {"several thousand bytes", {"QELT_TBLPATH=" + long_value}, long_value},
      {"name in lower case", {"qelt_tblpath=/lower/"}, "/lower/"},
      {"name in mixed case", {"Qelt_TblPath=/mixed/"}, "/mixed/"},
      {"first of two names that differ by case",
       {"qelt_TBLPATH=/first/", "QELT_TBLPATH=/second/"}, "/first/"},
      {"an entry without '=' defines nothing",
       {"QELT_TBLPATH", "QELT_TBLPATH=/defined/"}, "/defined/"},
      {"near names are other variables",
       {"QELT_TBLPATHS=/a/", "XQELT_TBLPATH=/b/", "QELT_TBLPAT=/c/", "QELT_TBLPATH =/d/",
        "QELT_TBLPATX=/e/", "XELT_TBLPATH=/f/"},
       kDefault},
      {"ten thousand others, ours last", many_then_ours, "/at/the/end/"},
      {"ten thousand others, ours absent", many, kDefault},
  };
  // clang-format on
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(get_at_load(row.environment, "Charsetpath", 8192), answered(row.value, 8192));
  }
}

TEST(Module, AnEmptyValueIsUsedNotTheDefault) {
  EXPECT_EQ(get_at_load({"QELT_TBLPATH="}, "Charsetpath", 8), (Reply{0, std::string(8, '\0')}));
  EXPECT_EQ(get_at_load({"QELT_TBLPATH="}, "Charsetpath", 1), (Reply{0, std::string(1, '\0')}));
  EXPECT_EQ(get_at_load({"QELT_TBLPATH="}, "Charsetpath", 0), refused(0));
  EXPECT_EQ(get_at_load({"QELT_TBLPATH="}, "Charsetpath", -1), refused(-1));
}

// Each call's key and buffer end against an inaccessible page in the probe
// host, so any access past the key's NUL or past `size` bytes crashes it.
TEST(Module, AnswersOnlyTheExactKeyAndOnlyWhatFits) {
  // clang-format off
  struct Row {
    const char *what;
    std::string key;
    int size;
    Reply expected;
  } rows[] = {
      {"the key, room to spare", "Charsetpath", 16, answered(kDefault, 16)},
      {"the key, one byte for the NUL", "Charsetpath", 7, answered(kDefault, 7)},
      {"exact fit: no room for the NUL", "Charsetpath", 6, refused(6)},
      {"one byte short", "Charsetpath", 5, refused(5)},
      {"one byte", "Charsetpath", 1, refused(1)},
      {"no bytes", "Charsetpath", 0, refused(0)},
      {"negative size", "Charsetpath", -1, refused(-1)},
      {"most negative size", "Charsetpath", -2147483647 - 1, refused(0)},
      {"all lower case", "charsetpath", 16, refused(16)},
      {"all capitals", "CHARSETPATH", 16, refused(16)},
      {"first seven letters", "Charset", 16, refused(16)},
      {"one letter short", "Charsetpat", 16, refused(16)},
      {"followed by a blank", "Charsetpath ", 16, refused(16)},
      {"followed by a letter", "Charsetpathx", 16, refused(16)},
      {"empty", "", 16, refused(16)},
  };
  // clang-format on
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(get_at_load({}, row.key, row.size), row.expected);
  }
}

// The contract's cases, as qelt-getkey runs them on a deployed module, run
// here on ours: each row read as the tool reads it, into the same calls, and
// each reply held against the same expected reply.
TEST(Module, KeepsEveryContractCase) {
  for (std::size_t i = 0; i < qelt_case_count; ++i) {
    const qelt_case &c = qelt_cases[i];
    SCOPED_TRACE(c.id);
    Strings environment;
    for (const char *const *entry = c.environment; *entry != nullptr; ++entry) {
      environment.push_back(*entry);
    }
    std::vector<qelt_action> actions(qelt_case_actions(&c, nullptr, 0));
    ASSERT_FALSE(actions.empty()) << "a row whose words do not read";
    ASSERT_EQ(qelt_case_actions(&c, actions.data(), actions.size()), actions.size());
    Strings operations;
    std::vector<Reply> expected;
    for (const qelt_action &action : actions) {
      switch (action.kind) {
      case QELT_GET: {
        operations.insert(operations.end(), {"get", action.key, std::to_string(action.size)});
        qelt_reply want{};
        ASSERT_NE(qelt_expected_reply(&action, 0, &want), 0);
        expected.push_back(
            {want.result, std::string(reinterpret_cast<const char *>(want.bytes), want.length)});
        qelt_free_reply(&want);
        break;
      }
      case QELT_SET:
        operations.insert(operations.end(), {"set", action.key, action.value});
        break;
      case QELT_RELOAD:
        operations.emplace_back("reload");
        break;
      case QELT_WAIT:
        operations.insert(operations.end(), {"wait", std::to_string(action.size)});
        break;
      }
    }
    std::vector<Reply> got;
    for (const std::string &line : run_host(environment, operations)) {
      if (line != "reloaded" && line != "waited") {
        got.push_back(parse_reply(line));
      }
    }
    EXPECT_EQ(got, expected);
  }
}

// On Windows the spawner quotes each argument into one command line, which
// the child's C runtime splits again: every byte must come through, blanks,
// tabs, quotes and the backslashes before them included.
TEST(Module, ArgumentsReachTheHostExactly) {
  const Strings words = {"plain",           "two words",   "tab\there",  "",
                         "quote\"inside",   "back\\slash", "trailing\\", "two\\\\",
                         "before\\\"quote", "\\\\\"",      "\t"};
  Strings operations;
  Strings expected;
  for (const std::string &word : words) {
    operations.insert(operations.end(), {"echo", word});
    std::string hex;
    for (unsigned char c : word) {
      static constexpr char digits[] = "0123456789abcdef";
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
    expected.push_back(hex);
  }
  EXPECT_EQ(run_host({}, operations), expected);
}

TEST(Module, KeepsItsCopyUntilUnloadedAndTakesAFreshOneOnReload) {
  // clang-format off
  struct Row {
    const char *what;
    Strings environment;
    Strings change;
    std::string before_reload;
    std::string after_reload;
  } rows[] = {
      {"changed", {"QELT_TBLPATH=/at/load/"}, {"set", "QELT_TBLPATH", "/later/"},
       "/at/load/", "/later/"},
      {"changed through putenv", {"QELT_TBLPATH=/at/load/"}, {"putenv", "QELT_TBLPATH=/later/"},
       "/at/load/", "/later/"},
      {"set after load", {}, {"set", "QELT_TBLPATH", "/later/"}, kDefault, "/later/"},
      {"removed after load", {"QELT_TBLPATH=/at/load/"}, {"unset", "QELT_TBLPATH"},
       "/at/load/", kDefault},
  };
  // clang-format on
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Strings operations = row.change;
    operations.insert(operations.end(),
                      {"get", "Charsetpath", "32", "reload", "get", "Charsetpath", "32"});
    const Strings lines = run_host(row.environment, operations);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(parse_reply(lines[0]), answered(row.before_reload, 32));
    EXPECT_EQ(lines[1], "reloaded");
    EXPECT_EQ(parse_reply(lines[2]), answered(row.after_reload, 32));
  }
}

TEST(Module, ManyThreadsGetTheSameAnswers) {
  const Strings lines =
      run_host({"QELT_TBLPATH=/shared/tables/"}, {"threads", "16", "20000", "Charsetpath", "64",
                                                  "threads", "16", "20000", "Charsetpath", "8"});
  EXPECT_EQ(lines, (Strings{"0", "0"}));
}

// When the allocator fails, loading still succeeds, every call answers 0 and
// nothing leaks; an allocator may also answer a zero-byte request with NULL,
// which must not cost an empty value. Linux swaps the allocator by preloading
// it; Windows loads a test-only copy of the DLL with the failing one linked in.
TEST(Module, LoadsAndAnswersWhateverTheAllocatorDoes) {
  const std::string value(FAILING_MALLOC_SIZE, 'v');
  const int size = FAILING_MALLOC_SIZE + 2;
  // clang-format off
  struct Row {
    const char *what;
    Strings environment;
    const char *module;
    Reply expected;
  } rows[] = {
#if defined(_WIN32)
      {"the copy refused", {"QELT_TBLPATH=" + value}, FAILING_MALLOC, refused(size)},
#else
      {"the copy refused", {"LD_PRELOAD=" FAILING_MALLOC, "QELT_TBLPATH=" + value},
       QELT_CONF_MODULE, refused(size)},
      {"NULL for 0 bytes, an empty value", {"LD_PRELOAD=" NULL_FOR_ZERO_MALLOC, "QELT_TBLPATH="},
       QELT_CONF_MODULE, answered("", size)},
#endif
      {"the allocator as it is", {"QELT_TBLPATH=" + value}, QELT_CONF_MODULE,
       answered(value, size)},
      // The default needs no copy: an environment whose block is as large as
      // the sizes refused must not cost it.
      {"the default, with the allocator failing",
#if defined(_WIN32)
       {"BIG=" + std::string(FAILING_MALLOC_SIZE + 2, 'v')}, FAILING_MALLOC,
#else
       {"LD_PRELOAD=" FAILING_MALLOC, "BIG=" + std::string(FAILING_MALLOC_SIZE + 2, 'v')},
       QELT_CONF_MODULE,
#endif
       answered(kDefault, size)},
      // Nor one that refuses the default's own size, 7 bytes with its NUL.
      {"the default, with 7-byte requests refused",
#if defined(_WIN32)
       {}, SEVEN_BYTE_MALLOC,
#else
       {"LD_PRELOAD=" SEVEN_BYTE_MALLOC}, QELT_CONF_MODULE,
#endif
       answered(kDefault, size)},
  };
  // clang-format on
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    const Strings lines = run_host(
        row.environment, {"get", "Charsetpath", std::to_string(size), "cycles", "100"}, row.module);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(parse_reply(lines[0]), row.expected);
    EXPECT_LT(std::stoll(lines[1]), FAILING_MALLOC_SIZE) << "bytes the heap grew by";
  }
}

// A call made after the module's teardown finds the copy gone: it answers 0
// and leaves the buffer alone. On Linux it comes from a handler that the host
// registered with atexit before it loaded the module, which runs after the
// module's destructors; on Windows such a handler runs before the module is
// torn down, and gets the value, so there it comes from a DLL loaded before
// the module, whose DLL_PROCESS_DETACH comes after the module's.
TEST(Module, AnswersNothingOnceTornDown) {
  // clang-format off
  struct Row {
    const char *what;
    const char *late;
    Reply expected;
  } rows[] = {
#if defined(_WIN32)
      {"an atexit handler, before teardown", "at-exit", answered("/at/load/", 16)},
      {"a DLL detached after the module", "late-call", refused(16)},
#else
      {"an atexit handler, after the destructors", "at-exit", refused(16)},
#endif
  };
  // clang-format on
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    const Strings lines =
        run_host({"QELT_TBLPATH=/at/load/"},
                 {row.late, "Charsetpath", "16", "load", "get", "Charsetpath", "16"});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(parse_reply(lines[0]), answered("/at/load/", 16));
    EXPECT_EQ(parse_reply(lines[1]), row.expected);
  }
}

#if defined(_WIN32)
// Without an environment block from the system, loading succeeds and every
// call answers 0: the module cannot tell what the variable holds.
TEST(Module, LoadsWithoutAnEnvironmentBlock) {
  const Strings lines =
      run_host({"QELT_TBLPATH=/v/"}, {"get", "Charsetpath", "16"}, NULL_ENVIRONMENT);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(parse_reply(lines[0]), refused(16));
}
#endif

// A host may putenv a buffer of its own and change it afterwards: the module
// keeps what the environment said when it was loaded.
TEST(Module, KeepsItsOwnCopyOfTheHostsBuffer) {
  const Strings lines =
      run_host({}, {"own-putenv", "QELT_TBLPATH=/at/load/", "load", "own-overwrite",
                    "QELT_TBLPATH=/overwritten/", "get", "Charsetpath", "32"});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(parse_reply(lines[0]), answered("/at/load/", 32));
}

// Loading and unloading a thousand times leaves no copy behind.
TEST(Module, LeavesNothingBehindAcrossLoads) {
  const std::string value(4000, 'v');
  const Strings lines = run_host({"QELT_TBLPATH=" + value}, {"cycles", "1000"});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_LT(std::stoll(lines[0]), 100 * 4000) << "bytes the heap grew by";
}

} // namespace
