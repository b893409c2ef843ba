// Record: the store, its key order, the text form and the locking.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "hang_report.h"
#include "kelocommon.h"
#include "record_checks.h"

namespace {

using kelocommon_test::GenerationText;
using kelocommon_test::IsWholeGeneration;
using kelocommon_test::LostSetsOfDifferentKeys;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// A copy of the record's text form; the result text itself is refilled by
// the next str call on this thread.
// cppcheck-suppress constParameter ; the library's Record reads are not const
std::string Text(Record& r) { return r.str(); }

Record Make(const Pairs& pairs) {
  Record r;
  for (const auto& [key, value] : pairs) r.set(key.c_str(), value.c_str());
  return r;
}

void Parse(Record& r, const std::string& text) {
  r.parse(text.data(), static_cast<std::int32_t>(text.size()));
}

// Runs `f` on another thread and reports whether it finished within a
// bounded time, so that a deadlock fails the test, with every thread's
// backtrace (hang_report.h), instead of hanging it. The report tells a call
// that hangs from a thread that never started.
// A thread that does not finish is left detached; the process ends soon.
// One that finishes is joined, never detached: MinGW-w64's winpthreads
// (10.0) can hand the record of a detached thread that is ending to the next
// thread made while the ending one still uses it, and that next thread then
// never starts.
template <typename F>
bool FinishesInTime(F f,
                    std::chrono::seconds limit = std::chrono::seconds(10)) {
  auto started = std::make_shared<std::atomic<bool>>(false);
  std::packaged_task<void()> task([started, f = std::move(f)]() mutable {
    started->store(true);
    f();
  });
  std::future<void> done = task.get_future();
  std::thread thread(std::move(task));
  if (done.wait_for(limit) != std::future_status::ready) {
    kelocommon_test::ReportThreads(
        started->load() ? "a call did not finish in time"
                        : "the thread made for a call did not start in time");
    thread.detach();
    return false;
  }
  thread.join();
  done.get();
  return true;
}

const char* StaticEmpty() {
  Record r;
  return r.get("never set");
}

// --- Store -----------------------------------------------------------------

TEST(RecordStore, KeysComeOutInUnsignedByteOrderPrefixFirst) {
  const struct {
    Pairs set_in_this_order;
    const char* written;
  } kCases[] = {
      {{{"b", "1"}, {"a", "2"}, {"ab", "3"}, {"7", "4"}}, "7=4;a=2;ab=3;b=1;"},
      {{{"x", "1"}, {"", "2"}}, "=2;x=1;"},
      {{{"\xE9", "1"}, {"z", "2"}}, "z=2;\xE9=1;"},
      {{{"abd", "1"}, {"ab", "2"}, {"abc", "3"}}, "ab=2;abc=3;abd=1;"},
      {{{"\x7F", "1"}, {"\x80", "2"}, {"\xFF", "3"}, {"\x01", "4"}},
       "\x01=4;\x7F=1;\x80=2;\xFF=3;"},
      {{{"B", "1"}, {"a", "2"}, {"A", "3"}}, "A=3;B=1;a=2;"},
  };
  for (const auto& c : kCases) {
    Record r = Make(c.set_in_this_order);
    EXPECT_EQ(Text(r), c.written);
  }
}

TEST(RecordStore, ManyKeysInAnyInsertionOrderStaySorted) {
  // Ascending, descending and interleaved insertion all rebalance the tree
  // along different paths.
  const int kCount = 2000;
  std::vector<std::vector<int>> orders(3);
  for (int i = 0; i < kCount; ++i) {
    orders[0].push_back(i);
    orders[1].push_back(kCount - 1 - i);
    orders[2].push_back((i * 7919) % kCount);
  }
  std::string expected;
  for (int i = 0; i < kCount; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "k%05d", i);
    expected += std::string(key) + "=" + std::to_string(i) + ";";
  }
  for (const auto& order : orders) {
    Record r;
    for (int i : order) {
      char key[16];
      std::snprintf(key, sizeof key, "k%05d", i);
      r.set(key, std::to_string(i).c_str());
    }
    EXPECT_EQ(Text(r), expected);
    for (int i = 0; i < kCount; i += 97) {
      char key[16];
      std::snprintf(key, sizeof key, "k%05d", i);
      EXPECT_STREQ(r.get(key), std::to_string(i).c_str());
    }
  }
}

TEST(RecordStore, AbsentKeyGivesStaticEmptyTextAndAddsNothing) {
  Record r;
  r.set("a", "1");
  const char* absent = r.get("b");
  EXPECT_STREQ(absent, "");
  EXPECT_EQ(absent, StaticEmpty());
  EXPECT_EQ(Text(r), "a=1;");
}

TEST(RecordStore, EmptyValueIsAnEntryButReadsLikeAnAbsentKey) {
  Record r;
  r.set("A", "");
  EXPECT_EQ(r.get("A"), StaticEmpty());
  EXPECT_EQ(Text(r), "A=;");
}

TEST(RecordStore, EmptyKeyIsAKeyLikeAnyOther) {
  Record r;
  r.set("x", "2");
  r.set("", "v");
  EXPECT_STREQ(r.get(""), "v");
  EXPECT_EQ(Text(r), "=v;x=2;");
}

