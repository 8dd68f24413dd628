// SPDX-FileCopyrightText: 2026 The qelt_conf authors
// SPDX-License-Identifier: MIT
// A host for the tests. It loads the module by name, as hosts do, and runs the
// operations on its command line in order, printing one line for each. The
// module is loaded by the operation "load", or, without one, before the first:
//
//   load                    loads the module; what comes before runs first.
//   get KEY SIZE            one call, the key in a read-only page and a
//                           SIZE-byte buffer between fill bytes and pages that
//                           cannot be touched, as the tool's child makes it.
//                           Prints the reply as the child does (qelt_cases.h).
//   set NAME VALUE          sets a variable in the operating system's
//                           environment (setenv, SetEnvironmentVariableA).
//   putenv NAME=VALUE       sets one through the C runtime's putenv.
//   unset NAME              removes one from the operating system's.
//   wait MS                 keeps the module loaded MS milliseconds longer.
//                           Prints "waited".
//   reload                  unloads the module, checks that it is gone from the
//                           process and loads it again. Prints "reloaded".
//   threads N CALLS KEY SIZE
//                           N threads make CALLS calls each, side by side.
//                           Prints how many answers differed from a lone call's.
//   own-putenv NAME=VALUE   puts a buffer of the host's own into the C
//                           runtime's environment, as putenv lets a host do.
//   own-overwrite TEXT      writes TEXT over that buffer, in place.
//   at-exit KEY SIZE        registers with atexit a "get" to be made as the
//                           process exits; registered before "load", it runs
//                           after the module's destructors on Linux. The module
//                           is then never unloaded.
//   late-call KEY SIZE      Windows: has a DLL loaded before the module make a
//                           "get" from its DLL_PROCESS_DETACH as the process
//                           exits, after the module's own. The module is then
//                           never unloaded.
//   cycles N                unloads and loads the module N times and prints by
//                           how many bytes the heaps in use grew: the C
//                           runtime's, and on Windows the process heap too.
//   echo WORD               prints WORD's bytes in hex, as it arrived: what
//                           the spawner's quoting on Windows must keep.
//
// On Linux the operations may be preceded by "environ N ENTRY...": the host
// then makes its environment exactly those N entries, in that order, before
// anything else, whatever order it was started with.
//
// It exits 1 with a message on stderr when the module cannot be loaded or an
// operation is malformed.
#include "qelt_cases.h"
#include "qelt_child_io.h"

#include <qelt_conf.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif
#include <malloc.h>

namespace {

constexpr char kFill = static_cast<char>(QELT_FILL);

[[noreturn]] void fail(const std::string &why) {
  (void)std::fprintf(stderr, "probe_host: %s\n", why.c_str());
  std::exit(1);
}

// The module, loaded the way this platform's hosts load it.
class Module {
public:
  explicit Module(const char *path) : path_(path) { load(); }
  ~Module() { unload(); }
  Module(const Module &) = delete;
  Module &operator=(const Module &) = delete;

  qelt_GetKeyValue_fn get_key_value() const { return fn_; }

  void reload() {
    unload();
    // A module that stays mapped keeps its old copy of the environment.
    if (still_loaded()) {
      fail("the module is still loaded after it was unloaded");
    }
    load();
  }

private:
  void load() {
    open();
    if (fn_ == nullptr) {
      fail("the module has no qelt_GetKeyValue");
    }
  }

#if defined(_WIN32)
  void open() {
    handle_ = LoadLibraryA(path_);
    if (handle_ == nullptr) {
      fail("cannot load the module, error " + std::to_string(GetLastError()));
    }
    fn_ = reinterpret_cast<qelt_GetKeyValue_fn>(
        reinterpret_cast<void (*)()>(GetProcAddress(handle_, "qelt_GetKeyValue")));
  }
  void unload() { FreeLibrary(handle_); }
  bool still_loaded() const { return GetModuleHandleA(path_) != nullptr; }
  HMODULE handle_ = nullptr;
#else
  void open() {
    handle_ = dlopen(path_, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      fail(std::string("cannot load the module: ") + dlerror());
    }
    *reinterpret_cast<void **>(&fn_) = dlsym(handle_, "qelt_GetKeyValue");
  }
  void unload() { dlclose(handle_); }
  bool still_loaded() const { return dlopen(path_, RTLD_NOW | RTLD_NOLOAD) != nullptr; }
  void *handle_ = nullptr;
#endif

