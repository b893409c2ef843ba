// The critical section (the library's own lock, or the platform's in the
// Windows build) on each of its paths, against std::mutex and
// std::recursive_mutex in the same run:
//   lock/<lock>                      uncontended enter and leave, while the
//                                    process has another thread (bench_main)
//   lock/one_thread/<lock>           the same in a process that never started
//                                    a thread
//                                    (kelocommon_lock_bench_one_thread)
//   lock/<lock>_reentered            entered again by its holder
//   lock/csync                       through a CSync guard
//   lock/handover/<lock>             handed between two threads in turn
//   lock/fight/<lock>/<n>            n threads on one lock: throughput, the
//                                    fewest and most entries of a thread
//                                    (fairness), the longest single wait
//   lock/first_contention/<lock>     a fresh lock's first waiter: from the
//                                    holder's leave to the waiter in

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
  void lock() { EnterCriticalSection(&section_); }
  void unlock() { LeaveCriticalSection(&section_); }

 private:
  CRITICAL_SECTION section_;
};

template <typename Lock>
void BM_Uncontended(benchmark::State& state) {
  Lock lock;
  for (auto _ : state) {
    lock.lock();
    lock.unlock();
  }
}

// Entering a lock the thread already holds, as Record::parse does.
template <typename Lock>
void BM_Reentered(benchmark::State& state) {
  Lock lock;
  lock.lock();
  for (auto _ : state) {
    lock.lock();
    lock.unlock();
  }
  lock.unlock();
}

#if defined(KELO_LOCK_BENCH_ONE_THREAD)
#define KELO_ROW(name) "lock/one_thread/" name
#else
#define KELO_ROW(name) "lock/" name
#endif

BENCHMARK_TEMPLATE(BM_Uncontended, Section)->Name(KELO_ROW("section"));
BENCHMARK_TEMPLATE(BM_Uncontended, std::mutex)->Name(KELO_ROW("std_mutex"));
BENCHMARK_TEMPLATE(BM_Uncontended, std::recursive_mutex)
    ->Name(KELO_ROW("std_recursive_mutex"));
BENCHMARK_TEMPLATE(BM_Reentered, Section)->Name(KELO_ROW("section_reentered"));
BENCHMARK_TEMPLATE(BM_Reentered, std::recursive_mutex)
    ->Name(KELO_ROW("std_recursive_mutex_reentered"));

#if !defined(KELO_LOCK_BENCH_ONE_THREAD)

void BM_CSync(benchmark::State& state) {
  Section section;
  for (auto _ : state) {
    CSync guard(section.get());
    benchmark::DoNotOptimize(guard);
  }
}
BENCHMARK(BM_CSync)->Name("lock/csync");

// Two threads take turns: each enters until it finds its turn, then hands
// the turn to the other and leaves. A row is the time per hand-over.
template <typename Lock>
void BM_Handover(benchmark::State& state) {
  constexpr int kTurns = 20000;
  for (auto _ : state) {
    Lock lock;
    int turn = 0;  // under the lock
    auto play = [&](int me) {
      for (int n = 0; n < kTurns; ++n) {
        for (;;) {
          lock.lock();
          if (turn == me) break;
          lock.unlock();
        }
        turn = 1 - me;
        lock.unlock();
      }
    };
    const auto start = std::chrono::steady_clock::now();
    std::thread other(play, 1);
    play(0);
    other.join();
    const std::chrono::duration<double> took =
        std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count() / (2 * kTurns));
  }
}
BENCHMARK_TEMPLATE(BM_Handover, Section)
    ->Name("lock/handover/section")
    ->UseManualTime()
    ->Iterations(5);
BENCHMARK_TEMPLATE(BM_Handover, std::mutex)
    ->Name("lock/handover/std_mutex")
    ->UseManualTime()
    ->Iterations(5);
BENCHMARK_TEMPLATE(BM_Handover, std::recursive_mutex)
    ->Name("lock/handover/std_recursive_mutex")
    ->UseManualTime()
    ->Iterations(5);