TEST(RecordStore, NullKeyOrValueReadsAsEmptyText) {
  Record r;
  r.set(nullptr, "v");
  r.set("k", nullptr);
  EXPECT_STREQ(r.get(nullptr), "v");
  EXPECT_STREQ(r.get(""), "v");
  EXPECT_EQ(Text(r), "=v;k=;");
}

TEST(RecordStore, SettingAKeyAgainReplacesItsValueInPlace) {
  Record r = Make({{"a", "1"}, {"b", "2"}, {"c", "3"}});
  r.set("b", "two");
  r.set("b", "two");
  EXPECT_STREQ(r.get("b"), "two");
  EXPECT_EQ(Text(r), "a=1;b=two;c=3;");
  // The largest key takes the tree's fast path for keys at the end.
  r.set("c", "");
  EXPECT_EQ(Text(r), "a=1;b=two;c=;");
}

TEST(RecordStore, KeysAreCaseSensitive) {
  Record r = Make({{"Key", "1"}, {"key", "2"}});
  EXPECT_STREQ(r.get("Key"), "1");
  EXPECT_STREQ(r.get("key"), "2");
  EXPECT_EQ(r.get("KEY"), StaticEmpty());
}

TEST(RecordStore, SetAcceptsTheTextGetReturnedForTheSameKey) {
  Record r = Make({{"k", "a value longer than any small buffer"}});
  r.set("k", r.get("k"));
  EXPECT_STREQ(r.get("k"), "a value longer than any small buffer");
  r.set(r.get("k"), r.get("k"));
  EXPECT_EQ(Text(r),
            "a value longer than any small buffer=a value longer than any "
            "small buffer;k=a value longer than any small buffer;");
}

TEST(RecordStore, PointerFromGetSurvivesOperationsThatKeepTheEntry) {
  Record r = Make({{"k", "value"}, {"other", "1"}});
  const char* value = r.get("k");
  r.set("other", "2");
  r.set("new", "3");
  (void)r.get("absent");
  (void)Text(r);
  Record copy(r);
  Record target;
  target = r;
  EXPECT_STREQ(value, "value");
  EXPECT_EQ(value, r.get("k"));
}

TEST(RecordStore, StaticEmptyTextOutlivesItsRecord) {
  const char* empty;
  {
    Record r;
    empty = r.get("absent");
  }
  EXPECT_STREQ(empty, "");
}

TEST(RecordStore, ClearRemovesEverythingAndKeepsTheRecordUsable) {
  Record r;
  r.clear();
  EXPECT_EQ(Text(r), "");
  r.set("a", "1");
  r.set("b", "2");
  r.clear();
  EXPECT_EQ(Text(r), "");
  EXPECT_EQ(r.get("a"), StaticEmpty());
  r.set("c", "3");
  EXPECT_EQ(Text(r), "c=3;");
}

TEST(RecordStore, CopyHoldsTheSameEntriesAndSharesNothing) {
  Record source = Make({{"b", "2"}, {"a", "1"}, {"CMD", "x"}});
  Record copy(source);
  EXPECT_EQ(Text(copy), "CMD=x;a=1;b=2;");
  copy.set("a", "changed");
  copy.set("z", "new");
  source.clear();
  EXPECT_EQ(Text(source), "");
  EXPECT_EQ(Text(copy), "CMD=x;a=changed;b=2;z=new;");

  Record empty;
  Record empty_copy(empty);
  empty_copy.set("k", "v");
  EXPECT_EQ(Text(empty), "");
}

TEST(RecordStore, AssignmentReplacesAllEntries) {
  Record source = Make({{"b", "2"}, {"a", "1"}});
  Record target = Make({{"x", "9"}, {"a", "old"}});
  Record& result = (target = source);
  EXPECT_EQ(&result, &target);
  EXPECT_EQ(Text(target), "a=1;b=2;");
  EXPECT_EQ(Text(source), "a=1;b=2;");
  target.set("b", "changed");
  EXPECT_STREQ(source.get("b"), "2");

  Record empty;
  target = empty;
  EXPECT_EQ(Text(target), "");
}

TEST(RecordStore, SelfAssignmentChangesNothing) {
  Record r = Make({{"a", "1"}, {"b", "2"}});
  const char* a = r.get("a");
  Record& same = r;
  r = same;
  EXPECT_EQ(Text(r), "a=1;b=2;");
  EXPECT_EQ(a, r.get("a"));  // entries were not rebuilt
}