  const char *path_;
  qelt_GetKeyValue_fn fn_ = nullptr;
};

// Changes the operating system's environment: the only one on Linux, the
// block beneath the C runtime's copy on Windows. A null value removes it.
void set_variable(const char *name, const char *value) {
#if defined(_WIN32)
  SetEnvironmentVariableA(name, value);
#else
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

// Changes the C runtime's copy of the environment ("NAME=VALUE"), which on
// Windows updates the block beneath it too.
void put_variable(char *entry) {
#if defined(_WIN32)
  _putenv(entry);
#else
  putenv(entry);
#endif
}

std::int32_t parse_int(const char *text) {
  char *end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0') {
    fail(std::string("not a number: ") + text);
  }
  return static_cast<std::int32_t>(value);
}

void print_hex(std::string_view bytes) {
  qelt_write_hex(stdout, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
  std::putchar('\n');
}

void get(qelt_GetKeyValue_fn fn, const char *key_text, std::int32_t size) {
  qelt_guarded key{};
  qelt_guarded buffer{};
  if (qelt_guard_key(&key, key_text) == 0 || qelt_guard_buffer(&buffer, size) == 0) {
    fail("cannot map a key and a buffer");
  }
  const std::int32_t result =
      fn(reinterpret_cast<const char *>(key.data), reinterpret_cast<char *>(buffer.data), size);
  std::printf("get %ld 0 %d ", static_cast<long>(result), qelt_guard_damage(&buffer));
  print_hex({reinterpret_cast<const char *>(buffer.data), buffer.size});
  qelt_unguard(&key);
  qelt_unguard(&buffer);
}

// The bytes in use on the C runtime's heap, which the module allocates from:
// what a leak at load or unload grows.
long long heap_in_use() {
#if defined(_WIN32)
  // Walked, since wine keeps no count of private bytes.
  long long used = 0;
  _HEAPINFO entry{};
  int status;
  while ((status = _heapwalk(&entry)) == _HEAPOK) {
    if (entry._useflag == _USEDENTRY) {
      used += static_cast<long long>(entry._size);
    }
  }
  if (status != _HEAPEND && status != _HEAPEMPTY) {
    fail("cannot walk the heap: " + std::to_string(status));
  }
  // And the process heap, where the system's own allocations for the module
  // come from, such as the environment block it is handed.
  const HANDLE heap = GetProcessHeap();
  PROCESS_HEAP_ENTRY process_entry{};
  HeapLock(heap);
  while (HeapWalk(heap, &process_entry)) {
    if ((process_entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) {
      used += static_cast<long long>(process_entry.cbData);
    }
  }
  HeapUnlock(heap);
  return used;
#else
  return static_cast<long long>(mallinfo2().uordblks);
#endif
}

void cycles(Module &module, int count) {
  // The first loads settle what the loader and the C runtime keep for good.
  for (int i = 0; i < 10; ++i) {
    module.reload();
  }
  const long long before = heap_in_use();
  for (int i = 0; i < count; ++i) {
    module.reload();
  }
  std::printf("%lld\n", heap_in_use() - before);
}

// The host's own buffer for own-putenv: it stays in the environment, so it
// lives as long as the process.
char own_entry[4096];

void own(const char *text) {
  const std::size_t length = std::strlen(text);
  if (length >= sizeof own_entry) {
    fail("too long for the host's own buffer");
  }
  std::memcpy(own_entry, text, length + 1);
}

// The call that at-exit registers, made by a handler that runs when the
// process exits, through whichever module is loaded then.
struct {
  const std::optional<Module> *module;
  std::string key;
  std::int32_t size;
} at_exit_call;

void get_at_exit() {
  const std::optional<Module> &module = *at_exit_call.module;
  if (!module) {
    fail("no module loaded for the at-exit call");
  }
  get(module->get_key_value(), at_exit_call.key.c_str(), at_exit_call.size);
}

void threads(qelt_GetKeyValue_fn fn, int count, int calls, const char *key, std::int32_t size) {
  const std::size_t bytes = size > 0 ? static_cast<std::size_t>(size) : 0;
  std::string expected(bytes, kFill);
  const std::int32_t expected_result = fn(key, expected.data(), size);

  std::atomic<long> mismatches{0};
  std::vector<std::thread> pool;
  pool.reserve(static_cast<std::size_t>(count));
  for (int t = 0; t < count; ++t) {
    pool.emplace_back([&] {
      std::string buffer;
      for (int i = 0; i < calls; ++i) {
        buffer.assign(bytes, kFill);
        if (fn(key, buffer.data(), size) != expected_result || buffer != expected) {
          mismatches.fetch_add(1);
        }
      }
    });
  }
  for (auto &thread : pool) {
    thread.join();
  }
  std::printf("%ld\n", mismatches.load());
}

#if defined(_WIN32)
// Has the test DLL late_caller, loaded now and so before the module, call the
// module from its own DLL_PROCESS_DETACH as the process exits: after the
// module's, since Windows detaches DLLs in the reverse of the order they
// were loaded in.
void late_call(const char *module, const char *key, std::int32_t size) {
  using late_call_fn = void (*)(const char *, const char *, int);
  const HMODULE late_caller = LoadLibraryA(LATE_CALLER);
  const auto fn = reinterpret_cast<late_call_fn>(reinterpret_cast<void (*)()>(
      late_caller != nullptr ? GetProcAddress(late_caller, "late_call") : nullptr));
  if (fn == nullptr) {
    fail("cannot load the late caller, error " + std::to_string(GetLastError()));
  }
  fn(module, key, size);
}
#endif

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fail("usage: probe_host MODULE [OPERATION...]");
  }
#if defined(_WIN32)
  _setmode(_fileno(stdout), _O_BINARY); // "\n", not "\r\n"
#endif
  int first = 2;
#if !defined(_WIN32)
  if (argc > 3 && std::strcmp(argv[2], "environ") == 0) {
    const int count = parse_int(argv[3]);
    if (count < 0 || count > argc - 4) {
      fail("bad environ");
    }
    if (qelt_take_environment(argv + 4, count) != 0) {
      fail("cannot set the environment");
    }
    first = 4 + count;
  }
#endif
  bool keep_loaded = false;
  bool load_first = true;
  for (int i = first; i < argc; ++i) {
    load_first = load_first && std::strcmp(argv[i], "load") != 0;
  }
  std::optional<Module> module;
  const auto loaded = [&]() -> Module & {
    if (!module) {
      fail("no module loaded: the operations before \"load\" cannot call it");
    }
    return *module;
  };
  const auto load = [&] { module.emplace(argv[1]); };
  if (load_first) {
    load();
  }
  for (int i = first; i < argc;) {
    const std::string op = argv[i];
    const int left = argc - i - 1;
    if (op == "load") {
      load();
      i += 1;
      continue; // prints nothing
    }
    if (op == "get" && left >= 2) {
      get(loaded().get_key_value(), argv[i + 1], parse_int(argv[i + 2]));
      i += 3;
    } else if (op == "set" && left >= 2) {
      set_variable(argv[i + 1], argv[i + 2]);
      i += 3;
    } else if (op == "putenv" && left >= 1) {
      put_variable(argv[i + 1]);
      i += 2;
    } else if (op == "unset" && left >= 1) {
      set_variable(argv[i + 1], nullptr);
      i += 2;
    } else if (op == "reload") {
      loaded().reload();
      std::puts("reloaded");
      i += 1;
    } else if (op == "wait" && left >= 1) {
      (void)loaded();
      std::this_thread::sleep_for(std::chrono::milliseconds(parse_int(argv[i + 1])));
      std::puts("waited");
      i += 2;
    } else if (op == "threads" && left >= 4) {
      threads(loaded().get_key_value(), parse_int(argv[i + 1]), parse_int(argv[i + 2]), argv[i + 3],
              parse_int(argv[i + 4]));
      i += 5;
    } else if (op == "own-putenv" && left >= 1) {
      own(argv[i + 1]);
      put_variable(own_entry);
      i += 2;
    } else if (op == "own-overwrite" && left >= 1) {
      own(argv[i + 1]);
      i += 2;
    } else if (op == "at-exit" && left >= 2) {
      at_exit_call.module = &module;
      at_exit_call.key = argv[i + 1];
      at_exit_call.size = parse_int(argv[i + 2]);
      if (std::atexit(get_at_exit) != 0) {
        fail("cannot register the at-exit call");
      }
      keep_loaded = true;
      i += 3;
#if defined(_WIN32)
    } else if (op == "late-call" && left >= 2) {
      late_call(argv[1], argv[i + 1], parse_int(argv[i + 2]));
      keep_loaded = true;
      i += 3;
#endif
    } else if (op == "echo" && left >= 1) {
      print_hex(argv[i + 1]);
      i += 2;
    } else if (op == "cycles" && left >= 1) {
      cycles(loaded(), parse_int(argv[i + 1]));
      i += 2;
    } else {
      fail("bad operation: " + op);
    }
    if (std::fflush(stdout) != 0) {
      fail("cannot write the replies");
    }
  }
  if (keep_loaded) {
    // Leaving main would unload the module before the late call is made.
    std::exit(0);
  }
  return 0;
}
