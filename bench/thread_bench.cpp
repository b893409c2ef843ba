// Scaling: T threads, each on a record of its own, against T threads each on
// a std::map of its own under a mutex of its own. Nothing is shared, so any
// loss of scaling comes from the library itself (its per-thread str text,
// its allocations) or from the allocator. The work of one iteration is the
// typical use: parse a text of 100 pairs, read ten values, change one, and
// write the text back.

#include <benchmark/benchmark.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kelocommon.h"
#include "map_peer.h"
#include "pair_text.h"

namespace {

constexpr std::size_t kPairs = 100;
constexpr std::size_t kReads = 10;

struct Workload {
  std::string text;
  std::vector<std::string> keys;
};

const Workload& SharedWorkload() {
  static const Workload workload = [] {
    Workload w;
    const std::vector<bench::Pair> pairs = bench::MakePairs(kPairs, true);
    w.text = bench::ToText(pairs);
    for (const bench::Pair& p : pairs) w.keys.push_back(p.key);
    return w;
  }();
  return workload;
}

// One message of the work, its reads and its change starting at key k.
void HandleOne(Record& record, const Workload& w, std::size_t k) {
  record.parse(w.text.data(), static_cast<std::int32_t>(w.text.size()));
  for (std::size_t r = 0; r < kReads; ++r) {
    benchmark::DoNotOptimize(record.get(w.keys[(k + r) % kPairs].c_str()));
  }
  record.set(w.keys[k].c_str(), "changed");
  benchmark::DoNotOptimize(record.str().data());
}

void WorkOn(benchmark::State& state, Record& record) {
  const Workload& w = SharedWorkload();
  std::size_t k = 0;
  for (auto _ : state) {
    HandleOne(record, w, k);
    k = (k + 1) % kPairs;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ThreadsRecord(benchmark::State& state) {
  Record record;
  WorkOn(state, record);
}

// The record a pool hands this thread: records that one thread made one
// after the other, as a pool hands them out to its workers, so that their
// stores lie side by side.
Record& PooledRecord(const benchmark::State& state) {
  static std::vector<Record> pool(256);
  return pool[static_cast<std::size_t>(state.thread_index()) % pool.size()];
}

// The same work on the pool's records.
void BM_ThreadsPooledRecord(benchmark::State& state) {
  WorkOn(state, PooledRecord(state));
}

// The threads of one run meet here between blocks. Every thread of a run
// makes the same number of iterations, so each meets it as often.
class BlockBarrier {
 public:
  void Wait(int threads) {
    const unsigned generation = generation_.load(std::memory_order_acquire);
    if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == threads) {
      arrived_.store(0, std::memory_order_relaxed);
      generation_.store(generation + 1, std::memory_order_release);
      return;
    }
    while (generation_.load(std::memory_order_acquire) == generation) {
      std::this_thread::yield();
    }
  }

 private:
  std::atomic<int> arrived_{0};
  std::atomic<unsigned> generation_{0};
};

// The pool's records against records of the threads' own, timed in one
// run: every thread works a block of messages on a record of its own, then
// a block on the one the pool gave it, in turn, all threads changing over
// together at a barrier. Both kinds of record then run on the same cores at
// the same moments, which two benchmarks cannot do (a run on T threads is
// fast only when all T drew an undisturbed core), and the pool's
// neighbours are worked on at the same time, as in a pool. pool_per_own is
// the pool's messages a second over the own records', the mean over the
// threads.
void BM_ThreadsPoolAgainstOwn(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  constexpr std::size_t kBlock = 32;
  static BlockBarrier barrier;
  const Workload& w = SharedWorkload();
  Record own;
  Record* sides[2] = {&own, &PooledRecord(state)};
  double seconds[2] = {0, 0};
  double messages[2] = {0, 0};
  std::size_t n = 0;
  std::size_t k = 0;
  Clock::time_point start;
  for (auto _ : state) {
    if (n % kBlock == 0) {
      if (n != 0) {
        const std::size_t side = (n / kBlock - 1) % 2;
        seconds[side] +=
            std::chrono::duration<double>(Clock::now() - start).count();
        messages[side] += kBlock;
      }
      barrier.Wait(state.threads());
      start = Clock::now();
    }
    HandleOne(*sides[(n / kBlock) % 2], w, k);
    k = (k + 1) % kPairs;
    ++n;
  }
  if (n != 0) {
    const std::size_t side = ((n - 1) / kBlock) % 2;
    seconds[side] +=
        std::chrono::duration<double>(Clock::now() - start).count();
    messages[side] += static_cast<double>((n - 1) % kBlock + 1);
  }
  if (messages[0] > 0 && messages[1] > 0) {
    state.counters["pool_per_own"] = benchmark::Counter(
        (messages[1] / seconds[1]) / (messages[0] / seconds[0]),
        benchmark::Counter::kAvgThreads);
  } else {
    state.counters["pool_per_own"] =
        benchmark::Counter(1, benchmark::Counter::kAvgThreads);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ThreadsMap(benchmark::State& state) {
  const Workload& w = SharedWorkload();
  bench::StringMap map;
  std::mutex mutex;
  std::string out;
  std::size_t k = 0;
  for (auto _ : state) {
    std::lock_guard<std::mutex> hold(mutex);
    bench::ParseIntoMap(map, w.text.data(), w.text.size());
    for (std::size_t r = 0; r < kReads; ++r) {
      const auto it = map.find(w.keys[(k + r) % kPairs]);
      benchmark::DoNotOptimize(it != map.end() ? it->second.c_str() : "");
    }
    map.insert_or_assign(w.keys[k], "changed");
    bench::WriteMap(map, out);
    benchmark::DoNotOptimize(out.data());
    k = (k + 1) % kPairs;
  }
  state.SetItemsProcessed(state.iterations());
}

// The cores this process may run on: those bench/compare pinned it to.
int Cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return static_cast<int>(std::thread::hardware_concurrency());
}

// 1, 2, 4, ... and the number of cores.
void ThreadCounts(benchmark::internal::Benchmark* b) {
  const int cores = Cores();
  int t = 1;
  for (; t < cores; t *= 2) b->Threads(t);
  b->Threads(cores > 0 ? cores : 1);
}

BENCHMARK(BM_ThreadsRecord)
    ->Name("threads/kelocommon")
    ->Apply(ThreadCounts)
    ->UseRealTime();
BENCHMARK(BM_ThreadsPooledRecord)
    ->Name("threads/kelocommon_pooled")
    ->Apply(ThreadCounts)
    ->UseRealTime();
BENCHMARK(BM_ThreadsPoolAgainstOwn)
    ->Name("threads/pool_against_own")
    ->Apply(ThreadCounts)
    ->UseRealTime();
BENCHMARK(BM_ThreadsMap)
    ->Name("threads/map")
    ->Apply(ThreadCounts)
    ->UseRealTime();

}  // namespace