// Each step changes `r` (with `other` as a second record) and leaves the
// count of entries given.
TEST(RecordSize, CountsEachKeyOnceThroughEveryChange) {
  Record r;
  Record other;
  const struct {
    const char* step;
    std::function<void()> run;
    std::size_t entries;
  } kSteps[] = {
      {"new", [] {}, 0},
      {"set", [&] { r.set("b", "2"); }, 1},
      {"empty key and value",
       [&] {
         r.set("", "v");
         r.set("a", "");
       },
       3},
      {"set again",
       [&] {
         r.set("b", "two");
         r.set("", "");
       },
       3},
      {"reads",
       [&] {
         (void)r.get("absent");
         (void)Text(r);
       },
       3},
      {"copied into other", [&] { other = r; }, 3},
      {"parse with a repeated key", [&] { Parse(r, "x=1;x=2;y=3"); }, 2},
      {"parse of nothing", [&] { Parse(r, ""); }, 0},
      {"assigned from other", [&] { r = other; }, 3},
      {"copy constructed", [&] { r.set("c", Record(r).get("b")); }, 4},
      {"clear", [&] { r.clear(); }, 0},
  };
  for (const auto& step : kSteps) {
    step.run();
    EXPECT_EQ(r.size(), step.entries) << step.step;
  }
  EXPECT_EQ(other.size(), 3u);
}

// --- find and visit ----------------------------------------------------------

TEST(RecordFind, TellsAnAbsentKeyFromAnEmptyValue) {
  const std::string long_value(100, 'x');
  Record r = Make(
      {{"A", "1"}, {"E", ""}, {"", "the empty key's"}, {"long", long_value}});
  const std::string before = Text(r);
  const struct {
    const char* key;
    bool found;
    std::string value;  // afterwards; "unchanged" is what it held before
  } kCases[] = {
      {"A", true, "1"},
      {"E", true, ""},
      {"", true, "the empty key's"},
      {nullptr, true, "the empty key's"},
      {"long", true, long_value},
      {"absent", false, "unchanged"},
      {"a", false, "unchanged"},    // keys are case-sensitive
      {"lon", false, "unchanged"},  // a prefix of a key is another key
  };
  for (const auto& c : kCases) {
    std::string value = "unchanged";
    EXPECT_EQ(r.find(c.key, value), c.found) << (c.key ? c.key : "(null)");
    EXPECT_EQ(value, c.value) << (c.key ? c.key : "(null)");
  }
  EXPECT_EQ(Text(r), before);  // looking adds nothing
}

TEST(RecordFind, KeyMayBeTheTextOfTheStringItFillsIn) {
  Record r = Make({{"A", "the value of A, longer than a short string"}});
  std::string text = "A";
  EXPECT_TRUE(r.find(text.c_str(), text));
  EXPECT_EQ(text, "the value of A, longer than a short string");
}

struct Seen {
  std::vector<std::pair<std::string, std::string>> entries;
  bool all_terminated = true;
};

void Collect(void* context, const char* key, std::size_t key_size,
             const char* value, std::size_t value_size) {
  auto* seen = static_cast<Seen*>(context);
  seen->entries.emplace_back(std::string(key, key_size),
                             std::string(value, value_size));
  if (key[key_size] != '\0' || value[value_size] != '\0') {
    seen->all_terminated = false;
  }
}

// std::string orders by unsigned bytes, a prefix first: the record's order.
using Model = std::map<std::string, std::string>;

void ExpectVisitGives(Record& r, const Model& model) {
  Seen seen;
  r.visit(Collect, &seen);
  EXPECT_TRUE(seen.all_terminated) << "a key or value without its NUL";
  EXPECT_EQ(seen.entries, Pairs(model.begin(), model.end()));
  EXPECT_EQ(r.size(), model.size());
}

TEST(RecordVisit, GivesEveryByteValueInKeyOrder) {
  Record r;
  Model model;
  for (int b = 255; b >= 1; --b) {
    const std::string key(1, static_cast<char>(b));
    const std::string value = key + "=;\"" + key;
    r.set(key.c_str(), value.c_str());
    model[key] = value;
  }
  ExpectVisitGives(r, model);
}

// Random records of keys and values over the bytes 1 to 255, CMD in several
// letter cases and empty values among them, visited directly, as a copy and
// as an assignment's target.
TEST(RecordVisit, MatchesAModelOfRandomRecords) {
  std::mt19937 random(20240611);
  auto text = [&](std::size_t most) {
    std::string s(random() % (most + 1), ' ');
    for (char& c : s) c = static_cast<char>(1 + random() % 255);
    return s;
  };
  const char* const kCmdForms[] = {"CMD", "cmd", "Cmd", "cMd", "CMD=x"};
  for (int round = 0; round < 600; ++round) {
    Record r;
    Model model;
    const int count = static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i) {
      const std::string key =
          random() % 4 == 0 ? kCmdForms[random() % 5] : text(6);
      const std::string value = random() % 4 == 0 ? "" : text(10);
      r.set(key.c_str(), value.c_str());
      model[key] = value;
    }
    SCOPED_TRACE("round " + std::to_string(round));
    if (round % 3 == 0) {
      ExpectVisitGives(r, model);
    } else if (round % 3 == 1) {
      Record copy(r);
      ExpectVisitGives(copy, model);
    } else {
      Record target = Make({{"old", "entry"}});
      target = r;
      ExpectVisitGives(target, model);
    }
  }
}

TEST(RecordVisit, EmptyRecordCallsNothing) {
  Record r;
  int calls = 0;
  r.visit([&](const char*, std::size_t, const char*, std::size_t) { ++calls; });
  r.set("k", "v");
  r.clear();
  r.visit([&](const char*, std::size_t, const char*, std::size_t) { ++calls; });
  EXPECT_EQ(calls, 0);
}

