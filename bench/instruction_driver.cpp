// Runs one workload a given number of times, for bench/count_instructions,
// which counts the instructions of two run lengths under valgrind and takes
// the difference: what the program does once (start-up, making the inputs,
// checking them, the first call, exit) cancels, and what is left is the
// operations themselves.
//
//   instruction_driver --list        name, items per operation, runs
//   instruction_driver NAME N        NAME's inputs, one call, then N calls
//
// Each workload checks its inputs before the calls it repeats (the record
// holds what the text says, strToTime reads what strptime reads), so a count
// is never of work that went wrong.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <functional>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelocommon.h"
#include "other_thread.h"
#include "pair_text.h"
#include "stamps.h"
#include "typical_message.h"

namespace {

[[noreturn]] void Fail(const std::string& why) {
  throw std::runtime_error(why);
}

struct Workload {
  std::string name;
  std::size_t items;  // per operation: pairs, entries written, calls
  std::size_t runs;   // the shorter run length bench/count_instructions uses
  std::function<void(std::size_t)> run;  // makes its inputs, then N calls
};

// The typical message, on a record in its steady state.
void RunMessages(std::int64_t arg, std::size_t n) {
  const bench::Message m = bench::MakeMessage(arg);
  Record record;
  bench::HandleWithRecord(record, m);
  if (record.str().find("CMD=login;") != 0) Fail("the message went wrong");
  for (std::size_t i = 0; i < n; ++i) bench::HandleWithRecord(record, m);
}

std::string CheckedText(std::size_t pairs, bool shuffled) {
  const std::vector<bench::Pair> made = bench::MakePairs(pairs, shuffled);
  std::vector<bench::Pair> ordered = made;
  std::sort(
      ordered.begin(), ordered.end(),
      [](const bench::Pair& a, const bench::Pair& b) { return a.key < b.key; });
  std::string text = bench::ToText(made);
  Record record;
  record.parse(text.data(), static_cast<std::int32_t>(text.size()));
  if (record.str() != bench::ToText(ordered)) Fail("parse went wrong");
  return text;
}

// A parse refilling one record, as a stream of messages does.
void RunParse(std::size_t pairs, bool shuffled, std::size_t n) {
  const std::string text = CheckedText(pairs, shuffled);
  Record record;
  for (std::size_t i = 0; i <= n; ++i) {
    record.parse(text.data(), static_cast<std::int32_t>(text.size()));
  }
}

void RunStr(std::size_t pairs, std::size_t n) {
  const std::string text = CheckedText(pairs, false);
  Record record;
  record.parse(text.data(), static_cast<std::int32_t>(text.size()));
  for (std::size_t i = 0; i <= n; ++i) {
    const std::string& out = record.str();
    benchmark::DoNotOptimize(out.data());
  }
}

// get on a record of `entries`: 1,000 keys of 24 bytes set one by one, or a
// million short ones parsed from a shuffled text, as the timed benchmarks
// fill them. Looked up in a shuffled order; an absent key is a present one
// with its last byte changed, so the search goes as deep.
void RunGet(std::size_t entries, bool present, std::size_t n) {
  Record record;
  std::vector<bench::Pair> pairs;
  if (entries <= 1000) {
    pairs = bench::MakeLongKeyPairs(entries);
    for (const bench::Pair& p : pairs) {
      record.set(p.key.c_str(), p.value.c_str());
    }
  } else {
    pairs = bench::MakePairs(entries, true);
    const std::string text = bench::ToText(pairs);
    record.parse(text.data(), static_cast<std::int32_t>(text.size()));
  }
  std::vector<std::string> keys;
  keys.reserve(pairs.size());
  for (const bench::Pair& p : pairs) {
    keys.push_back(p.key);
    if (!present) keys.back().back() = 'x';
    const char* value = record.get(keys.back().c_str());
    if (present ? p.value != value : *value != 0) Fail("get went wrong");
  }
  std::mt19937 random(7);
  std::shuffle(keys.begin(), keys.end(), random);
  for (std::size_t i = 0, k = 0; i <= n; ++i) {
    const char* value = record.get(keys[k].c_str());
    benchmark::DoNotOptimize(value);
    if (++k == keys.size()) k = 0;
  }
}

// Whether strToTime's and strptime's results agree on the fields of the
// layout (strToTime reads a missing year or month as 0, strptime leaves it).
bool SameFields(const std::tm& a, const std::tm& b, const std::string& layout) {
  const auto has = [&](char c) { return layout.find(c) != std::string::npos; };
  return (!has('Y') || a.tm_year == b.tm_year) &&
         (!has('m') || a.tm_mon == b.tm_mon) &&
         (!has('d') || a.tm_mday == b.tm_mday) &&
         (!has('H') || a.tm_hour == b.tm_hour) &&
         (!has('M') || a.tm_min == b.tm_min) &&
         (!has('S') || a.tm_sec == b.tm_sec);
}

// strToTime and strptime on the same stamps, which both must read alike.
void RunTime(const char* format, bool ours, std::size_t n) {
  const char* layout = format != nullptr ? format : "YYYY-mm-dd HH:MM:SS";
  const std::string percent = bench::PercentLayout(layout);
  const std::vector<std::string> stamps = bench::MakeStamps(percent.c_str());
  for (const std::string& s : stamps) {
    std::tm a;
    std::tm b{};
    if (!strToTime(&a, s.c_str(), format) ||
        strptime(s.c_str(), percent.c_str(), &b) == nullptr ||
        !SameFields(a, b, layout)) {
      Fail("strToTime and strptime read " + s + " apart");
    }
  }
  for (std::size_t i = 0; i <= n; ++i) {
    const char* s = stamps[i & (bench::kStampCount - 1)].c_str();
    if (ours) {
      std::tm tm;
      const bool ok = strToTime(&tm, s, format);
      benchmark::DoNotOptimize(ok);
      benchmark::DoNotOptimize(tm);
    } else {
      std::tm tm{};
      const char* end = strptime(s, percent.c_str(), &tm);
      benchmark::DoNotOptimize(end);
      benchmark::DoNotOptimize(tm);
    }
  }
}

// The common layouts (the fast way through strToTime) and a null format for
// the default one; then the formats outside them (bench::kOtherFormats).
const char* const kTimeFormats[] = {
    nullptr,
    "YYYY-mm-dd",
    "YYYY-mm-dd HH:MM",
    "YYYY-mm-dd HH:MM:SS",
    "dd.mm.YYYY",
    "dd.mm.YYYY HH:MM",
    "dd.mm.YYYY HH:MM:SS",
    "mm/dd/YYYY",
    "mm/dd/YYYY HH:MM",
    "mm/dd/YYYY HH:MM:SS",
    "HH:MM",
    "HH:MM:SS",
};

std::vector<Workload> Workloads() {
  std::vector<Workload> w;
  using std::placeholders::_1;
  for (const std::int64_t pairs : {8, 20, 100}) {
    w.push_back({"message/" + std::to_string(pairs),
                 static_cast<std::size_t>(pairs), 200,
                 std::bind(RunMessages, pairs, _1)});
  }
  w.push_back({"message/200_short", 200, 100,
               std::bind(RunMessages, bench::kShortPairs + 200, _1)});
  for (const std::size_t pairs : {std::size_t{1000}, std::size_t{100000}}) {
    for (const bool shuffled : {false, true}) {
      w.push_back({std::string("parse/") +
                       (shuffled ? "shuffled/" : "ordered/") +
                       std::to_string(pairs),
                   pairs, pairs == 1000 ? std::size_t{20} : std::size_t{1},
                   std::bind(RunParse, pairs, shuffled, _1)});
    }
  }
  for (const std::size_t pairs :
       {std::size_t{8}, std::size_t{100}, std::size_t{10000}}) {
    w.push_back({"str/" + std::to_string(pairs), pairs,
                 pairs == 10000 ? std::size_t{5} : std::size_t{200},
                 std::bind(RunStr, pairs, _1)});
  }
  for (const std::size_t entries : {std::size_t{1000}, std::size_t{1000000}}) {
    for (const bool present : {true, false}) {
      w.push_back({std::string("get/") + (present ? "present/" : "absent/") +
                       std::to_string(entries),
                   1, 5000, std::bind(RunGet, entries, present, _1)});
    }
  }
  std::vector<const char*> formats(std::begin(kTimeFormats),
                                   std::end(kTimeFormats));
  formats.insert(formats.end(), std::begin(bench::kOtherFormats),
                 std::end(bench::kOtherFormats));
  for (const char* format : formats) {
    for (const bool ours : {true, false}) {
      w.push_back({"time/" + bench::FormatName(format) +
                       (ours ? "/kelocommon" : "/strptime"),
                   1, bench::kStampCount,
                   std::bind(RunTime, format, ours, _1)});
    }
  }
  return w;
}

int Main(int argc, char** argv) {
  const std::vector<Workload> workloads = Workloads();
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const Workload& w : workloads) {
      std::printf("%s %zu %zu\n", w.name.c_str(), w.items, w.runs);
    }
    return 0;
  }
  if (argc != 3) Fail("usage: instruction_driver --list | NAME RUNS");
  char* end = nullptr;
  const unsigned long long n = std::strtoull(argv[2], &end, 10);
  if (*argv[2] == 0 || *end != 0) Fail(std::string("bad count ") + argv[2]);
  for (const Workload& w : workloads) {
    if (w.name == argv[1]) {
      const bench::OtherThread other;
      w.run(static_cast<std::size_t>(n));
      return 0;
    }
  }
  Fail(std::string("no workload ") + argv[1]);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "instruction_driver: %s\n", e.what());
    return 2;
  }
}
