// One uncontended lock and unlock: the platform critical section (the
// library's stand-in, or the real one in the Windows build) and a CSync
// guard over it, against std::mutex and std::recursive_mutex.

#include <benchmark/benchmark.h>

#include <mutex>

#include "kelocommon.h"

#if defined(_WIN32)
#include <windows.h>  // the critical-section calls
#endif

namespace {

class Section {
 public:
  Section() { InitializeCriticalSection(&section_); }
  ~Section() { DeleteCriticalSection(&section_); }
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;
  CRITICAL_SECTION* get() { return &section_; }

 private:
  CRITICAL_SECTION section_;
};

void BM_Section(benchmark::State& state) {
  Section section;
  for (auto _ : state) {
    EnterCriticalSection(section.get());
    LeaveCriticalSection(section.get());
  }
}
BENCHMARK(BM_Section)->Name("lock/section");

// Entering a section the thread already holds, as Record::parse does.
void BM_SectionReentered(benchmark::State& state) {
  Section section;
  EnterCriticalSection(section.get());
  for (auto _ : state) {
    EnterCriticalSection(section.get());
    LeaveCriticalSection(section.get());
  }
  LeaveCriticalSection(section.get());
}
BENCHMARK(BM_SectionReentered)->Name("lock/section_reentered");

void BM_CSync(benchmark::State& state) {
  Section section;
  for (auto _ : state) {
    CSync guard(section.get());
    benchmark::DoNotOptimize(guard);
  }
}
BENCHMARK(BM_CSync)->Name("lock/csync");

template <typename Mutex>
void BM_StdMutex(benchmark::State& state) {
  Mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    mutex.unlock();
  }
}
BENCHMARK_TEMPLATE(BM_StdMutex, std::mutex)->Name("lock/std_mutex");
BENCHMARK_TEMPLATE(BM_StdMutex, std::recursive_mutex)
    ->Name("lock/std_recursive_mutex");

}  // namespace
