// What kelocommon.hpp does beyond calling the C interface: find and str copy
// texts of any length through caller buffers, sized again when another
// thread lengthens them in between, and str reuses one text per thread.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#define KELOCOMMON_GLOBAL_NAMES
#include "kelocommon.hpp"

namespace {

// The classes are the header's own, under the namespace.
static_assert(std::is_same_v<kelo::Record, ::Record>,
              "KELOCOMMON_GLOBAL_NAMES brings kelo::Record in");
static_assert(sizeof(kelo::Record) == sizeof(void*),
              "a record is its handle and nothing else");

// A record is a value type: moved without a copy and without throwing (so
// that containers move it), copied and assigned from a const record or a
// temporary.
static_assert(std::is_nothrow_move_constructible_v<Record>);
static_assert(std::is_nothrow_move_assignable_v<Record>);
static_assert(std::is_copy_assignable_v<Record>);  // from const Record&
static_assert(std::is_assignable_v<Record&, const Record&>);
static_assert(std::is_assignable_v<Record&, Record>);

// Lengths around the header's first buffer of find (256 bytes with its NUL)
// and around the room that str keeps from one call to the next.
const std::size_t kLengths[] = {0,   1,     254,  255,  256,  257,
                                511, 1023,  1024, 1025, 4096, 100000,
                                3,   70000, 0,    2000, 5};

TEST(Find, CopiesValuesOfEveryLengthWhole) {
  Record r;
  for (std::size_t length : kLengths) {
    const std::string value(length, static_cast<char>('a' + length % 26));
    r.set("k", value.c_str());
    std::string found = "unchanged";
    ASSERT_TRUE(r.find("k", found)) << length;
    EXPECT_EQ(found, value) << length;
    // A string that already holds a longer text is filled in all the same.
    found.assign(200000, 'x');
    ASSERT_TRUE(r.find("k", found)) << length;
    EXPECT_EQ(found, value) << length;
  }
}

TEST(Find, KeyMayBeTheValueItFillsInWhateverTheLength) {
  for (std::size_t length :
       {std::size_t{10}, std::size_t{300}, std::size_t{5000}}) {
    Record r;
    const std::string value(length, 'v');
    r.set("key", value.c_str());
    std::string text = "key";
    ASSERT_TRUE(r.find(text.c_str(), text));
    EXPECT_EQ(text, value);
  }
}

TEST(Str, WritesRecordsOfEveryLengthOneAfterAnother) {
  // One thread's text goes through texts that grow and shrink, so that each
  // way of the room kept between calls is taken.
  Record r;
  for (std::size_t length : kLengths) {
    const std::string value(length, 'v');
    r.set("k", value.c_str());
    const std::string& text = r.str();
    EXPECT_EQ(text, "k=" + value + ";") << length;
    EXPECT_EQ(std::strlen(text.c_str()), text.size()) << length;
  }
}

TEST(Str, EmptyRecordGivesEmptyText) {
  Record big;
  big.set("k", std::string(5000, 'v').c_str());
  static_cast<void>(big.str());
  Record empty;
  EXPECT_EQ(empty.str(), "");
}

TEST(ValueType, MovesTakeTheHandleAndCopiesShareNothing) {
  Record a;
  a.set("k", "value");
  a.set("j", "1");
  const char* value = a.get("k");

  // A move takes the same entries: a pointer into them stays valid.
  Record b(std::move(a));
  EXPECT_EQ(b.get("k"), value);
  EXPECT_EQ(b.size(), 2u);

  // The moved-from record takes a copy, and then another record's entries.
  const Record& source = b;
  a = source;
  EXPECT_EQ(a.str(), "j=1;k=value;");
  a.set("k", "changed");
  EXPECT_STREQ(b.get("k"), "value");
  a = Record();
  EXPECT_EQ(a.size(), 0u);
  a.set("new", "entry");

  Record c;
  c = std::move(b);
  EXPECT_EQ(c.get("k"), value);
  Record& self = c;
  c = std::move(self);  // changes nothing
  EXPECT_EQ(c.get("k"), value);
  b = std::move(a);  // into a moved-from record
  EXPECT_EQ(b.str(), "new=entry;");
  std::swap(b, c);
  EXPECT_EQ(b.get("k"), value);
  EXPECT_EQ(c.str(), "new=entry;");
}  // a and every moved-from record are destroyed here

// The reads are const, over the C calls' read-only handle.
TEST(ValueType, ReadsWorkOnAConstRecord) {
  Record r;
  r.parse("b=22;CMD=go;a=1", 15);
  const Record& ro = r;
  EXPECT_EQ(ro.size(), 3u);
  EXPECT_STREQ(ro.get("b"), "22");
  std::string value;
  EXPECT_TRUE(ro.find("a", value));
  EXPECT_EQ(value, "1");
  EXPECT_EQ(ro.str(), "CMD=go;a=1;b=22;");
  std::size_t bytes = 0;
  ro.visit(
      [&bytes](const char*, std::size_t key_size, const char*,
               std::size_t value_size) { bytes += key_size + value_size; });
  EXPECT_EQ(bytes, 10u);
}

TEST(ValueType, ContainersMoveRecordsAsTheyGrow) {
  std::vector<Record> records;
  std::vector<const char*> values;
  for (int i = 0; i < 100; ++i) {
    records.emplace_back();
    records.back().set("k", std::to_string(i).c_str());
    values.push_back(records.back().get("k"));
  }
  // Every reallocation moved the records: their entries were never copied.
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].get("k"), values[i]) << i;
    EXPECT_STREQ(values[i], std::to_string(i).c_str());
  }
}

