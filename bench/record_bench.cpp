// Record against a std::map of std::strings doing the same job: parse, str,
// get, find and visit under a lock, and the memory each entry takes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "alloc_counter.h"
#include "kelocommon.h"
#include "map_peer.h"
#include "pair_text.h"

namespace {

std::size_t Count(const benchmark::State& state) {
  return static_cast<std::size_t>(state.range(0));
}

void ReportPairs(benchmark::State& state, std::size_t pairs,
                 std::size_t bytes) {
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(pairs));
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(bytes));
}

// The record and the map must hold the same entries after reading `text`,
// or the comparison means nothing.
bool SameEntries(const std::string& text) {
  Record record;
  record.parse(text.data(), static_cast<std::int32_t>(text.size()));
  bench::StringMap map;
  bench::ParseIntoMap(map, text.data(), text.size());
  std::string written;
  bench::WriteMap(map, written);
  return !map.empty() && record.str() == written;
}

// parse: the record is refilled each time, so each iteration also frees the
// entries of the one before, as the map code does with clear.

void ParseRecord(benchmark::State& state, bool shuffled) {
  const std::string text =
      bench::ToText(bench::MakePairs(Count(state), shuffled));
  if (!SameEntries(text)) state.SkipWithError("record and map disagree");
  Record record;
  for (auto _ : state) {
    record.parse(text.data(), static_cast<std::int32_t>(text.size()));
  }
  benchmark::DoNotOptimize(record.get("k000000"));
  ReportPairs(state, Count(state), text.size());
}

void ParseMap(benchmark::State& state, bool shuffled) {
  const std::string text =
      bench::ToText(bench::MakePairs(Count(state), shuffled));
  bench::StringMap map;
  for (auto _ : state) {
    bench::ParseIntoMap(map, text.data(), text.size());
  }
  benchmark::DoNotOptimize(map.size());
  ReportPairs(state, Count(state), text.size());
}

// The floor: one read of every byte, counting the separators.
void BM_ParseScanFloor(benchmark::State& state) {
  const std::string text = bench::ToText(bench::MakePairs(Count(state), false));
  for (auto _ : state) {
    std::size_t separators = 0;
    for (const char b : text) separators += (b == ';') | (b == '=');
    benchmark::DoNotOptimize(separators);
  }
  ReportPairs(state, Count(state), text.size());
}

void BM_ParseRecordOrdered(benchmark::State& state) {
  ParseRecord(state, false);
}
void BM_ParseRecordShuffled(benchmark::State& state) {
  ParseRecord(state, true);
}
void BM_ParseMapOrdered(benchmark::State& state) { ParseMap(state, false); }
void BM_ParseMapShuffled(benchmark::State& state) { ParseMap(state, true); }

#define PAIR_COUNTS Arg(100)->Arg(10000)->Arg(100000)
BENCHMARK(BM_ParseRecordOrdered)->Name("parse/kelocommon/ordered")->PAIR_COUNTS;
BENCHMARK(BM_ParseMapOrdered)->Name("parse/map/ordered")->PAIR_COUNTS;
BENCHMARK(BM_ParseRecordShuffled)
    ->Name("parse/kelocommon/shuffled")
    ->PAIR_COUNTS;
BENCHMARK(BM_ParseMapShuffled)->Name("parse/map/shuffled")->PAIR_COUNTS;
BENCHMARK(BM_ParseScanFloor)->Name("parse/scan_floor")->PAIR_COUNTS;
// A million pairs: the text is 20 MB, the record about 56 MB.
BENCHMARK(BM_ParseRecordOrdered)
    ->Name("parse/kelocommon/ordered")
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseRecordShuffled)
    ->Name("parse/kelocommon/shuffled")
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseMapShuffled)
    ->Name("parse/map/shuffled")
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

// str: the same records written out, CMD entries first.

void BM_StrRecord(benchmark::State& state) {
  const std::string text = bench::ToText(bench::MakePairs(Count(state), false));
  Record record;
  record.parse(text.data(), static_cast<std::int32_t>(text.size()));
  for (auto _ : state) {
    std::string& out = record.str();
    benchmark::DoNotOptimize(out.data());
  }
  ReportPairs(state, Count(state), text.size());
}

