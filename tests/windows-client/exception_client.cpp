// A C++ client that catches the library's exceptions many times, as a
// program that counts on std::uncaught_exceptions() does (a scope guard that
// tells success from unwinding, a logger). The DLL and the client must throw
// and catch with one C++ runtime: with two, each throw from the DLL counts
// up in one and each catch here counts down in the other, and the client's
// count drifts below 0 while the DLL's grows.
//
// Each kind of exception, on this thread and on fresh threads (whose first
// exception sets up the runtime's per-thread data): after each catch the
// count is 0, and a guard destroyed while the exception unwinds through the
// client sees 1.

#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <exception>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelocommon.h"

namespace {

constexpr int kRounds = 2000;
constexpr int kThreads = 100;
constexpr DWORD kThreadWaitMs = 60000;

int g_failures = 0;

void Fail(const char* what, const char* detail, int count) {
  if (++g_failures <= 20) {
    std::printf("FAILED: %s: %s (std::uncaught_exceptions() is %d)\n", what,
                detail, count);
  }
}

// Records std::uncaught_exceptions() when it is destroyed.
class Guard {
 public:
  explicit Guard(int& seen) : seen_(seen) {}
  ~Guard() { seen_ = std::uncaught_exceptions(); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  int& seen_;
};

Record MakeRecord() {
  Record r;
  r.set("a", "1");
  r.set("b", "2");
  return r;
}

// Reserves the free address space, from the largest pieces down to 1 MiB,
// so that the next large allocation fails while small ones still succeed,
// and releases it again when destroyed. Only in a 32-bit process, whose
// 2 GiB go in a few dozen reservations (a 64-bit one's 128 TiB do not).
class AddressSpaceFilled {
 public:
  AddressSpaceFilled() {
    for (std::size_t size = std::size_t{1} << 30; size >= (1u << 20);) {
      void* reserved = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
      if (reserved != nullptr) {
        regions_.push_back(reserved);
      } else {
        size /= 2;
      }
    }
  }
  ~AddressSpaceFilled() {
    for (void* region : regions_) VirtualFree(region, 0, MEM_RELEASE);
  }
  AddressSpaceFilled(const AddressSpaceFilled&) = delete;
  AddressSpaceFilled& operator=(const AddressSpaceFilled&) = delete;

 private:
  std::vector<void*> regions_;
};

// One way to get an exception from the library: `run` makes the library
// throw, and reports through `unwound` what a guard in the client saw while
// the exception went through (-1 when no client frame was unwound).
struct Case {
  const char* name;
  std::function<void(int& unwound)> run;
  bool is_bad_alloc;
};

const std::string& LargeValue() {
  static const std::string value(8u << 20, 'v');
  return value;
}

const Case kCases[] = {
    // Thrown by the library and caught in the visitor, the library's walk
    // still on the stack.
    {"a set refused inside a visit, caught in the visitor",
     [](int& unwound) {
       Record r = MakeRecord();
       bool refused = false;
       r.visit([&](const char*, std::size_t, const char*, std::size_t) {
         if (refused) return;
         try {
           Guard guard(unwound);
           r.set("b", "x");
         } catch (const std::logic_error&) {
           refused = true;
           throw;  // rethrown through the library's walk to the caller
         }
       });
     },
     false},
    // Thrown by the library, out through the visitor and the library's walk.
    {"a parse refused inside a visit, out through the visit",
     [](int& unwound) {
       Record r = MakeRecord();
       Guard guard(unwound);
       r.visit([&](const char*, std::size_t, const char*, std::size_t) {
         r.parse("z=1;", 4);
       });
     },
     false},
    {"an assignment refused inside a visit",
     [](int& unwound) {
       Record r = MakeRecord();
       Record other;
       r.visit([&](const char*, std::size_t, const char*, std::size_t) {
         Guard guard(unwound);
         r = other;
       });
     },
     false},
    // Memory runs out inside the library: a large value's copy finds no
    // room left in the address space (32-bit only: see AddressSpaceFilled).
    {"a set whose copy finds no memory",
     [](int& unwound) {
       Record r;
       const std::string& value = LargeValue();
       Guard guard(unwound);
       AddressSpaceFilled filled;
       r.set("big", value.c_str());
     },
     true},
};

// Runs `c` once and checks what the client sees of its exception.
void RunCase(const Case& c) {
  int unwound = -1;
  bool caught = false;
  try {
    c.run(unwound);
  } catch (const std::bad_alloc&) {
    caught = c.is_bad_alloc;
  } catch (const std::logic_error&) {
    caught = !c.is_bad_alloc;
  } catch (...) {
  }
  const int after = std::uncaught_exceptions();
  if (!caught) Fail(c.name, "not caught as the library's exception", after);
  if (after != 0) Fail(c.name, "count after the catch", after);
  if (unwound != 1) {
    Fail(c.name, "count seen by a guard during the unwinding", unwound);
  }
}

DWORD WINAPI RunCaseOnThread(LPVOID param) {
  RunCase(*static_cast<const Case*>(param));
  return 0;
}

// Runs `c` on `count` fresh threads, one after the other; false if a thread
// does not end in time (it is then left running).
bool RunOnFreshThreads(const Case& c, int count) {
  for (int i = 0; i < count; ++i) {
    HANDLE thread = CreateThread(nullptr, 0, &RunCaseOnThread,
                                 const_cast<Case*>(&c), 0, nullptr);
    if (thread == nullptr) {
      std::printf("FAILED: %s: no thread\n", c.name);
      return false;
    }
    const DWORD waited = WaitForSingleObject(thread, kThreadWaitMs);
    CloseHandle(thread);
    if (waited != WAIT_OBJECT_0) {
      std::printf("FAILED: %s: a fresh thread did not end within %lu ms\n",
                  c.name, static_cast<unsigned long>(kThreadWaitMs));
      return false;
    }
  }
  return true;
}

}  // namespace

int main() {
  (void)LargeValue();  // made before any address space is filled
  for (const Case& c : kCases) {
    if (c.is_bad_alloc && sizeof(void*) != 4) {
      std::printf("%s: not in a 64-bit process\n", c.name);
      continue;
    }
    const int before = g_failures;
    // Each one costs a pass over the address space: fewer rounds.
    const int rounds = c.is_bad_alloc ? kRounds / 20 : kRounds;
    for (int i = 0; i < rounds; ++i) RunCase(c);
    if (!RunOnFreshThreads(c, c.is_bad_alloc ? kThreads / 10 : kThreads)) {
      return 1;
    }
    std::printf("%s: %s\n", c.name, g_failures == before ? "ok" : "FAILED");
  }
  if (std::uncaught_exceptions() != 0) {
    Fail("the end", "count after every case", std::uncaught_exceptions());
  }
  if (g_failures != 0) {
    std::printf("%d checks failed\n", g_failures);
    return 1;
  }
  std::printf("exception_client: all checks passed\n");
  return 0;
}
