// The memory bound of a record, checked against live heap bytes after every
// step of random sequences of operations, and in the fixed cases that once
// broke it: parses overlapping on one record, parses that fail again and
// again, and a steady stream of messages of short pairs.
//
// kelocommon.h states it in a few terms: 32 bytes a byte of the record's
// text form, 40 a byte of the text its last parse read, and 80 KiB
// (kStated* below). record/record_store.h derives that from the finer
// bound checked here: beside its live entries, a record holds at most the room
// of the pairs its last parse read, duplicate keys included (or of the entries
// of the record it was last copied or assigned from, if that came later), at
// key + value + kPairRoom bytes a pair, plus 1/kBoundShare of that (a sixth)
// and kRecordSlack (80 KiB), the constants of record/entry_arena.h; a parse
// of kIndexFrom pairs or more adds kLongParseRoom bytes a pair it read (the
// room its index keeps for the next long parse's sort). Entries count at the
// same rate as pairs. What malloc adds to each block it hands out comes
// on top; the tests allow kPerBlock for it.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "counting_allocator.h"
#include "gtest/gtest.h"
#include "kelocommon.h"
#include "record/entry_arena.h"
#include "record/entry_index.h"

namespace {

// From this many pairs on a parse sorts an array and keeps an index.
constexpr int kIndexFrom = static_cast<int>(kelocommon::EntryIndex::kFrom);

using kelocommon_test::Armed;
using kelocommon_test::FailMode;
using kelocommon_test::kNever;
using kelocommon_test::LiveBlocks;
using kelocommon_test::LiveBytes;

constexpr auto kPerPair = static_cast<std::int64_t>(kelocommon::kPairRoom);
constexpr auto kShare =
    static_cast<std::int64_t>(kelocommon::EntryArena::kBoundShare);
constexpr auto kSlack = static_cast<std::int64_t>(kelocommon::kRecordSlack);
constexpr std::int64_t kPerBlock = 32;
constexpr std::int64_t kLongParseRoom = 8;

// The bound as kelocommon.h states it, which follows from the finer one:
// a live entry takes two bytes or more of the text form, a pair read two
// bytes or more of the text (its key not empty), a copied entry two or more
// of the source's text form (the worst case of those is a copied empty key
// and value, or the last pair read, of a one-byte key or value and no ";").
constexpr std::int64_t kStatedPerTextFormByte = 32;
constexpr std::int64_t kStatedPerReadByte = 40;
constexpr std::int64_t kStatedSlack = std::int64_t{80} << 10;
static_assert(kPerPair <= 2 * kStatedPerTextFormByte,
              "a live entry's room is within the stated rate");
static_assert((1 + kPerPair) * (kShare + 1) + kLongParseRoom * kShare <=
                  2 * kStatedPerReadByte * kShare,
              "a pair read, or copied, is within the stated rate");
static_assert(20 <= kStatedPerReadByte, "so is a \";\" that ended no pair");
static_assert(kSlack <= kStatedSlack, "the stated slack");

std::int64_t Room(std::size_t key_size, std::size_t value_size) {
  return static_cast<std::int64_t>(key_size + value_size) + kPerPair;
}

// The room of the pairs a text gives, duplicates included, and of a long
// text's sort: a model of the reading that knows only plain pairs, which is
// all these texts hold.
std::int64_t PairsRoom(const std::string& text) {
  std::int64_t room = 0;
  std::int64_t pairs = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    const std::size_t eq = text.find('=', start);
    if (eq != std::string::npos && eq < end && eq > start) {
      room += Room(eq - start, end - eq - 1);
      ++pairs;
    }
    start = end + 1;
  }
  return pairs < kIndexFrom ? room : room + pairs * kLongParseRoom;
}

std::int64_t EntriesRoom(Record& r) {
  std::int64_t room = 0;
  r.visit(
      [&room](const char*, std::size_t key_size, const char*,
              std::size_t value_size) { room += Room(key_size, value_size); });
  return room;
}

// The length of the record's text form, counted without str's text, which
// would be heap that the record does not hold.
std::int64_t TextFormSize(Record& r) {
  std::int64_t size = 0;
  r.visit([&size](const char*, std::size_t key_size, const char*,
                  std::size_t value_size) {
    size += static_cast<std::int64_t>(key_size + value_size + 2);
  });
  return size;
}

