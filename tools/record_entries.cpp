/*
 * Copies a record's entries out in text order and, separately, turns raw bytes into text that fits
 * on one line. The ordering is left to WalkInTextOrder, which is handed two sources and one sink.
 */
#include "tools/record_entries.h"

#include <cstddef>
#include <utility>

#include "record/text_order.h"

namespace kelo {

std::vector<Entry> ListEntries(Record& record) {
  std::vector<Entry> entries;
  auto add = [&entries](const char* key, std::size_t key_size,
                        const char* value, std::size_t value_size) {
    // Copies by explicit size, so a NUL byte inside a key or value is kept.
    entries.push_back(
        Entry{std::string(key, key_size), std::string(value, value_size)});
  };
  // The CMD entries are looked up by their spellings; visit gives the rest.
  kelocommon::WalkInTextOrder(
      true,
      [&record](const auto& put) {
        std::string value;
        for (const char* spelling : kelocommon::kCmdSpellings) {
          if (record.find(spelling, value)) {
            put(spelling, 3, value.data(), value.size());
          }
        }
      },
      [&record](auto&& put) { record.visit(put); }, add);
  return entries;
}

std::string EscapeForLine(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    // Where char is signed, 0xe9 would be negative and index before kHex; unsigned, it gives 14
    // and 9, so \xe9.
    const auto b = static_cast<unsigned char>(c);
    // Backslash is escaped too, so a literal \x09 in the data (written \x5cx09) differs from a
    // tab.
    if (b < 0x20 || b == '\\' || b >= 0x7f) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace kelo
