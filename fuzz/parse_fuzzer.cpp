// Fuzz target for Record::parse and Record::str.
//
// The input is copied to a heap buffer of exactly its length, so ASan catches
// a read past the end. The record read from it is checked against a byte-by-
// byte model of the reading rules: str must write exactly the model's entries,
// CMD entries first. When every key is non-empty and free of '"', '=' and
// ';', and every value is free of '"' and ';', str's text must read back as
// the same entries. Copies and assignments must carry the same entries.
// visit must give the model's entries in key order and find each value; the
// C interface must read the same and write the same text into a buffer of
// any size. The record's small sort and its linking of sorted entries are
// checked on their own too, on the input's pieces between ";" bytes as
// keys: the sort against a stable sort by key, the tree against the order
// it was given.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "kelocommon.h"
#include "kelocommon_c.h"
#include "record/chain_sort.h"
#include "record/entry.h"
#include "record/entry_tree.h"
#include "record/key_order.h"

namespace {

using Entries = std::map<std::string, std::string>;  // byte order, as Record

std::string UpToZero(const std::string& text) {
  return text.substr(0, text.find('\0'));
}

// The reading rules, one byte at a time: a double-quote byte switches quoting
// unless the byte before it is one too (then it is kept); outside quoting the
// first "=" ends the key and ";" ends the pair; a key or value is stored up
// to its first zero byte.
Entries ModelParse(const unsigned char* bytes, std::size_t size) {
  Entries entries;
  std::string key;
  std::string text;
  bool quoting = false;
  unsigned char previous = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned char b = bytes[i];
    if (b == '"' && previous != '"') {
      quoting = !quoting;
    } else if (!quoting && b == '=' && key.empty()) {
      key = text;
      text.clear();
    } else if (!quoting && b == ';') {
      if (!key.empty()) entries[UpToZero(key)] = UpToZero(text);
      key.clear();
      text.clear();
    } else {
      text.push_back(static_cast<char>(b));
    }
    previous = b;
  }
  if (!key.empty()) entries[UpToZero(key)] = UpToZero(text);
  return entries;
}

bool IsCmdKey(const std::string& key) {
  return key.size() == 3 && (key[0] | 0x20) == 'c' && (key[1] | 0x20) == 'm' &&
         (key[2] | 0x20) == 'd';
}

// The text str writes for these entries: CMD entries, then the others, each
// group in key order.
std::string ModelText(const Entries& entries) {
  std::string cmd;
  std::string rest;
  for (const auto& [key, value] : entries) {
    std::string& out = IsCmdKey(key) ? cmd : rest;
    out += key;
    out += '=';
    out += value;
    out += ';';
  }
  return cmd + rest;
}

bool ReadsBackTheSame(const Entries& entries) {
  for (const auto& [key, value] : entries) {
    if (key.empty() || key.find_first_of("\"=;") != std::string::npos ||
        value.find_first_of("\";") != std::string::npos) {
      return false;
    }
  }
  return true;
}

void PrintEscaped(const char* label, const std::string& text) {
  std::fprintf(stderr, "%s (%zu bytes): \"", label, text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      std::fputc(b, stderr);
    } else {
      std::fprintf(stderr, "\\x%02X", b);
    }
  }
  std::fputs("\"\n", stderr);
}

void CheckText(const std::string& actual, const std::string& expected,
               const char* what) {
  if (actual == expected) return;
  std::fprintf(stderr, "%s: wrong text\n", what);
  PrintEscaped("  str", actual);
  PrintEscaped("  expected", expected);
  std::abort();
}

void CheckVisitAndFind(Record& record, const Entries& entries) {
  Entries visited;
  std::string previous;
  record.visit([&](const char* key, std::size_t key_size, const char* value,
                   std::size_t value_size) {
    FUZZ_CHECK(key[key_size] == '\0' && value[value_size] == '\0');
    std::string this_key(key, key_size);
    FUZZ_CHECK(visited.empty() || previous < this_key);
    visited.emplace(this_key, std::string(value, value_size));
    previous = std::move(this_key);
  });
  FUZZ_CHECK(visited == entries);
  for (const auto& [key, value] : entries) {
    std::string found = "not found";
    FUZZ_CHECK(record.find(key.c_str(), found) && found == value);
  }
}

// The C interface on the same bytes: its text whole, and cut to a size that
// the input picks.
void CheckCInterface(const char* bytes, std::int32_t length,
                     const std::string& expected) {
  kelo_record* record = kelo_record_new();
  FUZZ_CHECK(record != nullptr);
  FUZZ_CHECK(kelo_record_parse(record, bytes, length) == KELO_OK);
  FUZZ_CHECK(kelo_record_str(record, nullptr, 0) == expected.size());
  std::string whole(expected.size() + 2, '#');
  FUZZ_CHECK(kelo_record_str(record, &whole[0], expected.size() + 1) ==
             expected.size());
  FUZZ_CHECK(whole == expected + '\0' + '#');
  const std::size_t size =
      length == 0
          ? 1
          : static_cast<unsigned char>(bytes[0]) % (expected.size() + 1) + 1;
  std::string cut(size + 1, '#');
  FUZZ_CHECK(kelo_record_str(record, &cut[0], size) == expected.size());
  FUZZ_CHECK(cut == expected.substr(0, size - 1) + '\0' + '#');
  kelo_record_free(record);
}