// Another thread sets the key to values of different lengths, each made of
// one byte that says which length it has; every value found must be one of
// them, whole.
TEST(OneRecordThreads, FindOfAKeyBeingLengthenedGivesOneWholeValue) {
  const std::size_t kValueLengths[] = {3, 300, 3000, 30000};
  std::vector<std::string> values;
  for (std::size_t i = 0; i < 4; ++i) {
    values.emplace_back(kValueLengths[i], static_cast<char>('a' + i));
  }
  Record r;
  r.set("k", values[0].c_str());
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (std::size_t i = 0; !stop.load(); ++i) {
      r.set("k", values[i % 4].c_str());
    }
  });
  int wrong = 0;
  std::string found;
  for (int i = 0; i < 20000; ++i) {
    ASSERT_TRUE(r.find("k", found));
    bool whole = false;
    for (const std::string& v : values) whole = whole || found == v;
    if (!whole) ++wrong;
  }
  stop = true;
  writer.join();
  EXPECT_EQ(wrong, 0);
}

// Another thread sets a key to values of very different lengths; every text
// str gives is the record with one of them, written out whole.
TEST(OneRecordThreads, StrOfARecordBeingLengthenedGivesOneWholeText) {
  std::vector<std::string> values;
  std::vector<std::string> written;
  for (std::size_t length : {std::size_t{3}, std::size_t{300},
                             std::size_t{3000}, std::size_t{30000}}) {
    values.emplace_back(length, 'v');
    written.push_back("a=1;k=" + values.back() + ";");
  }
  Record r;
  r.set("a", "1");
  r.set("k", values[0].c_str());
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (std::size_t i = 0; !stop.load(); ++i) {
      r.set("k", values[i % values.size()].c_str());
    }
  });
  int wrong = 0;
  for (int i = 0; i < 5000; ++i) {
    const std::string& text = r.str();
    bool known = false;
    for (const std::string& w : written) known = known || text == w;
    if (!known) ++wrong;
  }
  stop = true;
  writer.join();
  EXPECT_EQ(wrong, 0);
}

// Whether every entry of `r` is one that the threads below store: "tN" with
// a number, or "p" naming a "tN" key that the record holds too (parse
// stores the two at once, and sets only add or replace "tN" keys).
bool OnlyThreadsEntries(const Record& r) {
  bool ok = true;
  std::string named;
  r.visit([&](const char* key, std::size_t, const char* value, std::size_t) {
    const std::string k = key;
    const std::string v = value;
    if (k == "p") {
      named = v;
    } else if (k.size() < 2 || k[0] != 't' || v.empty() ||
               v.find_first_not_of("0123456789") != std::string::npos) {
      ok = false;
    }
  });
  std::string unused;
  return ok && (named.empty() || r.find(named.c_str(), unused));
}

// Several threads set, parse, write and copy one record at once, each with
// keys of its own. What str writes on any of them reads back as entries the
// threads stored, and a copy is one state of the record.
TEST(OneRecordThreads, SetParseStrAndCopyOnOneRecord) {
  Record r;
  constexpr int kThreads = 6;
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&r, &bad, t] {
      const std::string key = "t" + std::to_string(t);
      for (int i = 0; i < 1500; ++i) {
        const std::string value = std::to_string(i);
        switch (i % 4) {
          case 0:
            r.set(key.c_str(), value.c_str());
            break;
          case 1: {
            const std::string text = key + "=" + value + ";p=" + key;
            r.parse(text.data(), static_cast<std::int32_t>(text.size()));
            break;
          }
          case 2: {
            const std::string text = r.str();  // back.str() refills r.str()'s
            Record back;
            back.parse(text.data(), static_cast<std::int32_t>(text.size()));
            if (!OnlyThreadsEntries(back) || back.str() != text) ++bad;
            break;
          }
          default: {
            // The copy, taken while other threads change r, is what is tested.
            // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
            Record copy(r);
            if (!OnlyThreadsEntries(copy)) ++bad;
            break;
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