TEST(RecordVisit, VisitorMayReadTheRecordItVisits) {
  Record r = Make({{"b", "2"}, {"CMD", "go"}, {"a", ""}});
  int agreed = 0;
  ASSERT_TRUE(FinishesInTime([&] {
    r.visit([&](const char* key, std::size_t, const char* value, std::size_t) {
      std::string found;
      Record copy(r);
      const bool ok = r.find(key, found) && found == value &&
                      std::strcmp(r.get(key), value) == 0 &&
                      Text(r) == "CMD=go;a=;b=2;" &&
                      Text(copy) == "CMD=go;a=;b=2;";
      if (ok) ++agreed;
    });
  }));
  EXPECT_EQ(agreed, 3);
}

TEST(RecordVisit, ExceptionFromTheVisitorEndsTheWalkAndReleasesTheLock) {
  Record r = Make({{"a", "1"}, {"b", "2"}, {"c", "3"}});
  int calls = 0;
  EXPECT_THROW(r.visit([&](const char*, std::size_t, const char*, std::size_t) {
    if (++calls == 2) throw std::runtime_error("stop");
  }),
               std::runtime_error);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(FinishesInTime([&] { r.set("d", "4"); }));
  EXPECT_EQ(Text(r), "a=1;b=2;c=3;d=4;");
}

