// Inputs shared by the record benchmarks: texts of numbered pairs in the
// record text form, in key order or shuffled, and the same pairs split out.

#ifndef KELOCOMMON_BENCH_PAIR_TEXT_H_
#define KELOCOMMON_BENCH_PAIR_TEXT_H_

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct Pair {
  std::string key;
  std::string value;
};

// `count` pairs "k000001" = "value000001" (20 bytes each in text form), in
// key order, or in one fixed shuffled order.
inline std::vector<Pair> MakePairs(std::size_t count, bool shuffled) {
  std::vector<Pair> pairs(count);
  char buffer[32];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(buffer, sizeof buffer, "k%06zu", i);
    pairs[i].key = buffer;
    std::snprintf(buffer, sizeof buffer, "value%06zu", i);
    pairs[i].value = buffer;
  }
  if (shuffled) {
    std::mt19937 random(20240601);
    std::shuffle(pairs.begin(), pairs.end(), random);
  }
  return pairs;
}

// Keys of 24 bytes sharing an 18-byte prefix, as lookups in a real record
// often do.
inline std::vector<Pair> MakeLongKeyPairs(std::size_t count) {
  std::vector<Pair> pairs(count);
  char buffer[48];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(buffer, sizeof buffer, "key-of-the-record-%06zu", i);
    pairs[i].key = buffer;
    std::snprintf(buffer, sizeof buffer, "value%06zu", i);
    pairs[i].value = buffer;
  }
  return pairs;
}

inline std::string ToText(const std::vector<Pair>& pairs) {
  std::string text;
  for (const Pair& p : pairs) {
    text += p.key;
    text += '=';
    text += p.value;
    text += ';';
  }
  return text;
}

}  // namespace bench

#endif  // KELOCOMMON_BENCH_PAIR_TEXT_H_
