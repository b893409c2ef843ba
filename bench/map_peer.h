// What a user would write instead of Record: a std::map of std::strings
// filled by a plain byte loop and written out with +=. It reads and writes
// the same text form, quoting and the CMD-first order included, so both
// sides of each comparison do the same job (it does not cut texts at zero
// bytes, which the benchmark texts never hold).

#ifndef KELOCOMMON_BENCH_MAP_PEER_H_
#define KELOCOMMON_BENCH_MAP_PEER_H_

#include <cstddef>
#include <map>
#include <string>

namespace bench {

using StringMap = std::map<std::string, std::string>;

// Empties `map`, then stores every pair of the text.
inline void ParseIntoMap(StringMap& map, const char* text, std::size_t size) {
  map.clear();
  std::string key;
  std::string pending;
  bool quoting = false;
  char previous = '\0';
  for (std::size_t i = 0; i < size; ++i) {
    const char b = text[i];
    if (b == '"' && previous != '"') {
      quoting = !quoting;
    } else if (!quoting && b == '=' && key.empty()) {
      key = pending;
      pending.clear();
    } else if (!quoting && b == ';') {
      if (!key.empty()) map.insert_or_assign(key, pending);
      key.clear();
      pending.clear();
    } else {
      pending += b;
    }
    previous = b;
  }
  if (!key.empty()) map.insert_or_assign(key, pending);
}

inline bool IsCmd(const std::string& key) {
  return key.size() == 3 && (key[0] | 0x20) == 'c' && (key[1] | 0x20) == 'm' &&
         (key[2] | 0x20) == 'd';
}

// The CMD entries first, then the others, each group in key order.
inline void WriteMap(const StringMap& map, std::string& out) {
  out.clear();
  std::string tail;
  for (const auto& [key, value] : map) {
    std::string& to = IsCmd(key) ? out : tail;
    to += key;
    to += '=';
    to += value;
    to += ';';
  }
  out += tail;
}

}  // namespace bench

#endif  // KELOCOMMON_BENCH_MAP_PEER_H_