void Parse(Record& r, const std::string& text) {
  r.parse(text.data(), static_cast<std::int32_t>(text.size()));
}

// Heap bytes and blocks live now, against a point taken before the records
// under test were made.
struct Baseline {
  std::int64_t bytes = LiveBytes();
  std::int64_t blocks = LiveBlocks();
};

// What the record(s) made since `base` may hold: the bound above for each
// record, given the room of its last parse (or copy source).
::testing::AssertionResult WithinBound(const Baseline& base,
                                       std::int64_t entries_room,
                                       std::int64_t last_room,
                                       int records = 1) {
  const std::int64_t held = LiveBytes() - base.bytes;
  const std::int64_t blocks = LiveBlocks() - base.blocks;
  const std::int64_t bound = entries_room + last_room + last_room / kShare +
                             records * kSlack + blocks * kPerBlock;
  if (held <= bound) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << held << " bytes held in " << blocks << " blocks, over the bound "
         << bound << " (entries " << entries_room << ", last parse "
         << last_room << ")";
}

// The bound as kelocommon.h states it, for one record made since `base`
// whose last parse read `read_bytes` (or whose copy source's text form had
// that many).
::testing::AssertionResult WithinStatedBound(const Baseline& base, Record& r,
                                             std::int64_t read_bytes) {
  const std::int64_t text_form = TextFormSize(r);
  const std::int64_t held = LiveBytes() - base.bytes;
  const std::int64_t blocks = LiveBlocks() - base.blocks;
  const std::int64_t bound = kStatedPerTextFormByte * text_form +
                             kStatedPerReadByte * read_bytes + kStatedSlack +
                             blocks * kPerBlock;
  if (held <= bound) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << held << " bytes held in " << blocks << " blocks, over the stated "
         << bound << " (text form " << text_form << " bytes, last read "
         << read_bytes << ")";
}

// --- Texts ------------------------------------------------------------------

std::string Pair(const std::string& key, std::size_t value_size, char fill) {
  return key + "=" + std::string(value_size, fill) + ";";
}

// Kinds of text a property run draws from.
std::string RandomText(std::mt19937& rng) {
  std::string text;
  switch (rng() % 7) {
    case 0:  // small
      for (int i = 0, n = 1 + static_cast<int>(rng() % 8); i < n; ++i) {
        text += Pair("s" + std::to_string(rng() % 50), rng() % 20, 'a');
      }
      break;
    case 1:  // large
      for (int i = 0; i < 3000; ++i) {
        text += Pair("key" + std::to_string(rng() % 5000), rng() % 40, 'b');
      }
      break;
    case 2:  // short pairs
      for (int i = 0; i < 200; ++i)
        text += Pair("k" + std::to_string(i), 0, 'c');
      break;
    case 3:  // one key many times
      for (int i = 0; i < 2000; ++i) text += Pair("dup", rng() % 30, 'd');
      break;
    case 4:  // long pairs, then many short ones
      for (int i = 0; i < 1100; ++i) {
        text += Pair("g" + std::to_string(rng() % 5000), 150, 'g');
      }
      for (int i = 0; i < 4000; ++i) {
        text += Pair("h" + std::to_string(rng() % 5000), 0, 'h');
      }
      break;
    case 5:  // short pairs, then long ones
      for (int i = 0; i < 1100; ++i) {
        text += Pair("m" + std::to_string(rng() % 5000), 0, 'm');
      }
      for (int i = 0; i < 300; ++i) {
        text += Pair("n" + std::to_string(rng() % 5000), 300, 'n');
      }
      break;
    default:  // values around the size where entries get blocks of their own
      for (int i = 0; i < 60; ++i) {
        text +=
            Pair("big" + std::to_string(rng() % 80), 400 + rng() % 300, 'e');
      }
      break;
  }
  return text;
}

// --- The property -----------------------------------------------------------

