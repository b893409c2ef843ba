// The typical message (typical_message.h) against the same work done by a
// std::map of std::strings under a std::recursive_mutex.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "kelocommon.h"
#include "map_peer.h"
#include "typical_message.h"

namespace {

using bench::HandleWithRecord;
using bench::MakeMessage;
using bench::Message;
using bench::Seen;

// The obvious code: every operation under the lock, values read in place.
struct LockedMap {
  std::recursive_mutex mutex;
  bench::StringMap map;
  // Kept from one message to the next, so WriteMap's clear leaves its capacity in place and a
  // later message of the same size need not grow it again.
  std::string out;
};

// Takes the lock anew for each step: the parse, each read, the two inserts and the write. A
// message with 5 reads thus locks 9 times.
Seen HandleWithMap(LockedMap& locked, const Message& m) {
  Seen seen;
  {
    std::lock_guard<std::recursive_mutex> hold(locked.mutex);
    bench::ParseIntoMap(locked.map, m.text.data(), m.text.size());
  }
  for (const std::string& key : m.reads) {
    // A key the map lacks leaves this empty text and adds 0 to read_bytes.
    const char* value = "";
    {
      std::lock_guard<std::recursive_mutex> hold(locked.mutex);
      const auto it = locked.map.find(key);
      // The pointer is used after the lock is released. It stays valid because nothing changes the
      // map until the inserts after this loop.
      if (it != locked.map.end()) value = it->second.c_str();
    }
    benchmark::DoNotOptimize(value);
    seen.read_bytes += std::char_traits<char>::length(value);
  }
  {
    std::lock_guard<std::recursive_mutex> hold(locked.mutex);
    locked.map.insert_or_assign(m.replaced, "changed");
  }
  {
    std::lock_guard<std::recursive_mutex> hold(locked.mutex);
    locked.map.insert_or_assign(m.added, "ok");
  }
  {
    std::lock_guard<std::recursive_mutex> hold(locked.mutex);
    bench::WriteMap(locked.map, locked.out);
  }
  benchmark::DoNotOptimize(locked.out.data());
  seen.text_size = locked.out.size();
  return seen;
}

// Starts both sides empty and handles one message on each. read_bytes compares only the summed
// lengths of the values read; the contents are compared through the two written texts.
bool Agree(const Message& m) {
  Record record;
  LockedMap locked;
  const Seen ours = HandleWithRecord(record, m);
  const Seen theirs = HandleWithMap(locked, m);
  return ours.read_bytes == theirs.read_bytes &&
         ours.text_size == theirs.text_size && record.str() == locked.out;
}

// Call after the timed loop, with `before` taken just ahead of it. kAvgIterations divides the
// difference by the iterations: 3000 calls over 1000 messages report 3.
void ReportMessages(benchmark::State& state, const bench::AllocCount& before) {
  const bench::AllocCount after = bench::ThreadAllocCount();
  state.counters["allocs_per_message"] =
      benchmark::Counter(static_cast<double>(after.calls - before.calls),
                         benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations());
}

void BM_MessageRecord(benchmark::State& state) {
  const Message m = MakeMessage(state.range(0));
  // SkipWithError does not return from here; it makes the loop below run no iterations.
  if (!Agree(m)) state.SkipWithError("record and map disagree");
  Record record;
  HandleWithRecord(record, m);  // the steady state: the record in use
  const bench::AllocCount before = bench::ThreadAllocCount();
  for (auto _ : state) {
    HandleWithRecord(record, m);
  }
  ReportMessages(state, before);
}

void BM_MessageMap(benchmark::State& state) {
  const Message m = MakeMessage(state.range(0));
  LockedMap locked;
  // Grows the output string before counting starts. The map's nodes are still freed and allocated
  // again by every parse, so they stay in the count.
  HandleWithMap(locked, m);
  const bench::AllocCount before = bench::ThreadAllocCount();
  for (auto _ : state) {
    HandleWithMap(locked, m);
  }
  ReportMessages(state, before);
}

BENCHMARK(BM_MessageRecord)
    ->Name("message/kelocommon")
    ->Arg(8)
    ->Arg(20)
    ->Arg(100)
    ->Arg(bench::kShortPairs + 200);
// The same arguments as for the record, so that each row has its counterpart.
BENCHMARK(BM_MessageMap)
    ->Name("message/map")
    ->Arg(8)
    ->Arg(20)
    ->Arg(100)
    ->Arg(bench::kShortPairs + 200);

}  // namespace
