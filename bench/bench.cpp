// SPDX-FileCopyrightText: 2026 The qelt_conf authors
// SPDX-License-Identifier: MIT
// What one qelt_GetKeyValue call costs a host, next to references measured
// in the same run:
//   floor    the least work any answer needs: compare the key, copy the value,
//            fill the rest of the buffer with NUL;
//   constant the same for the default, which is known at compile time: the
//            floor for a module loaded without QELT_TBLPATH;
//   search   a lookup that searches the environment on every call, as a
//            library does that reads the environment per call.
// The module is loaded afresh for each environment size, so that its snapshot
// is taken with that environment. The ratios are printed after the times.
#include "conf_v32.hpp"

#include <qelt_conf.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <sched.h>
#include <unistd.h>

namespace {

// Short enough to fit the smallest buffer, as the default does.
constexpr char kValue[] = "/opt/qelt/tbl/";
const int kSizes[] = {16, 260, 4096};
const int kEnvironmentSizes[] = {0, 1000, 10000};
constexpr int kThreadSweepSize = 260;

// `count` other variables, then ours unless the default is measured: the
// search reference's worst case.
class Environment {
public:
  void install(int count, bool ours) {
    entries_.clear();
    for (int i = 0; i < count; ++i) {
      entries_.push_back("QELT_BENCH_" + std::to_string(i) + "=/some/other/value");
    }
    if (ours) {
      entries_.push_back(std::string("QELT_TBLPATH=") + kValue);
    }
    list_.clear();
    for (auto &entry : entries_) {
      list_.push_back(entry.data());
    }
    list_.push_back(nullptr);
    environ = list_.data();
  }

private:
  std::vector<std::string> entries_;
  std::vector<char *> list_;
};

Environment environment;
void *module = nullptr;
long loaded_with = -1;

qelt_GetKeyValue_fn library = nullptr;

// The least work for `value`: what every answer does, and no more.
[[gnu::always_inline]] inline std::int32_t least_work(const char *key, std::string_view value,
                                                      char *buffer, std::int32_t size) {
  const std::size_t n = value.size();
  if (std::strcmp(key, "Charsetpath") != 0 || size <= 0 || n >= static_cast<std::size_t>(size)) {
    return 0;
  }
  std::memcpy(buffer, value.data(), n);
  std::memset(buffer + n, 0, static_cast<std::size_t>(size) - n);
  return static_cast<std::int32_t>(n);
}

// A value from the environment is learnt at run time, so this floor's is too:
// with a compile-time constant the compiler would inline a copy that no
// library can make for such a value.
std::string_view floor_value;

[[gnu::noinline]] std::int32_t floor_call(const char *key, char *buffer, std::int32_t size) {
  return least_work(key, floor_value, buffer, size);
}
qelt_GetKeyValue_fn floor_fn = floor_call;

// The default is known at compile time, to the library as to this floor.
[[gnu::noinline]] std::int32_t constant_call(const char *key, char *buffer, std::int32_t size) {
  return least_work(key, "base2\\", buffer, size);
}
qelt_GetKeyValue_fn constant_fn = constant_call;

std::int32_t search_call(const char *key, char *buffer, std::int32_t size) {
  return qelt::get_key_value(key, qelt::table_directory(environ), buffer, size);
}
qelt_GetKeyValue_fn search_fn = search_call;

// Loads the module afresh with `count` other variables in the environment,
// and ours unless the third argument is 0.
void load_with(const benchmark::State &state) {
  const long count = state.range(1);
  const bool ours = state.range(2) != 0;
  const long key = 2 * count + (ours ? 1 : 0);
  if (loaded_with == key) {
    return;
  }
  if (module != nullptr) {
    dlclose(module);
  }
  environment.install(static_cast<int>(count), ours);
  module = dlopen(QELT_CONF_MODULE, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    (void)std::fprintf(stderr, "cannot load the module: %s\n", dlerror());
    std::exit(1);
  }
  *reinterpret_cast<void **>(&library) = dlsym(module, "qelt_GetKeyValue");
  loaded_with = key;
}

// One buffer per thread, the same for every candidate: where a 4 KiB fill
// lands relative to a page changes its cost more than the candidates differ.
alignas(64) thread_local char buffer[4096];

void calls(benchmark::State &state, const qelt_GetKeyValue_fn *which) {
  const auto size = static_cast<std::int32_t>(state.range(0));
  qelt_GetKeyValue_fn fn = *which;
  const char *key = "Charsetpath";
  benchmark::DoNotOptimize(fn);
  benchmark::DoNotOptimize(key);
  while (state.KeepRunning()) {
    benchmark::DoNotOptimize(fn(key, buffer, size));
    benchmark::ClobberMemory();
  }
}

double fastest(const std::vector<double> &times) {
  return *std::min_element(times.begin(), times.end());
}

struct Candidate {
  const char *name;
  const qelt_GetKeyValue_fn *fn;
};
constexpr Candidate kCandidates[] = {
    {"floor", &floor_fn}, {"library", &library}, {"search", &search_fn}};
// Loaded without QELT_TBLPATH, against the compile-time floor.
constexpr Candidate kDefaultCandidates[] = {{"constant", &constant_fn},
                                            {"library-default", &library}};
constexpr int kDefaultSizes[] = {16, 260};

// 1 up to the cores this process may run on, in powers of two: under
// `taskset` more threads than its cores would measure their sharing of them.
std::vector<int> thread_counts() {
  cpu_set_t allowed;
  const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                        ? std::max(1, CPU_COUNT(&allowed))
                        : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<int> counts;
  for (int n = 1; n < cores; n *= 2) {
    counts.push_back(n);
  }
  counts.push_back(cores);
  return counts;
}

// Keeps the fastest of each benchmark's repetitions (the one least disturbed
// by the rest of the machine) and their median (which no single run, slow or
// lucky, can move), by candidate, size, environment size and threads, while
// printing as usual. CPU time is the per-call cost on each thread; real time,
// on several threads, is wall time over all their calls.
class Recorder : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      if (run.aggregate_name == "min" || run.aggregate_name == "median") {
        times_[key(run.aggregate_name, run.run_name.function_name, run.run_name.args,
                   run.threads)] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The fastest repetition.
  double time(const char *name, int size, int environment_size, long threads,
              bool ours = true) const {
    return find("min", name, size, environment_size, threads, ours);
  }
  double median(const char *name, int size, int environment_size, long threads) const {
    return find("median", name, size, environment_size, threads, true);
  }

private:
  static std::string key(const std::string &aggregate, const std::string &name,
                         const std::string &args, long threads) {
    return aggregate + "/" + name + "/" + args + "/" + std::to_string(threads);
  }
  double find(const char *aggregate, const char *name, int size, int environment_size, long threads,
              bool ours) const {
    const auto found = times_.find(key(
        aggregate, name,
        std::to_string(size) + "/" + std::to_string(environment_size) + "/" + (ours ? "1" : "0"),
        threads));
    return found == times_.end() ? 0 : found->second;
  }
  std::map<std::string, double> times_;
};

const char *verdict(bool met) { return met ? "met" : "MISSED"; }

// Whether a call costs each thread more when others call too, judged on the
// library's own time per call on each thread against its time on one, on
// medians of the repetitions, so that no single run, slow or lucky, moves the
// verdict. A slowdown past 10% is a miss only when the evidence holds it:
// even the fastest N-thread run is past it, and the floor, the machine's own
// slowdown (a busy machine slows every thread), slowed by 10% less. Anything
// else cannot be told from a busy machine. What threads sharing something
// would cost (a written cache line, a lock) slows every run, the fastest
// too, and not the floor's.
void print_threads(const Recorder &r) {
  std::printf("\nThreads, size %d: time per call on each thread (ns), medians of the runs,\n"
              "and N threads over one (the library's fastest run over its one-thread median):\n",
              kThreadSweepSize);
  std::printf("%7s %8s %8s %8s %13s %9s %11s\n", "env", "threads", "library", "floor",
              "library N/1", "fastest", "floor N/1");
  enum class Verdict { met, cannot_tell, missed };
  Verdict all = Verdict::met;
  for (int env : kEnvironmentSizes) {
    const double library_one = r.median("library", kThreadSweepSize, env, 1);
    const double floor_one = r.median("floor", kThreadSweepSize, env, 1);
    for (int threads : thread_counts()) {
      const double library = r.median("library", kThreadSweepSize, env, threads);
      const double floor = r.median("floor", kThreadSweepSize, env, threads);
      const double library_slowdown = library / library_one;
      const double fastest_slowdown =
          r.time("library", kThreadSweepSize, env, threads) / library_one;
      const double floor_slowdown = floor / floor_one;
      Verdict verdict = Verdict::met;
      const char *why = "";
      if (library_slowdown > 1.10) {
        verdict = Verdict::cannot_tell;
        if (fastest_slowdown <= 1.10) {
          why = "  (cannot tell: its runs spread across 10%)";
        } else if (library_slowdown <= 1.10 * floor_slowdown) {
          why = "  (cannot tell: the floor slowed as much)";
        } else {
          verdict = Verdict::missed;
        }
      }
      all = std::max(all, verdict);
      std::printf("%7d %8d %8.2f %8.2f %13.3f %9.3f %11.3f%s\n", env, threads, library, floor,
                  library_slowdown, fastest_slowdown, floor_slowdown, why);
    }
  }
  std::printf("library within 10%% of its one-thread time: %s\n",
              all == Verdict::met ? "met"
              : all == Verdict::cannot_tell
                  ? "cannot tell, the machine moved the runs by as much (run it on a quieter one)"
                  : "MISSED");
}

void print_ratios(const Recorder &r) {
  std::printf("\nOne thread, per call (ns):\n");
  std::printf("%6s %7s %8s %8s %9s %13s %12s\n", "size", "env", "floor", "library", "search",
              "library/floor", "search/floor");
  bool within_floor = true;
  for (int size : kSizes) {
    for (int env : kEnvironmentSizes) {
      const double floor = r.time("floor", size, env, 1);
      const double library = r.time("library", size, env, 1);
      const double search = r.time("search", size, env, 1);
      within_floor = within_floor && library <= 1.05 * floor;
      std::printf("%6d %7d %8.2f %8.2f %9.2f %13.3f %12.1f\n", size, env, floor, library, search,
                  library / floor, search / floor);
    }
  }
  std::printf("library within 1.05 x floor everywhere: %s\n", verdict(within_floor));

  std::printf("\nThe default (no QELT_TBLPATH), one thread, per call (ns):\n");
  std::printf("%6s %9s %8s %16s\n", "size", "constant", "library", "library/constant");
  bool within_constant = true;
  for (int size : kDefaultSizes) {
    const double constant = r.time("constant", size, 0, 1, false);
    const double library = r.time("library-default", size, 0, 1, false);
    within_constant = within_constant && library <= 1.05 * constant;
    std::printf("%6d %9.2f %8.2f %16.3f\n", size, constant, library, library / constant);
  }
  std::printf("library within 1.05 x constant: %s\n", verdict(within_constant));

  std::printf("\nEnvironment size, library at 10000 variables / at none:\n");
  bool flat = true;
  for (int size : kSizes) {
    const double ratio = r.time("library", size, 10000, 1) / r.time("library", size, 0, 1);
    flat = flat && ratio <= 1.05;
    std::printf("  size %4d: %.3f\n", size, ratio);
  }
  std::printf("within 5%%: %s\n", verdict(flat));

  print_threads(r);
}

} // namespace