// Random sequences of parse, set, clear, copy and assignment on one record,
// each step run with allocations failing at random (then the step may throw
// std::bad_alloc, which is fine) or not at all; after each, the bound.
TEST(MemoryBound, HoldsAfterEveryStepOfRandomSequences) {
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const Baseline base;
    auto record = std::make_unique<Record>();
    auto other = std::make_unique<Record>();
    Parse(*other, RandomText(rng));
    const std::int64_t other_room = EntriesRoom(*other);
    const std::int64_t other_text_form = TextFormSize(*other);
    const Baseline after_other;
    std::int64_t last_room = 0;
    std::int64_t last_read = 0;
    for (int step = 0; step < 300; ++step) {
      const bool failing = rng() % 3 == 0;
      const auto op = static_cast<unsigned>(rng() % 10);
      // Made before the allocations are armed, which only the step may see,
      // and freed before the bound is checked, which only the record's
      // memory may meet.
      auto text = std::make_unique<std::string>(op < 4 ? RandomText(rng)
                                                       : std::string());
      const std::string key = "key" + std::to_string(rng() % 5000);
      const std::string value(rng() % 3 == 0 ? 380 + rng() % 300 : rng() % 30,
                              'v');
      std::int64_t room_if_done = last_room;
      try {
        Armed armed(
            failing ? static_cast<std::int64_t>(1 + rng() % 40) : kNever,
            FailMode::kRandomly, static_cast<std::uint32_t>(rng()));
        switch (op) {
          case 0:
          case 1:
          case 2:
          case 3:
            // Counted before: a parse that fails has read fewer pairs.
            last_room = PairsRoom(*text);
            last_read = static_cast<std::int64_t>(text->size());
            Parse(*record, *text);
            break;
          case 4:
          case 5:
          case 6:
            record->set(key.c_str(), value.c_str());
            break;
          case 7:
            record->clear();
            last_room = 0;
            last_read = 0;
            break;
          case 8:
            room_if_done = other_room;
            *record = *other;
            last_room = room_if_done;
            last_read = other_text_form;
            break;
          default: {
            room_if_done = EntriesRoom(*record);
            armed.Stop();
            const Baseline before_copy;
            Record copy(*record);
            ASSERT_TRUE(
                WithinBound(before_copy, EntriesRoom(copy), room_if_done))
                << "the copy";
            break;
          }
        }
      } catch (const std::bad_alloc&) {
      }
      text.reset();
      ASSERT_TRUE(WithinBound(after_other, EntriesRoom(*record), last_room))
          << "after step " << step << ", operation " << op
          << (failing ? ", failing" : "");
      ASSERT_TRUE(WithinStatedBound(after_other, *record, last_read))
          << "after step " << step << ", operation " << op
          << (failing ? ", failing" : "");
    }
    record.reset();
    other.reset();
    EXPECT_EQ(LiveBytes(), base.bytes) << "everything freed";
  }
}

// Parses overlapping on several threads, with sets between them: the record
// ends holding the pairs of the last parse to finish, beside pairs that
// other threads stored between its two holds (sets, or a whole parse's),
// and no more room than the largest parse's pairs take.
TEST(MemoryBound, HoldsWhenParsesOverlapOnThreads) {
  std::mt19937 rng(77);
  std::vector<std::string> texts;
  for (int i = 0; i < 6; ++i) texts.push_back(RandomText(rng));
  std::int64_t largest = 0;
  for (const std::string& t : texts)
    largest = (std::max)(largest, PairsRoom(t));
  const Baseline base;
  Record record;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&record, &texts, t] {
      for (int n = 0; n < 20; ++n) {
        Parse(record, texts[static_cast<std::size_t>((t + n) % 6)]);
        record.set(("t" + std::to_string(t)).c_str(), "set between parses");
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(WithinBound(base, EntriesRoom(record), largest));
}

// --- Fixed cases that broke it ----------------------------------------------

std::string TwentyThousandPairs() {
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    text += "key" + std::to_string(i) + "=value " + std::to_string(i) +
            " of the text;";
  }
  return text;
}

// Six threads parse the same text into one record at once, ten rounds of
// it. A parse that finds another's pairs between its two holds must not
// keep their room beside its own.
TEST(MemoryBound, SixThreadsParsingOneLargeTextKeepOneParsesRoom) {
  const std::string text = TwentyThousandPairs();
  const Baseline base;
  Record record;
  for (int round = 0; round < 10; ++round) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
      threads.emplace_back([&record, &text, &ready] {
        ++ready;
        while (ready.load() < 6) std::this_thread::yield();
        Parse(record, text);
      });
    }
    for (std::thread& t : threads) t.join();
    ASSERT_TRUE(WithinBound(base, EntriesRoom(record), PairsRoom(text)))
        << "round " << round;
  }
}