// The pieces of the input between ";" bytes, up to their first zero byte,
// as the keys of entries of their own: sorted by SortFewItems, they must
// come in the order a stable sort by key gives; the last of equal keys kept,
// they must link into a tree that walks them in that order.
void CheckSortAndLink(const char* bytes, std::size_t size) {
  using kelocommon::Entry;
  using kelocommon::SortItem;
  constexpr std::size_t kMostItems = 256;  // what SortFewItems is given
  std::vector<SortItem> items;
  for (std::size_t start = 0; start <= size && items.size() < kMostItems;) {
    const char* end =
        static_cast<const char*>(std::memchr(bytes + start, ';', size - start));
    const std::size_t stop =
        end == nullptr ? size : static_cast<std::size_t>(end - bytes);
    const std::string key = UpToZero(std::string(bytes + start, stop - start));
    void* room = ::operator new(kelocommon::EntrySize(key.size(), 0));
    items.push_back(kelocommon::MakeSortItem(
        Entry::Make(room, Entry::Home::kOwn, key.data(), key.size(), "", 0)));
    start = stop + 1;
  }
  const std::size_t count = items.size();
  std::vector<SortItem> expected = items;
  std::stable_sort(expected.begin(), expected.end(),
                   [](const SortItem& a, const SortItem& b) {
                     return kelocommon::CompareKeys(a.entry, b.entry) < 0;
                   });
  std::vector<SortItem> scratch(count);
  bool tie = false;
  SortItem* sorted =
      kelocommon::SortFewItems(items.data(), scratch.data(), count, tie);
  bool words_equal = false;
  for (std::size_t i = 0; i < count; ++i) {
    FUZZ_CHECK(sorted[i].entry == expected[i].entry);
    if (i != 0 && sorted[i - 1].word == sorted[i].word) words_equal = true;
  }
  FUZZ_CHECK(tie == words_equal);
  std::vector<Entry*> dropped;
  const std::size_t kept = kelocommon::KeepLastOfEqualItems(
      sorted, count, [&dropped](Entry* e) { dropped.push_back(e); });
  kelocommon::EntryTree tree;
  tree.LinkSorted(sorted, kept);
  std::size_t walked = 0;
  for (const Entry* e = tree.first(); e != nullptr;
       e = kelocommon::EntryTree::next(e), ++walked) {
    FUZZ_CHECK(walked < kept && e == sorted[walked].entry);
  }
  FUZZ_CHECK(walked == kept && tree.size() == kept);
  tree.Check();
  const auto free_entry = [](Entry* e) {
    void* start = e->start(Entry::Shape::kLinked);
    e->~Entry();
    ::operator delete(start);
  };
  kelocommon::EntryTree::ForEachLinked(tree.TakeAll(), free_entry);
  for (Entry* e : dropped) free_entry(e);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size >
      static_cast<std::size_t>((std::numeric_limits<std::int32_t>::max)())) {
    return 0;
  }
  const auto length = static_cast<std::int32_t>(size);
  const std::unique_ptr<char[]> bytes(new char[size]);
  if (size != 0) std::memcpy(bytes.get(), data, size);

  Record first;
  first.set("stale", "entry");  // parse must replace, not add
  first.parse(bytes.get(), length);

  const Entries entries =
      ModelParse(reinterpret_cast<const unsigned char*>(bytes.get()), size);
  const std::string expected = ModelText(entries);
  const std::string text =
      first.str();  // str's text is reused by the next call
  FUZZ_CHECK(text.find('\0') == std::string::npos);
  CheckText(text, expected, "parse then str");

  for (const auto& [key, value] : entries) {
    FUZZ_CHECK(std::strcmp(first.get(key.c_str()), value.c_str()) == 0);
  }
  CheckVisitAndFind(first, entries);
  CheckCInterface(bytes.get(), length, expected);

  if (ReadsBackTheSame(entries)) {
    Record second;
    second.parse(text.data(), static_cast<std::int32_t>(text.size()));
    CheckText(second.str(), text, "round trip");
    for (const auto& [key, value] : entries) {
      FUZZ_CHECK(std::strcmp(second.get(key.c_str()), value.c_str()) == 0);
    }
  }

  Record copy(first);
  CheckText(copy.str(), text, "copy");
  Record assigned;
  assigned.set("other", "entry");
  assigned = first;
  CheckText(assigned.str(), text, "assignment");
  copy.clear();
  assigned.set("", "changed");
  // Not const: assignment takes its source by non-const reference.
  // cppcheck-suppress constVariable
  Record& same = first;
  first = same;  // self-assignment changes nothing
  CheckText(first.str(), text, "source after the copies changed");

  first.parse(bytes.get(), 0);  // a length of 0 only empties the record
  FUZZ_CHECK(first.str().empty());

  CheckSortAndLink(bytes.get(), size);
  return 0;
}