void BM_StrMap(benchmark::State& state) {
  const std::string text = bench::ToText(bench::MakePairs(Count(state), false));
  bench::StringMap map;
  bench::ParseIntoMap(map, text.data(), text.size());
  std::string out;
  for (auto _ : state) {
    bench::WriteMap(map, out);
    benchmark::DoNotOptimize(out.data());
  }
  ReportPairs(state, Count(state), text.size());
}

BENCHMARK(BM_StrRecord)->Name("str/kelocommon")->PAIR_COUNTS;
BENCHMARK(BM_StrMap)->Name("str/map")->PAIR_COUNTS;

// get: 1,000 entries with 24-byte keys, looked up in a fixed shuffled order,
// against a transparent map lookup under a re-entrant mutex.

constexpr std::size_t kGetEntries = 1000;

std::vector<std::string> LookupOrder() {
  std::vector<bench::Pair> shuffled = bench::MakeLongKeyPairs(kGetEntries);
  std::mt19937 random(7);
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  std::vector<std::string> keys;
  for (const bench::Pair& p : shuffled) keys.push_back(p.key);
  return keys;
}

void ReportAllocations(benchmark::State& state,
                       const bench::AllocCount& before) {
  const bench::AllocCount after = bench::ThreadAllocCount();
  state.counters["allocs_per_call"] =
      benchmark::Counter(static_cast<double>(after.calls - before.calls),
                         benchmark::Counter::kAvgIterations);
}

void BM_GetRecord(benchmark::State& state) {
  Record record;
  for (const bench::Pair& p : bench::MakeLongKeyPairs(kGetEntries)) {
    record.set(p.key.c_str(), p.value.c_str());
  }
  const std::vector<std::string> keys = LookupOrder();
  if (std::string(record.get(keys[0].c_str())) !=
      "value" + keys[0].substr(18)) {
    state.SkipWithError("get finds the wrong value");
  }
  std::size_t i = 0;
  const bench::AllocCount before = bench::ThreadAllocCount();
  for (auto _ : state) {
    const char* value = record.get(keys[i].c_str());
    benchmark::DoNotOptimize(value);
    if (++i == keys.size()) i = 0;
  }
  ReportAllocations(state, before);
}
BENCHMARK(BM_GetRecord)->Name("get/kelocommon");

void BM_GetMap(benchmark::State& state) {
  std::map<std::string, std::string, std::less<>> map;
  for (const bench::Pair& p : bench::MakeLongKeyPairs(kGetEntries)) {
    map.insert_or_assign(p.key, p.value);
  }
  std::recursive_mutex mutex;
  const std::vector<std::string> keys = LookupOrder();
  std::size_t i = 0;
  const bench::AllocCount before = bench::ThreadAllocCount();
  for (auto _ : state) {
    const char* value = "";
    {
      std::lock_guard<std::recursive_mutex> hold(mutex);
      const auto it = map.find(std::string_view(keys[i].c_str()));
      if (it != map.end()) value = it->second.c_str();
    }
    benchmark::DoNotOptimize(value);
    if (++i == keys.size()) i = 0;
  }
  ReportAllocations(state, before);
}
BENCHMARK(BM_GetMap)->Name("get/map");

// get at scale: a record of a million entries, read from a shuffled text,
// looked up in another shuffled order, against a locked std::unordered_map
// filled in the same order. The keys are read in lookup order, so only the
// lookup itself misses the caches.

constexpr std::size_t kLargeEntries = 1000000;

std::vector<std::string> LargeLookupOrder() {
  std::vector<std::string> keys;
  for (const bench::Pair& p : bench::MakePairs(kLargeEntries, false)) {
    keys.push_back(p.key);
  }
  std::mt19937 random(11);
  std::shuffle(keys.begin(), keys.end(), random);
  return keys;
}

void BM_GetLargeRecord(benchmark::State& state) {
  const std::string text = bench::ToText(bench::MakePairs(kLargeEntries, true));
  Record record;
  record.parse(text.data(), static_cast<std::int32_t>(text.size()));
  const std::vector<std::string> keys = LargeLookupOrder();
  if (std::string(record.get(keys[0].c_str())) != "value" + keys[0].substr(1)) {
    state.SkipWithError("get finds the wrong value");
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const char* value = record.get(keys[i].c_str());
    benchmark::DoNotOptimize(value);
    if (++i == keys.size()) i = 0;
  }
}
BENCHMARK(BM_GetLargeRecord)->Name("get_large/kelocommon");

