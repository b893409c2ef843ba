// Test support: checks on one record that several test programs make, each
// in its own setting (over the library or kelocommon.hpp, with the program's
// own critical-section calls, on a range of thread counts).

#ifndef KELOCOMMON_TESTS_RECORD_CHECKS_H_
#define KELOCOMMON_TESTS_RECORD_CHECKS_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "kelocommon.h"
#include "test_threads.h"

namespace kelocommon_test {

// A generation: k0 .. k<keys - 1> all set to `value`.
inline std::string GenerationText(const std::string& value, int keys) {
  std::string text;
  for (int k = 0; k < keys; ++k) {
    text += "k" + std::to_string(k) + "=" + value + ";";
  }
  return text;
}

// True when the text shows either none of k0 .. k<keys - 1> or all of them
// with one value: what any state of a record is, unless a reader saw part of
// a parse or of an assignment.
inline bool IsWholeGeneration(const std::string& text, int keys) {
  Record check;
  check.parse(text.data(), static_cast<std::int32_t>(text.size()));
  const std::string first = check.get("k0");
  int present = 0;
  for (int k = 0; k < keys; ++k) {
    const std::string value = check.get(("k" + std::to_string(k)).c_str());
    if (!value.empty()) ++present;
    if (value != first) return false;
  }
  return present == 0 || present == keys;
}

// Concurrent sets of different keys on one record: each of `threads` threads
// sets `keys` keys of its own, twice over, reading each back at once and now
// and then reading the whole record (a copy, str). Returns how many reads
// and final entries missed the value last set, counting a final text with
// more or fewer entries than were set as one more; 0 for a record that
// locks. -1 when the threads did not finish within `limit`, the record then
// left to them.
inline int LostSetsOfDifferentKeys(int threads, int keys,
                                   std::chrono::milliseconds limit) {
  struct State {
    Record record;
    std::atomic<int> lost{0};
  };
  auto state = std::make_unique<State>();
  State* s = state.get();
  const bool finished = RunOnThreads(
      threads,
      [s, keys](int t) {
        for (int round = 0; round < 2; ++round) {
          for (int i = 0; i < keys; ++i) {
            const std::string key = std::to_string(t) + "/" + std::to_string(i);
            const std::string value = key + "@" + std::to_string(round);
            s->record.set(key.c_str(), value.c_str());
            // Nobody else sets, clears or replaces this key.
            if (value != s->record.get(key.c_str())) ++s->lost;
            if (i % 512 == 0) {  // whole-record reads, now and then
              Record copy(s->record);
              if (value != copy.get(key.c_str())) ++s->lost;
              (void)s->record.str();
            }
          }
        }
      },
      limit);
  if (!finished) {
    (void)state.release();
    return -1;
  }
  int lost = state->lost.load();
  // Every entry, and nothing else: keys and values hold no ';'.
  Record& r = state->record;
  std::size_t entries = 0;
  for (char c : r.str()) entries += (c == ';') ? 1u : 0u;
  if (entries !=
      static_cast<std::size_t>(threads) * static_cast<std::size_t>(keys)) {
    ++lost;
  }
  for (int t = 0; t < threads; ++t) {
    for (int i = 0; i < keys; ++i) {
      const std::string key = std::to_string(t) + "/" + std::to_string(i);
      if (key + "@1" != r.get(key.c_str())) ++lost;
    }
  }
  return lost;
}

}  // namespace kelocommon_test

#endif  // KELOCOMMON_TESTS_RECORD_CHECKS_H_
