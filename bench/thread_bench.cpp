// Scaling: T threads, each on a record of its own, against T threads each on
// a std::map of its own under a mutex of its own. Nothing is shared, so any
// loss of scaling comes from the library itself (its per-thread str text,
// its allocations) or from the allocator. The work of one iteration is the
// typical use: parse a text of 100 pairs, read ten values, change one, and
// write the text back.

#include <benchmark/benchmark.h>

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

void WorkOn(benchmark::State& state, Record& record) {
  const Workload& w = SharedWorkload();
  std::size_t k = 0;
  for (auto _ : state) {
    record.parse(w.text.data(), static_cast<std::int32_t>(w.text.size()));
    for (std::size_t r = 0; r < kReads; ++r) {
      benchmark::DoNotOptimize(record.get(w.keys[(k + r) % kPairs].c_str()));
    }
    record.set(w.keys[k].c_str(), "changed");
    benchmark::DoNotOptimize(record.str().data());
    k = (k + 1) % kPairs;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ThreadsRecord(benchmark::State& state) {
  Record record;
  WorkOn(state, record);
}

// The same work on records that one thread made one after the other, as a
// pool hands them out to its workers: their stores lie side by side.
void BM_ThreadsPooledRecord(benchmark::State& state) {
  static std::vector<Record> pool(256);
  WorkOn(state,
         pool[static_cast<std::size_t>(state.thread_index()) % pool.size()]);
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

// 1, 2, 4, ... and the number of cores.
void ThreadCounts(benchmark::internal::Benchmark* b) {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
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
BENCHMARK(BM_ThreadsMap)
    ->Name("threads/map")
    ->Apply(ThreadCounts)
    ->UseRealTime();

}  // namespace
