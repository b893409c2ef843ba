#include "tools/record_entries.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs Listed(Record& record) {
  Pairs out;
  for (const kelo::Entry& e : kelo::ListEntries(record)) {
    out.emplace_back(e.key, e.value);
  }
  return out;
}

// Records set entry by entry, and what ListEntries must give back, in str's
// order. Most hold keys with "=" or values with ";", whose text form splits
// in more than one way.
// cppcheck takes the members for unused, since only a table initialises them.
struct SplitCase {
  const char* name;
  // cppcheck-suppress unusedStructMember
  Pairs set;
  // cppcheck-suppress unusedStructMember
  Pairs listed;
};

const SplitCase kSplitCases[] = {
    {"empty", {}, {}},
    {"plain", {{"B", "2"}, {"A", "1"}}, {{"A", "1"}, {"B", "2"}}},
    {"cmd_keys_first",
     {{"a", "1"}, {"cmd", "x"}, {"CMD", "go"}, {"Z", "9"}},
     {{"CMD", "go"}, {"cmd", "x"}, {"Z", "9"}, {"a", "1"}}},
    // Every spelling, each beside keys that sort between them.
    {"every_cmd_spelling",
     {{"cmd", "8"},
      {"cmD", "7"},
      {"cMd", "6"},
      {"cMD", "5"},
      {"Cmd", "4"},
      {"CmD", "3"},
      {"CMd", "2"},
      {"CMD", "1"},
      {"CMDx", "a"},
      {"Cm", "b"},
      {"cm", "c"},
      {"cmdd", "d"},
      {"", "e"}},
     {{"CMD", "1"},
      {"CMd", "2"},
      {"CmD", "3"},
      {"Cmd", "4"},
      {"cMD", "5"},
      {"cMd", "6"},
      {"cmD", "7"},
      {"cmd", "8"},
      {"", "e"},
      {"CMDx", "a"},
      {"Cm", "b"},
      {"cm", "c"},
      {"cmdd", "d"}}},
    {"cmd_with_empty_value",
     {{"b", "1"}, {"Cmd", ""}},
     {{"Cmd", ""}, {"b", "1"}}},
    {"value_with_separators",
     {{"A", "x;y"}, {"B", "b=c"}},
     {{"A", "x;y"}, {"B", "b=c"}}},
    {"value_looks_like_pairs", {{"A", "x;B=1;C=2"}}, {{"A", "x;B=1;C=2"}}},
    // Written a=b=z;a=b=z; : both halves read as either entry.
    {"key_with_equals_and_its_prefix",
     {{"a", "b=z"}, {"a=b", "z"}},
     {{"a", "b=z"}, {"a=b", "z"}}},
    {"key_with_semicolon", {{"a;b", "z"}}, {{"a;b", "z"}}},
    {"empty_key", {{"", "v"}, {"A", "1"}}, {{"", "v"}, {"A", "1"}}},
    {"empty_values", {{"A", ""}, {"B", ""}}, {{"A", ""}, {"B", ""}}},
    // Written a=;b=; : a first split into two absent keys a and b, both
    // reported empty by get, must be found out.
    {"one_key_that_reads_as_two_empty_ones", {{"a=;b", ""}}, {{"a=;b", ""}}},
    {"empty_values_beside_such_a_key",
     {{"a", ""}, {"b", ""}, {"a=;b", ""}},
     {{"a", ""}, {"a=;b", ""}, {"b", ""}}},
    // CMD=1=a;CMD=1=a; : the second half must not be taken as CMD again.
    {"cmd_key_and_a_key_starting_with_cmd",
     {{"CMD=1", "a"}, {"CMD", "1=a"}},
     {{"CMD", "1=a"}, {"CMD=1", "a"}}},
    {"quotes_and_high_bytes",
     {{"K", "say \"hi\""}, {"\xe9", "\x01\n"}, {"z", "\t"}},
     {{"K", "say \"hi\""}, {"z", "\t"}, {"\xe9", "\x01\n"}}},
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class ListEntriesSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ListEntriesSplit, GivesEveryEntryInStrOrder) {
  Record record;
  for (const auto& [key, value] : GetParam().set) {
    record.set(key.c_str(), value.c_str());
  }
  EXPECT_EQ(Listed(record), GetParam().listed);
}

INSTANTIATE_TEST_SUITE_P(Records, ListEntriesSplit,
                         ::testing::ValuesIn(kSplitCases),
                         [](const auto& test) { return test.param.name; });

TEST(ListEntries, ReadsARecordFilledByParse) {
  const std::string text = "B=2;CMD=go;A=\"x;y\";\"k=1\"=\"v;w\"";
  Record record;
  record.parse(text.data(), static_cast<std::int32_t>(text.size()));
  EXPECT_EQ(Listed(record),
            (Pairs{{"CMD", "go"}, {"A", "x;y"}, {"B", "2"}, {"k=1", "v;w"}}));
}

// Random records over the bytes that make the text ambiguous: whatever they
// hold, the listing is exactly what was stored, in str's order.
TEST(ListEntries, MatchesTheStoredEntriesOfRandomRecords) {
  const std::string alphabet = "ab=;CMDcmd";
  std::mt19937 random(20240529);
  auto text = [&](std::size_t most) {
    std::string s(random() % (most + 1), ' ');
    for (char& c : s) c = alphabet[random() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 3000; ++round) {
    Record record;
    std::map<std::string, std::string> stored;
    const int count = static_cast<int>(random() % 7);
    for (int i = 0; i < count; ++i) {
      const std::string key = text(4);
      const std::string value = text(4);
      record.set(key.c_str(), value.c_str());
      stored[key] = value;
    }
    const std::vector<kelo::Entry> entries = kelo::ListEntries(record);
    std::map<std::string, std::string> listed;
    std::string written;  // the listing in str's form
    for (const kelo::Entry& e : entries) {
      listed[e.key] = e.value;
      written += e.key + "=" + e.value + ";";
    }
    ASSERT_EQ(entries.size(), listed.size()) << "a key listed twice";
    ASSERT_EQ(listed, stored) << record.str();
    ASSERT_EQ(written, record.str());
  }
}

// A large record whose every key holds "=" and every value ";".
TEST(ListEntries, ListsALargeAmbiguousRecord) {
  Record record;
  std::map<std::string, std::string> stored;
  for (int i = 0; i < 5000; ++i) {
    const std::string n = std::to_string(i);
    stored["k=" + n] = "v;" + n + "=";
    record.set(("k=" + n).c_str(), ("v;" + n + "=").c_str());
  }
  std::map<std::string, std::string> listed;
  for (const kelo::Entry& e : kelo::ListEntries(record)) {
    listed[e.key] = e.value;
  }
  EXPECT_EQ(listed, stored);
}

TEST(EscapeForLine, EscapesOnlyBytesUnreadableOrAmbiguousOnALine) {
  const struct {
    std::string in;
    std::string out;
  } kCases[] = {
      {"", ""},
      {"plain text ~!\"=;", "plain text ~!\"=;"},
      {"a\tb\nc", "a\\x09b\\x0ac"},
      {std::string("\0\x01\x1f", 3), "\\x00\\x01\\x1f"},
      {"back\\slash", "back\\x5cslash"},
      {"\x7f\x80\xe9\xff", "\\x7f\\x80\\xe9\\xff"},
      {"\x20\x7e", " ~"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(kelo::EscapeForLine(c.in), c.out) << c.in;
  }
}

}  // namespace