// A change of the visited record from inside its visit, which would pull
// the entries from under the walk, is refused: it throws std::logic_error
// and leaves the record as it was, and the walk goes on. (Over
// kelocommon.hpp, clear has no result from the C call to throw for; it
// changes nothing all the same.) The visitor may still read the record and
// change other records, and once the visit is over, changes work again.
TEST(RecordVisit, ChangesOfTheVisitedRecordFromItsVisitorAreRefused) {
#ifdef KELOCOMMON_HPP_
  const bool clear_throws = false;
#else
  const bool clear_throws = true;
#endif
  const std::string big(3000, 'v');  // an entry of its own
  const struct {
    const char* name;
    std::function<void(Record& r, Record& other)> change;
    bool throws;
  } kCases[] = {
      {"set of the visited key", [](Record& r, Record&) { r.set("b", "x"); },
       true},
      {"set of a new key", [](Record& r, Record&) { r.set("new", "x"); }, true},
      {"set of a large value",
       [&big](Record& r, Record&) { r.set("b", big.c_str()); }, true},
      {"clear", [](Record& r, Record&) { r.clear(); }, clear_throws},
      {"parse", [](Record& r, Record&) { Parse(r, "z=1;y=2;"); }, true},
      {"parse of nothing", [](Record& r, Record&) { Parse(r, ""); }, true},
      {"assignment to it", [](Record& r, Record& other) { r = other; }, true},
      {"a visit that sets",
       [](Record& r, Record&) {
         r.visit([&r](const char*, std::size_t, const char*, std::size_t) {
           r.set("b", "x");
         });
       },
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Record r = Make({{"a", "1"}, {"b", "2"}, {"c", big}});
    Parse(r, "a=1;b=2;c=" + big + ";");
    r.set("d", "4");
    const std::string before = Text(r);
    Record other = Make({{"o", "other"}});
    int calls = 0;
    int refused = 0;
    ASSERT_TRUE(FinishesInTime([&] {
      r.visit([&](const char*, std::size_t, const char*, std::size_t) {
        ++calls;
        try {
          c.change(r, other);
        } catch (const std::logic_error&) {
          ++refused;
        }
      });
    }));
    EXPECT_EQ(calls, 4) << "the walk goes on over every entry";
    EXPECT_EQ(refused, c.throws ? 4 : 0);
    EXPECT_EQ(Text(r), before);
    EXPECT_EQ(Text(other), "o=other;");
    r.set("after", "the visit");
    EXPECT_STREQ(r.get("after"), "the visit");
  }
}

TEST(RecordVisit, VisitorMayChangeOtherRecordsAndAssignFromTheVisitedOne) {
  Record r = Make({{"a", "1"}, {"b", "2"}});
  Record other;
  Record other_copy;
  ASSERT_TRUE(FinishesInTime([&] {
    r.visit([&](const char* key, std::size_t, const char* value, std::size_t) {
      other.set(key, value);
      other_copy = r;  // reads r only
    });
  }));
  EXPECT_EQ(Text(other), "a=1;b=2;");
  EXPECT_EQ(Text(other_copy), "a=1;b=2;");
}

// --- Text form: parse --------------------------------------------------------

struct ParseCase {
  std::string text;
  int length;  // -1: the whole text
  const char* written;
};

TEST(RecordParse, StoresThePairsItReads) {
  using namespace std::string_literals;
  const ParseCase kCases[] = {
      {"A=1;B=2", -1, "A=1;B=2;"},
      {"A=1;B=2;", -1, "A=1;B=2;"},
      {"A=1;B=2", 5, "A=1;"},
      {"A=1;;;B=2", -1, "A=1;B=2;"},
      {"junk;A=1", -1, "A=1;"},
      {"A", -1, ""},
      {"A=;B", -1, "A=;"},
      {"A=", -1, "A=;"},
      {"=1;A=2", -1, "A=2;"},
      {"=A=1", -1, "A=1;"},
      {"A=b=c", -1, "A=b=c;"},
      {"A=1;A=2", -1, "A=2;"},
      {"A=\"x;y\";B=2", -1, "A=x;y;B=2;"},
      {"\"K=1\"=v", -1, "K=1=v;"},
      {"A=x\"y\"z", -1, "A=xyz;"},
      {"A=1\"", -1, "A=1;"},
      {"A=\"x;B=2", -1, "A=x;B=2;"},
      {"A=\"x\"\"y\";B=2", -1, "A=x\"y;B=2;"},
      {"A=\"\";B=2", -1, "A=\";B=2;"},
      {"A=\"\"\"\"", -1, "A=\"\"\";"},
      {"\"\"=v", -1, ""},
      {";=;", -1, ""},
      {"CMD=run;x=1", -1, "CMD=run;x=1;"},
      {"A = 1", -1, "A = 1;"},
      {"\"\"\"", -1, ""},
      {"A=;;B=", -1, "A=;B=;"},
      // A quote at the very start always switches, since there is no byte
      // before it.
      {"\"A\"=1", -1, "A=1;"},
      // Zero bytes are read, and each key or value ends at its first one.
      {"A=1\0x;B\0=2"s, -1, "A=1;B=2;"},
      {"\0=v"s, -1, "=v;"},
      {"\0\0=1;k=\0"s, -1, "=1;k=;"},
      {"A=\"\0\";B=1"s, -1, "A=;B=1;"},
  };
  for (const ParseCase& c : kCases) {
    Record r;
    r.set("old", "entry");
    const int length =
        c.length >= 0 ? c.length : static_cast<int>(c.text.size());
    r.parse(c.text.data(), length);
    EXPECT_EQ(Text(r), c.written) << "parsing [" << c.text << "]";
  }
}

TEST(RecordParse, QuotedValueKeepsSeparators) {
  Record r;
  Parse(r, "A=\"x;y=z\";B=\"\"\"q\"");
  EXPECT_STREQ(r.get("A"), "x;y=z");
  EXPECT_STREQ(r.get("B"), "\"\"q");
}

TEST(RecordParse, NothingIsReadForALengthOfZeroOrLess) {
  const std::int32_t kLengths[] = {0, -1, -100, INT32_MIN};
  for (std::int32_t length : kLengths) {
    Record r = Make({{"a", "1"}});
    r.parse(nullptr, length);
    EXPECT_EQ(Text(r), "") << length;
    Record s = Make({{"a", "1"}});
    s.parse("b=2", length);
    EXPECT_EQ(Text(s), "") << length;
  }
}

TEST(RecordParse, ReadsNoByteBeyondTheLength) {
  // The byte after the given length is a ';' that would end the pair early.
  const std::string text = "A=12;";
  Record r;
  r.parse(text.data(), 3);
  EXPECT_EQ(Text(r), "A=1;");
}

TEST(RecordParse, ReplacesRatherThanAdds) {
  Record r = Make({{"keep", "no"}});
  Parse(r, "A=1;B=2");
  Parse(r, "A=1;B=2");
  EXPECT_EQ(Text(r), "A=1;B=2;");
  Parse(r, "C=3");
  EXPECT_EQ(Text(r), "C=3;");
}

TEST(RecordParse, KeysOutOfOrderAndRepeated) {
  Record r;
  Parse(r, "m=1;c=2;x=3;a=4;m=5;x=;b=6");
  EXPECT_EQ(Text(r), "a=4;b=6;c=2;m=5;x=;");
}

// A text that lies in the record itself (a message nested in a value) is
// read whole: parse empties the record, which frees or reuses the memory
// the text is in, only after copying it. Wherever the value is kept: among
// parsed entries, in set's room in the blocks, in an allocation of its own,
// in a copy's block.
TEST(RecordParse, ReadsATextThatLiesInTheRecordItself) {
  std::string nested;
  for (int i = 0; i < 40; ++i) {
    nested += "k" + std::to_string(i) + "=value " + std::to_string(i) + ";";
  }
  const struct {
    const char* name;
    std::function<void(Record& r)> store;
  } kCases[] = {
      {"parsed",
       [&](Record& r) { Parse(r, "outer=1;inner=\"" + nested + "\";z=2;"); }},
      {"set into the blocks' room",
       [&](Record& r) {
         Parse(r, "outer=1;");
         r.set("inner", nested.substr(0, 300).c_str());
       }},
      {"set, an entry of its own",
       [&](Record& r) {
         Parse(r, "outer=1;");
         r.set("inner", nested.c_str());
       }},
      {"set into an empty record",
       [&](Record& r) { r.set("inner", nested.c_str()); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Record r;
    c.store(r);
    const std::string inner = r.get("inner");
    Record model;
    Parse(model, inner);
    const char* text = r.get("inner");
    r.parse(text, static_cast<std::int32_t>(std::strlen(text)));
    EXPECT_EQ(Text(r), Text(model));
    // And from a copy, whose entries are in a block of its own.
    c.store(r);
    Record copy(r);
    const char* copied = copy.get("inner");
    copy.parse(copied, static_cast<std::int32_t>(std::strlen(copied)));
    EXPECT_EQ(Text(copy), Text(model));
  }
}

// A spare block that parse keeps has room for pieces of a limited size
// only: set must not cut a large entry out of it.
TEST(RecordParse, ASpareBlockNeverTakesAnEntryLargerThanItsRoom) {
  std::string text;
  const std::string value(50, 'v');  // entries of 64 bytes and more
  for (int i = 0; i < 400; ++i) {
    text += "k" + std::to_string(1000 + i) + "=" + value + ";";
  }
  Record r;
  Parse(r, text);
  // The first 64 pairs: the blocks after the first ones are spare now.
  const std::size_t pair_size = 7 + value.size();
  Parse(r, text.substr(0, 64 * pair_size));
  const std::string huge(100000, 'x');
  r.set("huge", huge.c_str());
  r.set("after", "set");
  EXPECT_EQ(r.get("huge"), huge);
  const std::string written = Text(r);
  EXPECT_NE(written.find("huge=" + huge + ";"), std::string::npos);
  EXPECT_EQ(written.size(), 64 * pair_size + 5 + huge.size() + 1 +
                                std::string("after=set;").size());
}

// Long texts take another way through parse (an array sort and an index for
// get); both ways must give the same record, before and after sets.
TEST(RecordParse, LongTextsInAnyOrderMatchAModelThroughLaterSets) {
  // Values that grow or shrink after the first 1,100 pairs: what the first
  // pairs of a long text say of the rest is no guide to it.
  enum Values { kEven, kLongFirst, kShortFirst };
  struct Case {
    std::size_t pairs;
    bool shuffled;
    Values values;
  };
  for (const Case c : {Case{1023, true, kEven}, Case{1024, true, kEven},
                       Case{1025, false, kEven}, Case{5000, true, kEven},
                       Case{5000, false, kEven}, Case{5000, true, kLongFirst},
                       Case{5000, false, kShortFirst}}) {
    SCOPED_TRACE(std::to_string(c.pairs) + (c.shuffled ? " shuffled" : "") +
                 " values " + std::to_string(c.values));
    std::mt19937 rng(static_cast<std::uint32_t>(c.pairs));
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < c.pairs; ++i) {
      // Long shared prefixes, short keys, CMD, and repeats when shuffled.
      keys.push_back(i % 3 == 0
                         ? "a-prefix-longer-than-a-word-" + std::to_string(i)
                     : i % 3 == 1 ? std::to_string(i)
                                  : "k" + std::to_string(i * 7919 % 10007));
    }
    keys[c.pairs / 2] = "CMD";
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    if (c.shuffled) {
      std::shuffle(keys.begin(), keys.end(), rng);
      for (int i = 0; i < 50; ++i) keys.push_back(keys[rng() % 100]);
    }
    std::map<std::string, std::string> model;
    std::string text;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const bool first = i < 1100;
      const std::size_t pad = c.values == kLongFirst    ? (first ? 200 : 0)
                              : c.values == kShortFirst ? (first ? 0 : 300)
                                                        : 0;
      const std::string value = "v" + std::to_string(i) + std::string(pad, 'p');
      text += keys[i] + "=" + value + ";";
      model[keys[i]] = value;
    }
    Record r;
    Parse(r, text);
    auto expect_model = [&](Record& record) {
      std::string cmd, rest;
      for (const auto& [key, value] : model) {
        (key == "CMD" ? cmd : rest) += key + "=" + value + ";";
        ASSERT_STREQ(record.get(key.c_str()), value.c_str()) << key;
        const std::string absent = key + "~";
        if (model.count(absent) == 0) {
          EXPECT_STREQ(record.get(absent.c_str()), "") << absent;
        }
      }
      EXPECT_EQ(Text(record), cmd + rest);
    };
    expect_model(r);
    for (int i = 0; i < 100; ++i) {
      const std::string& key = keys[rng() % keys.size()];
      r.set(key.c_str(), "replaced");
      model[key] = "replaced";
    }
    expect_model(r);
    for (int i = 0; i < 100; ++i) {
      const std::string key = "new" + std::to_string(rng() % 1000);
      r.set(key.c_str(), "added");
      model[key] = "added";
    }
    expect_model(r);
    Record copy(r);
    expect_model(copy);
    // Every key set again, in another order than the text's.
    std::vector<std::string> all;
    for (const auto& entry : model) all.push_back(entry.first);
    std::shuffle(all.begin(), all.end(), rng);
    for (const std::string& key : all) {
      r.set(key.c_str(), "again");
      model[key] = "again";
    }
    expect_model(r);
    EXPECT_EQ(r.size(), model.size());
  }
}

// A long text sorted in place, with the places of its pairs kept where the
// index's levels go: the exact count of pairs with no final ";", an odd one
// (the last place alone in its word), into fresh arrays.
TEST(RecordParse, LongUnsortedTextOfAnOddCountWithoutAFinalSemicolon) {
  std::mt19937 rng(11);
  for (const int pairs : {1025, 1027, 4097, 20001}) {
    SCOPED_TRACE(pairs);
    std::vector<std::string> keys;
    for (int i = 0; i < pairs; ++i) keys.push_back("k" + std::to_string(i));
    std::shuffle(keys.begin(), keys.end(), rng);
    std::string text;
    for (const std::string& key : keys) text += key + "=v" + key + ";";
    text.pop_back();
    Record r;
    Parse(r, text);
    std::sort(keys.begin(), keys.end());
    std::string expected;
    for (const std::string& key : keys) expected += key + "=v" + key + ";";
    EXPECT_EQ(r.size(), static_cast<std::size_t>(pairs));
    EXPECT_EQ(Text(r), expected);
  }
}

// --- Text form: str ----------------------------------------------------------

TEST(RecordStr, WritesCmdEntriesFirstThenKeyOrder) {
  const struct {
    Pairs entries;
    const char* written;
  } kCases[] = {
      {{}, ""},
      {{{"A", "1"}}, "A=1;"},
      {{{"B", "2"}, {"A", "1"}}, "A=1;B=2;"},
      {{{"A", "1"}, {"CMD", "run"}, {"Z", "9"}}, "CMD=run;A=1;Z=9;"},
      {{{"a", "1"}, {"cmd", "go"}}, "cmd=go;a=1;"},
      {{{"B", "b"}, {"CMD", "a"}, {"a", "x"}}, "CMD=a;B=b;a=x;"},
      {{{"CMDX", "1"}, {"CM", "2"}, {"A", "3"}}, "A=3;CM=2;CMDX=1;"},
      {{{"Cmd", "x"}, {"10", "y"}, {"9", "z"}}, "Cmd=x;10=y;9=z;"},
      {{{"A", "x;y"}, {"B", ""}}, "A=x;y;B=;"},
      {{{"K", "say \"hi\""}}, "K=say \"hi\";"},
      {{{"", "v"}, {"A", "1"}}, "=v;A=1;"},
      {{{"cmd", "1"}, {"CMD", "2"}, {"a", "3"}}, "CMD=2;cmd=1;a=3;"},
      // Every letter-case form, in byte order; near misses stay in place.
      {{{"cmd", "8"},
        {"cmD", "7"},
        {"cMd", "6"},
        {"cMD", "5"},
        {"Cmd", "4"},
        {"CmD", "3"},
        {"CMd", "2"},
        {"CMD", "1"},
        {" CMD", "x"},
        {"CMD ", "y"},
        {"C\xCD"
         "D",
         "z"},
        {"cm", "w"}},
       "CMD=1;CMd=2;CmD=3;Cmd=4;cMD=5;cMd=6;cmD=7;cmd=8;"
       " CMD=x;CMD =y;C\xCD"
       "D=z;cm=w;"},
  };
  for (const auto& c : kCases) {
    Record r = Make(c.entries);
    EXPECT_EQ(Text(r), c.written);
  }
}

TEST(RecordStr, ChangesNothingAndIsRefilledByTheNextCall) {
  Record r = Make({{"a", "1"}});
  std::string& first = r.str();
  first = "scribbled over";
  std::string& second = r.str();
  EXPECT_EQ(&first, &second);  // one result text per thread
  EXPECT_EQ(second, "a=1;");

  Record other = Make({{"b", "2"}});
  EXPECT_EQ(other.str(), "b=2;");
  EXPECT_EQ(first, "b=2;");  // the next call, on any record, refills it
}

TEST(RecordStr, ResultTextIsOnePerThread) {
  Record a = Make({{"a", "1"}});
  Record b = Make({{"b", "2"}});
  std::string* mine = &a.str();
  std::string* theirs = nullptr;
  std::thread([&] {
    theirs = &b.str();
    EXPECT_EQ(*theirs, "b=2;");
  }).join();
  EXPECT_NE(mine, theirs);
  EXPECT_EQ(*mine, "a=1;");
}

TEST(RecordStr, RoundTripsExactlyWhenNoByteIsAmbiguous) {
  const struct {
    Pairs entries;
    const char* read_back;
  } kCases[] = {
      {{{"A", "b=c"}}, "A=b=c;"},
      {{{"A", ""}}, "A=;"},
      {{{"CMD", "go"}, {"A", "1"}}, "CMD=go;A=1;"},
      {{{"k\x80", "v\xFF"}, {"x y", " z "}}, "k\x80=v\xFF;x y= z ;"},
      // Texts that do not come back the same.
      {{{"A", "x;y"}}, "A=x;"},
      {{{"a=b", "z"}}, "a=b=z;"},
      {{{"a;b", "z"}}, "b=z;"},
      {{{"A", "\"q\""}}, "A=q;"},
      {{{"A", "x\""}, {"B", "1"}}, "A=x;B=1;;"},
      {{{"", "v"}, {"B", "1"}}, "B=1;"},
  };
  for (const auto& c : kCases) {
    Record r = Make(c.entries);
    Record back;
    Parse(back, Text(r));
    EXPECT_EQ(Text(back), c.read_back);
  }
}

// --- Under AddressSanitizer --------------------------------------------------

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELOCOMMON_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(KELOCOMMON_TEST_ASAN)
#define KELOCOMMON_TEST_ASAN 1
#endif

#ifdef KELOCOMMON_TEST_ASAN
}  // namespace
#include <sanitizer/asan_interface.h>
namespace {

// A replaced entry stays in the record's blocks, its bytes as they were: a
// read through a stale get() pointer is reported, not served old bytes.
TEST(RecordSanitizer, ReadThroughAStalePointerIsReported) {
  Record r;
  Parse(r, "a=1;b=22;c=3;");
  const char* stale = r.get("b");
  const char* live = r.get("c");
  r.set("b", "replaced");
  EXPECT_TRUE(__asan_address_is_poisoned(stale));
  EXPECT_FALSE(__asan_address_is_poisoned(live));
  EXPECT_DEATH((void)*static_cast<const volatile char*>(stale),
               "use-after-poison");
  // Room handed out again (set's entries go into the blocks' unused room,
  // poisoned until then) is readable.
  r.set("d", "4");
  EXPECT_STREQ(r.get("d"), "4");
  EXPECT_FALSE(__asan_address_is_poisoned(r.get("d")));
}
#endif

// --- Locking -----------------------------------------------------------------

TEST(RecordLocking, ReentrantPathsDoNotDeadlock) {
  // Each call must leave no hold of a lock behind for the next to wait on:
  // assignment holds two records' locks, parse its record's twice, a copy
  // its source's.
  Record source = Make({{"a", "1"}, {"b", "2"}});
  Record target = Make({{"x", "9"}});
  ASSERT_TRUE(FinishesInTime([&] {
    target = source;
    Parse(target, "p=1;q=2;r=3");
    Record copy(target);
    copy = source;
  }));
  EXPECT_EQ(Text(target), "p=1;q=2;r=3;");
}

// Each thread sets keys of its own, twice over, while reading and writing
// the record; afterwards every key holds its thread's last value, and the
// record holds nothing else.
TEST(RecordLocking, ConcurrentSetsOfDifferentKeysAllLand) {
  constexpr int kTotalSets = 8000;
  for (int threads : {2, 4, 8, 16}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    EXPECT_EQ(LostSetsOfDifferentKeys(threads, kTotalSets / threads,
                                      std::chrono::seconds(30)),
              0);
  }
}

TEST(RecordLocking, CopiesOfAChangingSourceAreConsistent) {
  const int kKeys = 40;
  Record source;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int g = 1; !stop.load(); ++g) {
      Parse(source, GenerationText(std::to_string(g), kKeys));
      if (g % 7 == 0) source.clear();
    }
  });
  std::vector<std::thread> readers;
  std::atomic<int> inconsistent{0};
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      Record target;
      for (int i = 0; i < 300; ++i) {
        if (t % 2 == 0) {
          Record copy(source);
          if (!IsWholeGeneration(Text(copy), kKeys)) ++inconsistent;
        } else {
          target = source;
          if (!IsWholeGeneration(Text(target), kKeys)) ++inconsistent;
        }
      }
    });
  }
  for (auto& th : readers) th.join();
  stop = true;
  writer.join();
  EXPECT_EQ(inconsistent.load(), 0);
}

