// SPDX-FileCopyrightText: 2026 The qelt_conf authors
// SPDX-License-Identifier: MIT
// The call against its floor, in paired rounds: each round times the module's
// export and a floor compiled into this program for the same number of calls,
// one after the other (their order alternating from round to round), and the
// result is the median of the per-round ratios. Pairing cancels what the
// machine does over the run, which best-of-N and separate medians do not.
//
// The floors do the least work an answer needs, calling the C library as the
// module does (qelt::clib): compare the key, copy the value, fill the rest of the buffer
// with NUL. For the default the value is a compile-time constant, to the
// floor as to the module; for a value from the environment it is known only
// at run time. Runs on Linux and, under wine, on Windows.
//
//   qelt_paired [ROUNDS [CALLS]]     (default 301 rounds of 20000 calls)
#include "c_library.hpp"
#include "qelt_spawn.h"

#include <qelt_conf.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

namespace {

constexpr char kKey[] = "Charsetpath";
constexpr char kValue[] = "/opt/qelt/tbl/";
constexpr int kSizes[] = {16, 260};

[[gnu::always_inline]] inline qelt_int32_t least_work(const char *key, std::string_view value,
                                                      char *buffer, qelt_int32_t size) {
  const std::size_t n = value.size();
  if (qelt::clib::strcmp(key, kKey) != 0 || size <= 0 || n >= static_cast<std::size_t>(size)) {
    return 0;
  }
  qelt::clib::memcpy(buffer, value.data(), n);
  qelt::clib::memset(buffer + n, 0, static_cast<std::size_t>(size) - n);
  return static_cast<qelt_int32_t>(n);
}

// Learnt at run time, as a value from the environment is.
std::string_view runtime_value;

[[gnu::noinline]] qelt_int32_t QELT_CALL value_floor(const char *key, char *buffer,
                                                     qelt_int32_t size) {
  return least_work(key, runtime_value, buffer, size);
}

[[gnu::noinline]] qelt_int32_t QELT_CALL constant_floor(const char *key, char *buffer,
                                                        qelt_int32_t size) {
  return least_work(key, "base2\\", buffer, size);
}

[[noreturn]] void fail(const std::string &why) {
  (void)std::fprintf(stderr, "qelt_paired: %s\n", why.c_str());
  std::exit(1);
}

std::string beside_this_program(const char *name) {
  char path[4096];
  std::string self(path, qelt_program_path(path, sizeof path));
  return self.substr(0, self.find_last_of("/\\") + 1) + name;
}

// The module, loaded with QELT_TBLPATH set to `value` or, for null, absent:
// it takes its copy of the environment as it loads.
class Module {
public:
  explicit Module(const char *value) {
    const std::string path = beside_this_program(QELT_CONF_MODULE);
#if defined(_WIN32)
    SetEnvironmentVariableA("QELT_TBLPATH", value);
    handle_ = LoadLibraryA(path.c_str());
    if (handle_ == nullptr) {
      fail("cannot load " + path);
    }
    fn_ = reinterpret_cast<qelt_GetKeyValue_fn>(
        reinterpret_cast<void (*)()>(GetProcAddress(handle_, "qelt_GetKeyValue")));
#else
    if (value != nullptr) {
      setenv("QELT_TBLPATH", value, 1);
    } else {
      unsetenv("QELT_TBLPATH");
    }
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      fail(std::string("cannot load the module: ") + dlerror());
    }
    *reinterpret_cast<void **>(&fn_) = dlsym(handle_, "qelt_GetKeyValue");
#endif
    if (fn_ == nullptr) {
      fail("the module has no qelt_GetKeyValue");
    }
  }
  ~Module() {
#if defined(_WIN32)
    FreeLibrary(handle_);
#else
    dlclose(handle_);
#endif
  }
  Module(const Module &) = delete;
  Module &operator=(const Module &) = delete;
  qelt_GetKeyValue_fn fn() const { return fn_; }

private:
#if defined(_WIN32)
  HMODULE handle_;
#else
  void *handle_;
#endif
  qelt_GetKeyValue_fn fn_ = nullptr;
};

alignas(64) char buffer[4096];

// Seconds since some fixed point. On Windows the performance counter: MinGW's
// steady_clock moves in whole microseconds under wine, 0.6% of a round, and
// the counter in tenths of one.
double now() {
#if defined(_WIN32)
  static const double tick = [] {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return 1.0 / static_cast<double>(frequency.QuadPart);
  }();
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  return static_cast<double>(count.QuadPart) * tick;
#else
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
#endif
}

// Seconds for `calls` calls; the compiler may neither hoist nor drop them.
double time_calls(qelt_GetKeyValue_fn fn, qelt_int32_t size, int calls) {
  const char *key = kKey;
  __asm__ volatile("" : "+r"(fn), "+r"(key));
  const double start = now();
  for (int i = 0; i < calls; ++i) {
    qelt_int32_t result = fn(key, buffer, size);
    __asm__ volatile("" : "+r"(result) : : "memory");
  }
  return now() - start;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Same answer, byte for byte, from both, or no timing counts.
void same_answers(qelt_GetKeyValue_fn module, qelt_GetKeyValue_fn floor, qelt_int32_t size,
                  const char *what) {
  std::string a(static_cast<std::size_t>(size), '\xEE');
  std::string b = a;
  const qelt_int32_t from_module = module(kKey, a.data(), size);
  const qelt_int32_t from_floor = floor(kKey, b.data(), size);
  if (from_module != from_floor || a != b || from_module <= 0) {
    fail(std::string("the module and its floor answer differently: ") + what);
  }
}

bool measure(const char *what, qelt_GetKeyValue_fn module, qelt_GetKeyValue_fn floor, int rounds,
             int calls) {
  bool met = true;
  for (int size : kSizes) {
    same_answers(module, floor, size, what);
    std::vector<double> ratios;
    std::vector<double> module_ns;
    std::vector<double> floor_ns;
    for (int round = 0; round < rounds; ++round) {
      double m;
      double f;
      if (round % 2 == 0) {
        m = time_calls(module, size, calls);
        f = time_calls(floor, size, calls);
      } else {
        f = time_calls(floor, size, calls);
        m = time_calls(module, size, calls);
      }
      ratios.push_back(m / f);
      module_ns.push_back(m / calls * 1e9);
      floor_ns.push_back(f / calls * 1e9);
    }
    const double ratio = median(ratios);
    met = met && ratio <= 1.05;
    std::printf("%-22s %5d %10.2f %9.2f %8.3f\n", what, size, median(module_ns), median(floor_ns),
                ratio);
  }
  return met;
}

int parse(const char *text) {
  char *end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || value < 1 || value > 100000000) {
    fail(std::string("not a count: ") + text);
  }
  return static_cast<int>(value);
}

} // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? parse(argv[1]) : 301;
  const int calls = argc > 2 ? parse(argv[2]) : 20000;
  runtime_value = kValue;
  __asm__ volatile("" : : "r"(&runtime_value) : "memory"); // opaque from here on

  std::printf("%d paired rounds of %d calls; medians, ns per call\n", rounds, calls);
  std::printf("%-22s %5s %10s %9s %8s\n", "case", "size", "module", "floor", "ratio");
  bool met = true;
  {
    const Module module(nullptr);
    met = measure("default", module.fn(), constant_floor, rounds, calls) && met;
  }
  {
    const Module module(kValue);
    met = measure("from the environment", module.fn(), value_floor, rounds, calls) && met;
  }
  std::printf("module within 1.05 x its floor everywhere: %s\n", met ? "met" : "MISSED");
  return 0;
}
