#include "tools/record_entries.h"

#include <cstddef>
#include <utility>

namespace kelo {
namespace {

// The eight letter-case spellings of CMD, whose entries str writes first, in
// key order (an upper-case letter sorts before its lower-case one).
const char* const kCmdSpellings[] = {"CMD", "CMd", "CmD", "Cmd",
                                     "cMD", "cMd", "cmD", "cmd"};

}  // namespace

std::vector<Entry> ListEntries(Record& record) {
  std::vector<Entry> entries;
  for (const char* spelling : kCmdSpellings) {
    std::string value;
    if (record.find(spelling, value)) {
      entries.push_back(Entry{spelling, std::move(value)});
    }
  }
  // visit gives every entry in key order, the CMD ones among them in the
  // same order as above: each is skipped as it comes.
  const std::size_t cmd_count = entries.size();
  std::size_t next_cmd = 0;
  record.visit([&](const char* key, std::size_t key_size, const char* value,
                   std::size_t value_size) {
    if (next_cmd < cmd_count && entries[next_cmd].key.compare(
                                    0, std::string::npos, key, key_size) == 0) {
      ++next_cmd;
      return;
    }
    entries.push_back(
        Entry{std::string(key, key_size), std::string(value, value_size)});
  });
  return entries;
}

std::string EscapeForLine(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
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
