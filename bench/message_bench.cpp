// The typical use, end to end: a text of pairs arrives and is parsed, a few
// values are read, a couple are changed, and the text goes out again with CMD
// in front, message after message on one record. Against the same work done
// by a std::map of std::strings under a std::recursive_mutex.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "block_floor.h"
#include "kelocommon.h"
#include "map_peer.h"
#include "pair_text.h"

namespace {

// One message of `count` pairs: numbered pairs in a shuffled order, with a
// CMD pair and a quoted value holding separators among them; the keys that
// are read and written.
struct Message {
  std::string text;
  std::vector<std::string> reads;  // the last one is absent
  std::string replaced;            // set again, with another value
  std::string added;               // set new
};

// Arguments at or above this stand for a message of that many short pairs,
// kNN=; with empty values, less this.
constexpr std::int64_t kShortPairs = 10000;

Message MakeMessage(std::int64_t arg) {
  const bool short_pairs = arg >= kShortPairs;
  const auto count =
      static_cast<std::size_t>(short_pairs ? arg - kShortPairs : arg);
  std::vector<bench::Pair> pairs = bench::MakePairs(count - 2, true);
  if (short_pairs) {
    for (bench::Pair& p : pairs) {
      p.key = "k" + p.key.substr(p.key.size() - 3);
      p.value.clear();
    }
  }
  pairs.insert(pairs.begin() + static_cast<std::ptrdiff_t>(count / 3),
               {"CMD", "login"});
  pairs.insert(pairs.begin() + static_cast<std::ptrdiff_t>(2 * count / 3),
               {"note", "\"a;b=c\""});
  Message m;
  m.text = bench::ToText(pairs);
  m.reads = {"CMD", pairs[0].key, pairs[count / 2].key, "note", "absent"};
  m.replaced = pairs[1].key;
  m.added = "reply";
  return m;
}

// What each side hands back of one message, to check that they agree.
struct Seen {
  std::size_t read_bytes = 0;
  std::size_t text_size = 0;
};

Seen HandleWithRecord(Record& record, const Message& m) {
  Seen seen;
  record.parse(m.text.data(), static_cast<std::int32_t>(m.text.size()));
  for (const std::string& key : m.reads) {
    const char* value = record.get(key.c_str());
    benchmark::DoNotOptimize(value);
    seen.read_bytes += std::char_traits<char>::length(value);
  }
  record.set(m.replaced.c_str(), "changed");
  record.set(m.added.c_str(), "ok");
  const std::string& out = record.str();
  benchmark::DoNotOptimize(out.data());
  seen.text_size = out.size();
  return seen;
}

// The obvious code: every operation under the lock, values read in place.
struct LockedMap {
  std::recursive_mutex mutex;
  bench::StringMap map;
  std::string out;
};

Seen HandleWithMap(LockedMap& locked, const Message& m) {
  Seen seen;
  {
    std::lock_guard<std::recursive_mutex> hold(locked.mutex);
    bench::ParseIntoMap(locked.map, m.text.data(), m.text.size());
  }
  for (const std::string& key : m.reads) {
    const char* value = "";
    {
      std::lock_guard<std::recursive_mutex> hold(locked.mutex);
      const auto it = locked.map.find(key);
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

bool Agree(const Message& m) {
  Record record;
  LockedMap locked;
  const Seen ours = HandleWithRecord(record, m);
  const Seen theirs = HandleWithMap(locked, m);
  return ours.read_bytes == theirs.read_bytes &&
         ours.text_size == theirs.text_size && record.str() == locked.out;
}

void ReportMessages(benchmark::State& state, const bench::AllocCount& before) {
  const bench::AllocCount after = bench::ThreadAllocCount();
  state.counters["allocs_per_message"] =
      benchmark::Counter(static_cast<double>(after.calls - before.calls),
                         benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations());
}

// Messages a timed block: a few microseconds of the record's 8-pair ones.
constexpr int kBlock = 16;

void BM_MessageRecord(benchmark::State& state) {
  const Message m = MakeMessage(state.range(0));
  if (!Agree(m)) state.SkipWithError("record and map disagree");
  Record record;
  HandleWithRecord(record, m);  // the steady state: the record in use
  const bench::AllocCount before = bench::ThreadAllocCount();
  bench::BlockFloor<kBlock> floor;
  for (auto _ : state) {
    HandleWithRecord(record, m);
    floor.Tick();
  }
  ReportMessages(state, before);
  floor.Report(state);
}

void BM_MessageMap(benchmark::State& state) {
  const Message m = MakeMessage(state.range(0));
  LockedMap locked;
  HandleWithMap(locked, m);
  const bench::AllocCount before = bench::ThreadAllocCount();
  bench::BlockFloor<kBlock> floor;
  for (auto _ : state) {
    HandleWithMap(locked, m);
    floor.Tick();
  }
  ReportMessages(state, before);
  floor.Report(state);
}

BENCHMARK(BM_MessageRecord)
    ->Name("message/kelocommon")
    ->Arg(8)
    ->Arg(20)
    ->Arg(100)
    ->Arg(kShortPairs + 200);
BENCHMARK(BM_MessageMap)
    ->Name("message/map")
    ->Arg(8)
    ->Arg(20)
    ->Arg(100)
    ->Arg(kShortPairs + 200);

}  // namespace