// A record's lock held by another thread, in a visit, while a parse waits
// for it between its two holds; the visit waits until what is held comes
// down to `limit`, or for 5 s, and notes the least it saw.
struct WaitWatch {
  Record* record = nullptr;
  std::int64_t limit = 0;
  std::atomic<bool> holding{false};
  std::int64_t least = -1;
  std::thread holder;
};

void HoldAndWatch(WaitWatch& w) {
  w.record->set("held", "by another thread");
  w.record->visit([&w](const char*, std::size_t, const char*, std::size_t) {
    if (w.holding.exchange(true)) return;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::int64_t least = LiveBytes();
    while (least > w.limit && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      least = (std::min)(least, LiveBytes());
    }
    w.least = least;
  });
}

// A parse that waits for the lock between its two holds holds no more than
// its own short text needs: not the arrays of the index that the record's
// last long parse made (about 24 bytes a pair). At the parse's first
// release, which comes between its holds, another thread takes the lock.
TEST(MemoryBound, AParseWaitingBetweenItsHoldsKeepsNoOldIndex) {
  const std::string text = "a=1;b=2;";
  const Baseline base;
  Record record;
  Parse(record, TwentyThousandPairs());
  WaitWatch watch;
  watch.record = &record;
  watch.limit = base.bytes + kSlack + (std::int64_t{64} << 10) +
                25 * static_cast<std::int64_t>(text.size());
  std::thread parser([&watch, &record, &text] {
    kelocommon_test::OnNextRelease(
        [](void* context) {
          auto* w = static_cast<WaitWatch*>(context);
          w->holder = std::thread(HoldAndWatch, std::ref(*w));
          while (!w->holding.load()) std::this_thread::yield();
        },
        &watch);
    Parse(record, text);
    kelocommon_test::OnNextRelease(nullptr, nullptr);
  });
  parser.join();
  ASSERT_TRUE(watch.holder.joinable()) << "the parse freed nothing";
  watch.holder.join();
  EXPECT_LE(watch.least, watch.limit)
      << "bytes held while the parse waited, beside " << base.bytes;
  EXPECT_EQ(record.str(), "a=1;b=2;held=by another thread;");
}

// Parses that each fail on one small allocation (the copy of a quoted
// value, late in a 6 KB text): what they made must not pile up until a
// parse succeeds.
TEST(MemoryBound, FailingParsesDoNotPileUpRoom) {
  std::string text;
  for (int i = 0; i < 600; ++i) text += "k" + std::to_string(i) + "=value;";
  text += "quoted=\"a value; long enough to need a copy of its own\";";
  ASSERT_GT(text.size(), 6000u);
  const Baseline base;
  Record record;
  Parse(record, "a=b");
  for (int round = 0; round < 400; ++round) {
    // After the first rounds the record's room is reused, and the quoted
    // value's copy is the parse's only allocation.
    Armed armed(1, FailMode::kOnce);
    try {
      Parse(record, text);
    } catch (const std::bad_alloc&) {
    }
    const bool injected = armed.Stop().injected;
    if (round > 2) {
      ASSERT_TRUE(injected) << "round " << round;
    }
    ASSERT_TRUE(WithinBound(base, EntriesRoom(record), PairsRoom(text)))
        << "after " << round + 1 << " failing parses";
  }
}

// A long text with far more ";" than pairs: its arrays, sized by the ";",
// are cut down to its pairs, so the record keeps no more than their room;
// when the allocation that cuts them fails, or any other of the parse, no
// more than 20 bytes a ";" that ended no pair on top. Each allocation of
// the parse fails in turn, the last run failing none.
TEST(MemoryBound, ArraysSizedBySemicolonsComeDownToThePairs) {
  // Ten times more ";" than pairs, enough pairs that the arrays' excess
  // would be well beyond the bound's slack.
  const std::int64_t pairs = std::int64_t{8} * kIndexFrom;
  std::string text;
  for (std::int64_t i = 0; i < pairs; ++i) {
    text += "k" + std::to_string(i * 7919 % 100003) + "=value" +
            std::string(10, ';');
  }
  const auto semicolons =
      static_cast<std::int64_t>(std::count(text.begin(), text.end(), ';'));
  const std::int64_t unpaired = (semicolons + 1 - pairs) * 20;
  for (std::int64_t n = 1;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " failing");
    ASSERT_LT(n, 100) << "the parse never ran without a failure";
    const Baseline base;
    bool injected = false;
    {
      Record record;
      {
        Armed armed(n, FailMode::kOnce);
        try {
          Parse(record, text);
        } catch (const std::bad_alloc&) {
        }
        injected = armed.Stop().injected;
      }
      const std::int64_t room = PairsRoom(text) + (injected ? unpaired : 0);
      ASSERT_TRUE(WithinBound(base, EntriesRoom(record), room));
      ASSERT_TRUE(WithinStatedBound(base, record,
                                    static_cast<std::int64_t>(text.size())));
    }
    if (!injected) break;
  }
}

