// Record: the store, its key order, the text form and the locking.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "kelocommon.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A copy of the record's text form; the result text itself is refilled by
// the next str call on this thread.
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
// bounded time, so that a deadlock fails the test instead of hanging it.
// A thread that does not finish is left detached; the process ends soon.
template <typename F>
bool FinishesInTime(F f,
                    std::chrono::seconds limit = std::chrono::seconds(10)) {
  std::packaged_task<void()> task(std::move(f));
  std::future<void> done = task.get_future();
  std::thread(std::move(task)).detach();
  if (done.wait_for(limit) != std::future_status::ready) return false;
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

// Long texts take another way through parse (an array sort and an index for
// get); both ways must give the same record, before and after sets.
TEST(RecordParse, LongTextsInAnyOrderMatchAModelThroughLaterSets) {
  struct Case {
    std::size_t pairs;
    bool shuffled;
  };
  for (const Case c : {Case{1023, true}, Case{1024, true}, Case{1025, false},
                       Case{5000, true}, Case{5000, false}}) {
    SCOPED_TRACE(std::to_string(c.pairs) + (c.shuffled ? " shuffled" : ""));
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
      const std::string value = "v" + std::to_string(i);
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

// --- Locking -----------------------------------------------------------------

TEST(RecordLocking, ReentrantPathsDoNotDeadlock) {
  // Assignment empties the record and parse stores every pair while the
  // record's lock is held; both take the lock again from the same thread.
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

TEST(RecordLocking, ConcurrentSetsOfDifferentKeysAllLand) {
  const int kThreads = 8;
  const int kPerThread = 500;
  Record r;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&r, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string key = std::to_string(t) + "/" + std::to_string(i);
        r.set(key.c_str(), key.c_str());
        EXPECT_STREQ(r.get(key.c_str()), key.c_str());
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      const std::string key = std::to_string(t) + "/" + std::to_string(i);
      ASSERT_STREQ(r.get(key.c_str()), key.c_str());
    }
  }
}

// Each text the writer parses gives every key the same generation, so a
// consistent view of the record shows one generation for all of them.
std::string GenerationText(int generation, int keys) {
  std::string text;
  for (int k = 0; k < keys; ++k) {
    text += "key" + std::to_string(k) + "=" + std::to_string(generation) + ";";
  }
  return text;
}

bool IsOneGeneration(Record& r, int keys) {
  const std::string text = Text(r);
  if (text.empty()) return true;  // between parse's two holds
  Record check;
  Parse(check, text);
  const std::string first = check.get("key0");
  for (int k = 0; k < keys; ++k) {
    if (first != check.get(("key" + std::to_string(k)).c_str())) return false;
  }
  return !first.empty();
}

TEST(RecordLocking, CopiesOfAChangingSourceAreConsistent) {
  const int kKeys = 40;
  Record source;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int g = 1; !stop.load(); ++g) {
      const std::string text = GenerationText(g, kKeys);
      Parse(source, text);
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
          if (!IsOneGeneration(copy, kKeys)) ++inconsistent;
        } else {
          target = source;
          if (!IsOneGeneration(target, kKeys)) ++inconsistent;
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
  Parse(r, GenerationText(0, kKeys));
  std::atomic<bool> stop{false};
  std::atomic<int> partial{0};
  std::thread reader([&] {
    while (!stop.load()) {
      if (!IsOneGeneration(r, kKeys)) ++partial;
    }
  });
  for (int g = 1; g <= 200; ++g) Parse(r, GenerationText(g, kKeys));
  stop = true;
  reader.join();
  EXPECT_EQ(partial.load(), 0);
}

}  // namespace