void BM_GetLargeUnorderedMap(benchmark::State& state) {
  std::unordered_map<std::string, std::string> map;
  for (const bench::Pair& p : bench::MakePairs(kLargeEntries, true)) {
    map.insert_or_assign(p.key, p.value);
  }
  std::recursive_mutex mutex;
  const std::vector<std::string> keys = LargeLookupOrder();
  std::size_t i = 0;
  for (auto _ : state) {
    const char* value = "";
    {
      std::lock_guard<std::recursive_mutex> hold(mutex);
      const auto it = map.find(keys[i]);
      if (it != map.end()) value = it->second.c_str();
    }
    benchmark::DoNotOptimize(value);
    if (++i == keys.size()) i = 0;
  }
}
BENCHMARK(BM_GetLargeUnorderedMap)->Name("get_large/unordered_map");

// find: the same lookups, each value copied out under the lock into a string
// that keeps its capacity from one call to the next, as a caller reusing its
// string would.

void BM_FindRecord(benchmark::State& state) {
  Record record;
  for (const bench::Pair& p : bench::MakeLongKeyPairs(kGetEntries)) {
    record.set(p.key.c_str(), p.value.c_str());
  }
  const std::vector<std::string> keys = LookupOrder();
  std::string value;
  if (!record.find(keys[0].c_str(), value) ||
      value != "value" + keys[0].substr(18)) {
    state.SkipWithError("find finds the wrong value");
  }
  std::size_t i = 0;
  const bench::AllocCount before = bench::ThreadAllocCount();
  for (auto _ : state) {
    const bool found = record.find(keys[i].c_str(), value);
    benchmark::DoNotOptimize(found);
    benchmark::DoNotOptimize(value.data());
    if (++i == keys.size()) i = 0;
  }
  ReportAllocations(state, before);
}
BENCHMARK(BM_FindRecord)->Name("find/kelocommon");

void BM_FindMap(benchmark::State& state) {
  std::map<std::string, std::string, std::less<>> map;
  for (const bench::Pair& p : bench::MakeLongKeyPairs(kGetEntries)) {
    map.insert_or_assign(p.key, p.value);
  }
  std::recursive_mutex mutex;
  const std::vector<std::string> keys = LookupOrder();
  std::string value;
  std::size_t i = 0;
  const bench::AllocCount before = bench::ThreadAllocCount();
  for (auto _ : state) {
    bool found = false;
    {
      std::lock_guard<std::recursive_mutex> hold(mutex);
      const auto it = map.find(std::string_view(keys[i].c_str()));
      if (it != map.end()) {
        value.assign(it->second);
        found = true;
      }
    }
    benchmark::DoNotOptimize(found);
    benchmark::DoNotOptimize(value.data());
    if (++i == keys.size()) i = 0;
  }
  ReportAllocations(state, before);
}
BENCHMARK(BM_FindMap)->Name("find/map");

// visit: a walk over all 1,000 entries under the lock, adding up the sizes
// of keys and values, against the same walk over a locked map.

void AddSizes(void* total, const char*, std::size_t key_size, const char*,
              std::size_t value_size) {
  *static_cast<std::size_t*>(total) += key_size + value_size;
}

void BM_VisitRecord(benchmark::State& state) {
  Record record;
  std::size_t expected = 0;
  for (const bench::Pair& p : bench::MakeLongKeyPairs(kGetEntries)) {
    record.set(p.key.c_str(), p.value.c_str());
    expected += p.key.size() + p.value.size();
  }
  std::size_t total = 0;
  record.visit(AddSizes, &total);
  if (total != expected) state.SkipWithError("visit misses entries");
  const bench::AllocCount before = bench::ThreadAllocCount();
  for (auto _ : state) {
    total = 0;
    record.visit(AddSizes, &total);
    benchmark::DoNotOptimize(total);
  }
  ReportAllocations(state, before);
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(kGetEntries));
}
BENCHMARK(BM_VisitRecord)->Name("visit/kelocommon");