// The densest texts, where the stated bound is tightest: pairs of a one-byte
// key and an empty value, one key many times or many keys, short and long
// (an index), then a copy of the record they leave.
TEST(MemoryBound, TheStatedBoundHoldsForTheDensestTexts) {
  auto dense = [](int pairs, bool distinct) {
    std::string text;
    for (int i = 0; i < pairs; ++i) {
      text += distinct ? std::to_string(i) : std::string("a");
      text += "=;";
    }
    return text;
  };
  for (const int pairs : {100, kIndexFrom, 50000}) {
    for (const bool distinct : {false, true}) {
      SCOPED_TRACE(std::to_string(pairs) +
                   (distinct ? " keys" : " of one key"));
      const std::string text = dense(pairs, distinct);
      const Baseline base;
      Record record;
      Parse(record, text);
      EXPECT_TRUE(WithinBound(base, EntriesRoom(record), PairsRoom(text)));
      EXPECT_TRUE(WithinStatedBound(base, record,
                                    static_cast<std::int64_t>(text.size())));
      const Baseline before_copy;
      Record copy(record);
      EXPECT_TRUE(WithinStatedBound(before_copy, copy, TextFormSize(record)));
    }
  }
}

// A steady stream of messages reuses the record's room: after the first,
// parsing, reading, setting a few keys and writing allocate nothing, short
// pairs included.
TEST(MemoryBound, ASteadyStreamOfMessagesAllocatesNothing) {
  std::string short_pairs;  // "aa=;ab=;..."
  for (int i = 0; i < 200; ++i) {
    short_pairs += {static_cast<char>('a' + i / 26),
                    static_cast<char>('a' + i % 26), '=', ';'};
  }
  std::string mixed;
  for (int i = 0; i < 20; ++i) {
    mixed += "field" + std::to_string(i) + "=" +
             std::string(static_cast<std::size_t>(i % 17), 'x') + ";";
  }
  mixed += "CMD=login;";
  // A value split by dropped quotes, which parse copies.
  std::string quoted = "a=1;q=abcdefgh\"ij\"klmnopqrst;\"k\"ey=v;";
  for (const std::string* text : {&short_pairs, &mixed, &quoted}) {
    Record record;
    auto message = [&record, text] {
      Parse(record, *text);
      (void)record.get("k10");
      record.set("field3", "changed");
      record.set("reply", "ok");
      (void)record.str();
    };
    message();
    message();
    Armed armed(kNever, FailMode::kOnce);
    for (int n = 0; n < 100; ++n) message();
    EXPECT_EQ(armed.Stop().allocations, 0) << text->substr(0, 20) << "...";
  }
}