int main(int argc, char **argv) {
  floor_value = kValue;
  benchmark::DoNotOptimize(floor_value); // opaque from here on, as any answer's value is
  // Each configuration runs 10 times, and the runs of all of them are taken
  // in a random order (options given on the command line still win): a slow
  // spell of the machine then falls on a few runs of many configurations,
  // not on every run of one. The module is loaded again whenever the
  // environment size changes between runs.
  for (int size : kDefaultSizes) {
    for (const Candidate &candidate : kDefaultCandidates) {
      benchmark::RegisterBenchmark(candidate.name, calls, candidate.fn)
          ->Args({size, 0, 0})
          ->Setup(load_with)
          ->Repetitions(10)
          ->ComputeStatistics("min", fastest)
          ->ReportAggregatesOnly(true);
    }
  }
  for (int env : kEnvironmentSizes) {
    for (int size : kSizes) {
      for (const Candidate &candidate : kCandidates) {
        auto *b = benchmark::RegisterBenchmark(candidate.name, calls, candidate.fn)
                      ->Args({size, env, 1})
                      ->Setup(load_with)
                      ->Repetitions(10)
                      ->ComputeStatistics("min", fastest)
                      ->ReportAggregatesOnly(true);
        if (size == kThreadSweepSize) {
          for (int threads : thread_counts()) {
            b->Threads(threads);
          }
        }
      }
    }
  }
  std::vector<char *> arguments(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  arguments.insert(arguments.begin() + 1, interleave);
  int count = static_cast<int>(arguments.size());
  arguments.push_back(nullptr);
  benchmark::Initialize(&count, arguments.data());
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  print_ratios(recorder);
  benchmark::Shutdown();
  return 0;
}