void BM_VisitMap(benchmark::State& state) {
  std::map<std::string, std::string, std::less<>> map;
  for (const bench::Pair& p : bench::MakeLongKeyPairs(kGetEntries)) {
    map.insert_or_assign(p.key, p.value);
  }
  std::recursive_mutex mutex;
  for (auto _ : state) {
    std::size_t total = 0;
    {
      std::lock_guard<std::recursive_mutex> hold(mutex);
      for (const auto& [key, value] : map) {
        total += key.size() + value.size();
      }
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(kGetEntries));
}
BENCHMARK(BM_VisitMap)->Name("visit/map");

// Memory: bytes requested from operator new per entry while a record or a
// map is filled with distinct keys (nothing is freed meanwhile). Timing is
// beside the point here; only the counter matters.

enum KeySet : std::int64_t { kShortKeys = 0, kLongKeys = 1 };

std::vector<bench::Pair> PairsFor(const benchmark::State& state) {
  return state.range(0) == kLongKeys ? bench::MakeLongKeyPairs(kGetEntries)
                                     : bench::MakePairs(10000, false);
}

void ReportBytes(benchmark::State& state, std::uint64_t bytes,
                 std::size_t entries) {
  state.counters["bytes_per_entry"] =
      static_cast<double>(bytes) / static_cast<double>(entries);
}

void BM_BytesRecord(benchmark::State& state) {
  const std::vector<bench::Pair> pairs = PairsFor(state);
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    Record record;
    const bench::AllocCount before = bench::ThreadAllocCount();
    for (const bench::Pair& p : pairs)
      record.set(p.key.c_str(), p.value.c_str());
    bytes = bench::ThreadAllocCount().bytes - before.bytes;
  }
  ReportBytes(state, bytes, pairs.size());
}

void BM_BytesMap(benchmark::State& state) {
  const std::vector<bench::Pair> pairs = PairsFor(state);
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    bench::StringMap map;
    const bench::AllocCount before = bench::ThreadAllocCount();
    for (const bench::Pair& p : pairs) map.insert_or_assign(p.key, p.value);
    bytes = bench::ThreadAllocCount().bytes - before.bytes;
  }
  ReportBytes(state, bytes, pairs.size());
}

// The same after a parse, as the allocator counts what is held: a record
// read from a shuffled text of `pairs` numbered pairs (its arena and its
// index), against a map filled from the same text.
void BM_HeldBytesParsedRecord(benchmark::State& state) {
  const std::string text = bench::ToText(bench::MakePairs(Count(state), true));
  std::int64_t held = 0;
  for (auto _ : state) {
    const bench::HeldBytesCounted counted;
    const bench::AllocCount before = bench::ThreadAllocCount();
    {
      Record record;
      record.parse(text.data(), static_cast<std::int32_t>(text.size()));
      held = bench::ThreadAllocCount().held - before.held;
    }
  }
  ReportBytes(state, static_cast<std::uint64_t>(held), Count(state));
}

void BM_HeldBytesParsedMap(benchmark::State& state) {
  const std::string text = bench::ToText(bench::MakePairs(Count(state), true));
  std::int64_t held = 0;
  for (auto _ : state) {
    const bench::HeldBytesCounted counted;
    const bench::AllocCount before = bench::ThreadAllocCount();
    {
      bench::StringMap map;
      bench::ParseIntoMap(map, text.data(), text.size());
      held = bench::ThreadAllocCount().held - before.held;
    }
  }
  ReportBytes(state, static_cast<std::uint64_t>(held), Count(state));
}

BENCHMARK(BM_HeldBytesParsedRecord)
    ->Name("held_bytes/kelocommon")
    ->Arg(1000)
    ->Arg(1000000)
    ->Iterations(1);
BENCHMARK(BM_HeldBytesParsedMap)
    ->Name("held_bytes/map")
    ->Arg(1000)
    ->Arg(1000000)
    ->Iterations(1);

BENCHMARK(BM_BytesRecord)
    ->Name("bytes/kelocommon")
    ->Arg(kShortKeys)
    ->Arg(kLongKeys)
    ->Iterations(3);
BENCHMARK(BM_BytesMap)
    ->Name("bytes/map")
    ->Arg(kShortKeys)
    ->Arg(kLongKeys)
    ->Iterations(3);

}  // namespace