// A pair that another thread sets between parse's two holds of the lock (the
// record empty then) is kept, as if set before the parse: the text's pairs
// replace it on an equal key. The other thread's set runs at the moment the
// parse frees the record's old entries, which it does between its holds.
// Nothing taken over or replaced is lost to the heap.
TEST(ParseOverlap, PairsSetBetweenTheHoldsAreTakenOver) {
  const struct {
    const char* text;
    const char* late_key;
    const char* expected;
  } kCases[] = {
      {"a=1;b=2;", "m", "a=1;b=2;m=late;"},
      {"a=1;b=2;", "a", "a=1;b=2;"},  // the text's value wins
      {"m=1;m=2;", "m", "m=2;"},
      {"b=2;a=1;", "c", "a=1;b=2;c=late;"},
      {"", "m", "m=late;"},  // an empty text takes it over too
  };
  {
    // This thread's str text, kept for the thread's life, made big enough.
    Record warm;
    warm.set("warm", std::string(100, 'w').c_str());
    (void)warm.str();
  }
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.text) + " with " + c.late_key + " set late");
    const std::int64_t blocks_before = LiveBlocks();
    {
      Record record;
      // An entry of its own allocation, which parse frees between its holds.
      record.set("old", std::string(100, 'o').c_str());
      bool set_between_holds = false;
      std::thread setter;
      std::promise<void> set_done;
      auto hook = [&] {
        setter = std::thread([&] {
          record.set(c.late_key, "late");
          set_done.set_value();
        });
        // A parse holding the lock here would keep the set out.
        set_between_holds =
            set_done.get_future().wait_for(std::chrono::seconds(10)) ==
            std::future_status::ready;
      };
      using Hook = decltype(hook);
      kelocommon_test::OnNextRelease(
          [](void* context) { (*static_cast<Hook*>(context))(); }, &hook);
      Parse(record, c.text);
      kelocommon_test::OnNextRelease(nullptr, nullptr);
      ASSERT_TRUE(setter.joinable()) << "the parse freed nothing";
      setter.join();
      ASSERT_TRUE(set_between_holds);
      EXPECT_EQ(record.str(), c.expected);
      EXPECT_STREQ(record.get("old"), "");
    }
    EXPECT_EQ(LiveBlocks(), blocks_before);
  }
}

// The allocations of eight parses of the two texts in turn, on a record
// that parsed each twice before.
std::int64_t AllocationsOnceWarm(const std::string& smaller,
                                 const std::string& larger) {
  Record record;
  for (int n = 0; n < 2; ++n) {
    Parse(record, smaller);
    Parse(record, larger);
  }
  Armed armed(kNever, FailMode::kOnce);
  for (int n = 0; n < 4; ++n) {
    Parse(record, smaller);
    Parse(record, larger);
  }
  return static_cast<std::int64_t>(armed.Stop().allocations);
}

// Messages whose size goes up and down a little allocate nothing either,
// where the change falls on a block's end: at every count of pairs over a
// range that crosses the ends of the 16, 32 and 64 KiB blocks, alternating
// with four pairs (about 1 KiB) more. All below the length from which a
// parse builds an index.
TEST(MemoryBound, MessagesAlternatingAroundABlocksEndAllocateNothing) {
  const std::string value(200, 'v');
  auto pairs = [&value](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      text += "key" + std::to_string(i) + "=" + value + ";";
    }
    return text;
  };
  for (int count = 200; count + 4 < kIndexFrom; count += 2) {
    const std::string smaller = pairs(count);
    const std::string larger = pairs(count + 4);
    ASSERT_EQ(AllocationsOnceWarm(smaller, larger), 0)
        << count << " and " << count + 4;
  }
}

// Long messages allocate nothing once warm either: the sort and the index
// reuse the arrays of the index the record had, shuffled or in key order,
// also where the size goes up and down across a block's end. And the
// record stays within the bound.
TEST(MemoryBound, LongMessagesAllocateNothingOnceWarm) {
  std::mt19937 rng(7);
  for (const bool shuffled : {true, false}) {
    for (const int count : {kIndexFrom, 3625, 20000}) {
      SCOPED_TRACE((shuffled ? "shuffled, " : "in order, ") +
                   std::to_string(count));
      std::vector<std::string> keys;
      for (int i = 0; i < count + 16; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "key%06d", i);
        keys.emplace_back(key);
      }
      if (shuffled) std::shuffle(keys.begin(), keys.end(), rng);
      auto text = [&keys](int n) {
        std::string t;
        for (int i = 0; i < n; ++i)
          t += keys[static_cast<std::size_t>(i)] + "=value;";
        return t;
      };
      const std::string smaller = text(count);
      const std::string larger = text(count + 16);
      EXPECT_EQ(AllocationsOnceWarm(smaller, larger), 0);
      const Baseline base;
      Record record;
      for (int n = 0; n < 3; ++n) {
        Parse(record, larger);
        Parse(record, smaller);
      }
      EXPECT_TRUE(WithinBound(base, EntriesRoom(record), PairsRoom(smaller)));
    }
  }
}

}  // namespace