// n threads enter one lock over and over for a while, a few writes inside.
// Counters: entries per microsecond over all threads, the fewest entries of
// a thread over the most (1 is fair), and the longest any one entry waited.
template <typename Lock>
void BM_Fight(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  constexpr auto kFor = std::chrono::milliseconds(200);
  double total = 0, fewest_over_most = 0, worst_us = 0;
  for (auto _ : state) {
    Lock lock;
    std::uint64_t shared[4] = {};  // under the lock
    std::atomic<bool> go{false}, stop{false};
    std::vector<std::uint64_t> entries(static_cast<std::size_t>(threads));
    std::vector<double> worst(static_cast<std::size_t>(threads));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        while (!go.load()) std::this_thread::yield();
        std::uint64_t mine = 0;
        std::chrono::steady_clock::duration longest{};
        while (!stop.load(std::memory_order_relaxed)) {
          const auto before = std::chrono::steady_clock::now();
          lock.lock();
          const auto in = std::chrono::steady_clock::now();
          for (auto& word : shared) ++word;
          lock.unlock();
          longest = (std::max)(longest, in - before);
          ++mine;
        }
        entries[static_cast<std::size_t>(t)] = mine;
        worst[static_cast<std::size_t>(t)] =
            std::chrono::duration<double, std::micro>(longest).count();
      });
    }
    const auto start = std::chrono::steady_clock::now();
    go = true;
    std::this_thread::sleep_for(kFor);
    stop = true;
    for (auto& t : pool) t.join();
    const std::chrono::duration<double, std::micro> took =
        std::chrono::steady_clock::now() - start;
    std::uint64_t sum = 0;
    for (auto e : entries) sum += e;
    benchmark::DoNotOptimize(shared);
    const auto [lo, hi] = std::minmax_element(entries.begin(), entries.end());
    total = static_cast<double>(sum) / took.count();
    fewest_over_most =
        *hi == 0 ? 0 : static_cast<double>(*lo) / static_cast<double>(*hi);
    worst_us = *std::max_element(worst.begin(), worst.end());
  }
  state.counters["entries_per_us"] = total;
  state.counters["fairness"] = fewest_over_most;
  state.counters["worst_wait_us"] = worst_us;
}
void FightThreads(benchmark::internal::Benchmark* b) {
  for (int n : {2, 4, 8, 15}) b->Arg(n);
  b->Iterations(1)->Unit(benchmark::kMillisecond);
}
BENCHMARK_TEMPLATE(BM_Fight, Section)
    ->Name("lock/fight/section")
    ->Apply(FightThreads);
BENCHMARK_TEMPLATE(BM_Fight, std::mutex)
    ->Name("lock/fight/std_mutex")
    ->Apply(FightThreads);
BENCHMARK_TEMPLATE(BM_Fight, std::recursive_mutex)
    ->Name("lock/fight/std_recursive_mutex")
    ->Apply(FightThreads);

// A fresh lock each time: the holder makes a waiter come, gives it time to
// go to sleep, and leaves. The row is the time from the leave to the
// waiter in, the first contention the lock has seen.
template <typename Lock>
void BM_FirstContention(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  struct Shared {
    std::atomic<Lock*> lock{nullptr};
    std::atomic<bool> stop{false};
    std::atomic<Clock::rep> in{0};  // when the waiter got in
  } shared;
  std::thread waiter([&shared] {
    for (;;) {
      Lock* lock = shared.lock.load();
      if (lock == nullptr) {
        if (shared.stop.load()) return;
        std::this_thread::yield();
        continue;
      }
      lock->lock();
      shared.in = Clock::now().time_since_epoch().count();
      lock->unlock();
      shared.lock = nullptr;
    }
  });
  for (auto _ : state) {
    auto* lock = new Lock;
    lock->lock();
    shared.in = 0;
    shared.lock = lock;
    std::this_thread::sleep_for(std::chrono::microseconds(500));  // asleep
    const Clock::rep left = Clock::now().time_since_epoch().count();
    lock->unlock();
    while (shared.lock.load() != nullptr) std::this_thread::yield();
    state.SetIterationTime(
        std::chrono::duration<double>(Clock::duration(shared.in - left))
            .count());
    delete lock;
  }
  shared.stop = true;
  waiter.join();
}
BENCHMARK_TEMPLATE(BM_FirstContention, Section)
    ->Name("lock/first_contention/section")
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_FirstContention, std::mutex)
    ->Name("lock/first_contention/std_mutex")
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_FirstContention, std::recursive_mutex)
    ->Name("lock/first_contention/std_recursive_mutex")
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);

#endif

}  // namespace
