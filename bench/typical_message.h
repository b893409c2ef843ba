// The typical use, end to end: a text of pairs arrives and is parsed, a few
// values are read, a couple are changed, and the text goes out again with CMD
// in front, message after message on one record. Shared by the timed
// benchmark and the instruction counts.

#ifndef KELOCOMMON_BENCH_TYPICAL_MESSAGE_H_
#define KELOCOMMON_BENCH_TYPICAL_MESSAGE_H_

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kelocommon.h"
#include "pair_text.h"

namespace bench {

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

inline Message MakeMessage(std::int64_t arg) {
  const bool short_pairs = arg >= kShortPairs;
  const auto count =
      static_cast<std::size_t>(short_pairs ? arg - kShortPairs : arg);
  std::vector<Pair> pairs = MakePairs(count - 2, true);
  if (short_pairs) {
    for (Pair& p : pairs) {
      p.key = "k" + p.key.substr(p.key.size() - 3);
      p.value.clear();
    }
  }
  pairs.insert(pairs.begin() + static_cast<std::ptrdiff_t>(count / 3),
               {"CMD", "login"});
  pairs.insert(pairs.begin() + static_cast<std::ptrdiff_t>(2 * count / 3),
               {"note", "\"a;b=c\""});
  Message m;
  m.text = ToText(pairs);
  m.reads = {"CMD", pairs[0].key, pairs[count / 2].key, "note", "absent"};
  m.replaced = pairs[1].key;
  m.added = "reply";
  return m;
}

// What a side hands back of one message, to check that two sides agree.
struct Seen {
  std::size_t read_bytes = 0;
  std::size_t text_size = 0;
};

inline Seen HandleWithRecord(Record& record, const Message& m) {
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

}  // namespace bench

#endif  // KELOCOMMON_BENCH_TYPICAL_MESSAGE_H_