TEST(RecordLocking, CrossAssignmentOnTwoThreadsFinishes) {
  Record a = Make({{"a", "1"}});
  Record b = Make({{"b", "2"}});
  ASSERT_TRUE(FinishesInTime([&] {
    std::thread one([&] {
      for (int i = 0; i < 2000; ++i) a = b;
    });
    std::thread two([&] {
      for (int i = 0; i < 2000; ++i) b = a;
    });
    one.join();
    two.join();
  }));
  // Whichever assignment ran last, both now hold the same single entry.
  EXPECT_EQ(Text(a), Text(b));
}

TEST(RecordLocking, ReaderDuringParseSeesOldEmptyOrAllPairs) {
  const int kKeys = 200;
  Record r;
  Parse(r, GenerationText("0", kKeys));
  std::atomic<bool> stop{false};
  std::atomic<int> partial{0};
  std::thread reader([&] {
    while (!stop.load()) {
      if (!IsWholeGeneration(Text(r), kKeys)) ++partial;
    }
  });
  for (int g = 1; g <= 200; ++g) {
    Parse(r, GenerationText(std::to_string(g), kKeys));
  }
  stop = true;
  reader.join();
  EXPECT_EQ(partial.load(), 0);
}

TEST(RecordLocking, SizeDuringParsesIsOneStateOfTheRecord) {
  // The parses alternate between 50 and 150 keys; each count read is one of
  // those or the emptied record's 0.
  Record r;
  Parse(r, GenerationText("0", 50));
  std::atomic<bool> stop{false};
  std::atomic<int> other{0};
  std::thread reader([&] {
    while (!stop.load()) {
      const std::size_t n = r.size();
      if (n != 0 && n != 50 && n != 150) ++other;
    }
  });
  for (int g = 1; g <= 300; ++g)
    Parse(r, GenerationText(std::to_string(g), g % 2 ? 150 : 50));
  stop = true;
  reader.join();
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(r.size(), 50u);
}

}  // namespace
