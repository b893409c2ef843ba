// Splitting a record's text form back into its entries.
//
// str writes key "=" value ";" for every entry, CMD keys first, each group in
// key order, without quoting. A key may hold "=" and ";", a value ";", so the
// text alone may split in several ways. The record itself settles it: a
// split is a run of pieces key "=" value ";" where get(key) is exactly that
// value, the keys follow str's order, and each key exists. Such a split uses
// distinct entries of the record whose written lengths add up to the whole
// text, so it uses every entry: it is the record's contents.
//
// get cannot tell an absent key from an empty value. The search first takes
// every such key on trust, then confirms them all at once on a copy (setting
// an absent key would lengthen the text); only if that fails does it search
// again, testing each such key on its own.

#include "tools/record_entries.h"

#include <cstddef>
#include <cstring>
#include <set>
#include <tuple>
#include <unordered_map>

namespace kelo {
namespace {

constexpr std::size_t kNone = std::string::npos;

bool IsCmdKey(const std::string& text, std::size_t begin, std::size_t end) {
  if (end - begin != 3) return false;
  const char* want = "cmd";
  for (std::size_t i = 0; i < 3; ++i) {
    char c = text[begin + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != want[i]) return false;
  }
  return true;
}

class Splitter {
 public:
  Splitter(Record& record, const std::string& text)
      : record_(record), text_(text) {}

  // A split of the whole text, or none. With `trust_empty`, a key that get
  // reports empty is taken to exist.
  std::optional<std::vector<Entry>> Split(bool trust_empty) {
    trust_empty_ = trust_empty;
    failed_.clear();

    std::vector<Frame> path{Frame{0, kCmdGroup, kNone, kNone, 0}};
    while (!path.empty()) {
      Frame& top = path.back();
      if (top.pos == text_.size()) return EntriesOf(path);
      std::optional<Frame> next = NextChoice(top);
      if (!next) {
        failed_.insert(top.State());
        path.pop_back();
      } else if (failed_.count(next->State()) == 0) {
        path.push_back(*next);
      }
    }
    return std::nullopt;
  }

 private:
  enum Group { kCmdGroup, kOtherGroup };

  // A piece boundary: the text from `pos` on is still to split; the piece
  // before it had the key [key_begin, key_end) in `group`.
  struct Frame {
    std::size_t pos;
    Group group;
    std::size_t key_begin;  // kNone: no key yet in this group
    std::size_t key_end;
    std::size_t search_from;  // where to look for the next candidate "="

    std::tuple<std::size_t, int, std::size_t, std::size_t> State() const {
      return {pos, group, key_begin, key_end};
    }
  };

  // The next piece that may follow `from`, trying each "=" in turn as the end
  // of its key.
  std::optional<Frame> NextChoice(Frame& from) {
    for (;;) {
      const std::size_t eq = text_.find('=', from.search_from);
      if (eq == kNone) return std::nullopt;
      from.search_from = eq + 1;

      const bool cmd = IsCmdKey(text_, from.pos, eq);
      Group group = cmd ? kCmdGroup : kOtherGroup;
      if (cmd && from.group != kCmdGroup) continue;
      const bool same_group = group == from.group && from.key_begin != kNone;
      if (same_group && !Follows(from, eq)) continue;

      const std::string key = text_.substr(from.pos, eq - from.pos);
      const char* value = record_.get(key.c_str());
      const std::size_t length = std::strlen(value);
      const std::size_t end = eq + 1 + length;
      if (end >= text_.size() || text_[end] != ';' ||
          text_.compare(eq + 1, length, value) != 0) {
        continue;
      }
      if (length == 0 && !trust_empty_ && !Exists(key)) continue;
      return Frame{end + 1, group, from.pos, eq, end + 1};
    }
  }

  // Whether the key [from.pos, eq) comes after the previous key of its group.
  bool Follows(const Frame& from, std::size_t eq) const {
    return text_.compare(from.pos, eq - from.pos, text_, from.key_begin,
                         from.key_end - from.key_begin) > 0;
  }

  // Whether `key` is stored, for a key whose value get reports empty.
  bool Exists(const std::string& key) {
    auto known = exists_.find(key);
    if (known != exists_.end()) return known->second;
    Record probe(record_);
    probe.set(key.c_str(), "");
    const bool exists = probe.str().size() == text_.size();
    exists_.emplace(key, exists);
    return exists;
  }

  std::vector<Entry> EntriesOf(const std::vector<Frame>& path) const {
    std::vector<Entry> entries;
    entries.reserve(path.size() - 1);
    for (std::size_t i = 1; i < path.size(); ++i) {
      const Frame& f = path[i];
      entries.push_back(
          Entry{text_.substr(f.key_begin, f.key_end - f.key_begin),
                text_.substr(f.key_end + 1, f.pos - f.key_end - 2)});
    }
    return entries;
  }

  Record& record_;
  const std::string& text_;
  bool trust_empty_ = true;
  std::set<std::tuple<std::size_t, int, std::size_t, std::size_t>> failed_;
  std::unordered_map<std::string, bool> exists_;
};

// Whether every key of `entries` with an empty value is stored in `record`
// whose text is `text`: setting the key on a copy lengthens the text when it
// is not.
bool AllStored(const Record& record, const std::string& text,
               const std::vector<Entry>& entries) {
  Record probe(record);
  for (const Entry& e : entries) {
    if (e.value.empty()) probe.set(e.key.c_str(), "");
  }
  return probe.str().size() == text.size();
}

}  // namespace

std::optional<std::vector<Entry>> ListEntries(Record& record) {
  const std::string text = record.str();
  Splitter splitter(record, text);
  std::optional<std::vector<Entry>> entries = splitter.Split(true);
  if (entries && AllStored(record, text, *entries)) return entries;
  return splitter.Split(false);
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
