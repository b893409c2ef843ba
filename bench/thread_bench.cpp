// Scaling: T threads, each on a record of its own, against T threads each on
// a std::map of its own under a mutex of its own. Nothing is shared, so any
// loss of scaling comes from the library itself (its per-thread str text,
// its allocations) or from the allocator. The work of one iteration is the
// typical use: parse a text of 100 pairs, read ten values, change one, and
// write the text back.
//
// Contention: T threads on one record, each reading ten values and changing
// one an iteration, against the same on one std::map under a
// std::recursive_mutex, every call a hold of the lock as a record's is.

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

void BM_SharedRecord(benchmark::State& state) {
  const Workload& w = SharedWorkload();
  static Record* const record = [&w] {
    auto* r = new Record;  // left for the process's end
    r->parse(w.text.data(), static_cast<std::int32_t>(w.text.size()));
    return r;
  }();
  std::size_t k = static_cast<std::size_t>(state.thread_index());
  for (auto _ : state) {
    for (std::size_t r = 0; r < kReads; ++r) {
      benchmark::DoNotOptimize(record->get(w.keys[(k + r) % kPairs].c_str()));
    }
    record->set(w.keys[k].c_str(), "changed");
    k = (k + 1) % kPairs;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SharedMap(benchmark::State& state) {
  const Workload& w = SharedWorkload();
  struct Shared {
    std::recursive_mutex mutex;
    bench::StringMap map;
  };
  static Shared* const shared = [&w] {
    auto* s = new Shared;  // left for the process's end
    bench::ParseIntoMap(s->map, w.text.data(), w.text.size());
    return s;
  }();
  std::size_t k = static_cast<std::size_t>(state.thread_index());
  for (auto _ : state) {
    for (std::size_t r = 0; r < kReads; ++r) {
      const char* value = "";
      {
        std::lock_guard<std::recursive_mutex> hold(shared->mutex);
        const auto it = shared->map.find(w.keys[(k + r) % kPairs]);
        if (it != shared->map.end()) value = it->second.c_str();
      }
      benchmark::DoNotOptimize(value);
    }
    {
      std::lock_guard<std::recursive_mutex> hold(shared->mutex);
      shared->map.insert_or_assign(w.keys[k], "changed");
    }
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

BENCHMARK(BM_SharedRecord)
    ->Name("shared/kelocommon")
    ->Apply(ThreadCounts)
    ->UseRealTime();
BENCHMARK(BM_SharedMap)->Name("shared/map")->Apply(ThreadCounts)->UseRealTime();

}  // namespace
