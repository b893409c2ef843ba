// The record's internals, each checked from the inside against a plain
// model: the entry layout, the key order of the word-wise comparisons, the
// arena's reuse and bound, the sorting of parsed chains, the red-black tree,
// the store that keeps them in step, and the scan of a text for the bytes
// parse looks at.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kelocommon.h"
#include "record/chain_sort.h"
#include "record/entry.h"
#include "record/entry_arena.h"
#include "record/entry_index.h"
#include "record/entry_store.h"
#include "record/entry_tree.h"
#include "record/key_order.h"
#include "record/parse_session.h"
#include "record/text_order.h"
#include "record/text_scan.h"

namespace kelocommon {
namespace {

std::string Key(const Entry* e) { return std::string(e->key(), e->key_size); }
std::string Value(const Entry* e) {
  return std::string(e->value(), e->value_size);
}

// An entry of its own, as set makes one. Not inlined: with the sizes of a
// caller's literal texts in view, GCC 12 at -O3 warns (-Warray-bounds) of
// a write past the entry on the path for a value that lies right after its
// key, which two separate strings never take.
[[gnu::noinline]] Entry* MakeOwn(const std::string& key,
                                 const std::string& value) {
  void* room = ::operator new(EntrySize(key.size(), value.size()));
  return Entry::Make(room, Entry::Home::kOwn, key.data(), key.size(),
                     value.data(), value.size());
}

void FreeOwn(Entry* e) {
  void* start = e->start(Entry::Shape::kLinked);
  e->~Entry();
  ::operator delete(start);
}

// A run entry, as a long parse makes one, in an allocation the caller frees
// with FreeRun.
Entry* MakeRun(const std::string& key, const std::string& value) {
  void* room =
      ::operator new(EntrySize(key.size(), value.size(), Entry::Shape::kRun));
  return Entry::Make(room, Entry::Home::kArena, Entry::Shape::kRun, key.data(),
                     key.size(), value.data(), value.size());
}

void FreeRun(Entry* e) {
  void* start = e->start(Entry::Shape::kRun);
  e->~Entry();
  ::operator delete(start);
}

// A copy of exactly `s.size()` bytes, so that a read beyond it is caught by
// AddressSanitizer.
std::unique_ptr<char[]> Exact(const std::string& s) {
  std::unique_ptr<char[]> copy(new char[s.size() == 0 ? 1 : s.size()]);
  std::memcpy(copy.get(), s.data(), s.size());
  return copy;
}

int Sign(int c) { return (c > 0) - (c < 0); }

// --- Entry ------------------------------------------------------------------

TEST(Entry, HoldsKeyNulValueNulBehindItsHeaderAndPadsShortOnes) {
  const struct {
    Entry::Shape shape;
    std::size_t links;  // bytes before the header
  } kShapes[] = {{Entry::Shape::kLinked, sizeof(EntryLinks)},
                 {Entry::Shape::kRun, 0}};
  for (const auto& shape : kShapes) {
    for (std::size_t key_size = 0; key_size <= 12; ++key_size) {
      for (std::size_t value_size : {0u, 1u, 5u, 40u}) {
        for (const bool joined : {false, true}) {
          const std::string key(key_size, 'k');
          const std::string value(value_size, 'v');
          // Joined: the texts as a pair of a text holds them, "key=value;",
          // which is copied at once and the "=" overwritten.
          const std::string pair = key + '=' + value + ';';
          const char* key_text = joined ? pair.data() : key.data();
          const char* value_text =
              joined ? pair.data() + key_size + 1 : value.data();
          const std::size_t size = EntrySize(key_size, value_size, shape.shape);
          const std::size_t header = shape.links + sizeof(Entry);
          EXPECT_EQ(size % Entry::kAlign, 0u);
          EXPECT_GE(size, header + key_size + value_size + 2);
          EXPECT_GE(size, header + Entry::kMinBytes);
          EXPECT_LT(size, header + key_size + value_size + 2 + Entry::kAlign +
                              Entry::kMinBytes);
          // The room is filled with a pattern: every byte the entry does not
          // write must stay outside its bytes.
          std::vector<std::uint64_t> room(size / 8 + 1, ~std::uint64_t{0});
          Entry* e = Entry::Make(room.data(), Entry::Home::kArena, shape.shape,
                                 key_text, key_size, value_text, value_size);
          EXPECT_EQ(e->start(shape.shape), static_cast<void*>(room.data()));
          if (shape.shape == Entry::Shape::kLinked) {
            EXPECT_TRUE(e->in_arena());
            EXPECT_EQ(e->parent(), nullptr);
            EXPECT_FALSE(e->red());
          }
          EXPECT_EQ(std::string(e->key(), e->pair_size() + 1),
                    key + '\0' + value + '\0');
          EXPECT_EQ(e->size(shape.shape), size);
          // A short entry reads as zeros up to kMinBytes from its key.
          for (std::size_t i = e->pair_size() + 1; i < Entry::kMinBytes; ++i) {
            EXPECT_EQ(e->key()[i], '\0') << i;
          }
          const auto* bytes =
              reinterpret_cast<const unsigned char*>(room.data());
          for (std::size_t i = size; i < room.size() * 8; ++i) {
            EXPECT_EQ(bytes[i], 0xffu) << "wrote beyond its size at " << i;
          }
          CheckEntry(e);
          e->~Entry();
        }
      }
    }
  }
}

TEST(Entry, FlagsAndParentShareOneWordWithoutMixing) {
  alignas(Entry::kAlign) char parent_room[64];
  Entry* parent = MakeOwn("p", "");
  const std::string key = "k", value = "v";
  Entry* e = Entry::Make(parent_room, Entry::Home::kArena, key.data(),
                         key.size(), value.data(), value.size());
  e->set_parent_and_colour(parent, true);
  EXPECT_EQ(e->parent(), parent);
  EXPECT_TRUE(e->red());
  EXPECT_TRUE(e->in_arena());
  e->set_red(false);
  e->set_parent(nullptr);
  EXPECT_EQ(e->parent(), nullptr);
  EXPECT_FALSE(e->red());
  EXPECT_TRUE(e->in_arena());
  e->~Entry();
  FreeOwn(parent);
}

// Sizes whose sum wraps around are refused before anything is read.
TEST(Entry, CheckedSizeRefusesSizesThatDoNotFitInASizeT) {
  const std::size_t max = (std::numeric_limits<std::size_t>::max)();
  const struct {
    std::size_t key_size;
    std::size_t value_size;
  } kCases[] = {
      {max, 0},
      {0, max},
      {max / 2 + 1, max / 2 + 1},
      {max - sizeof(Entry), 0},
      {1, max - sizeof(Entry) - 2},
      {max - sizeof(Entry) - 10, 0},
  };
  for (const auto& c : kCases) {
    EXPECT_THROW(CheckedEntrySize(c.key_size, c.value_size), std::bad_alloc)
        << c.key_size << " + " << c.value_size;
  }
  EXPECT_EQ(CheckedEntrySize(3, 4), EntrySize(3, 4));
}

// --- Key order --------------------------------------------------------------

// Keys where word-wise comparison could go wrong, against memcmp with the
// shorter first: bytes of either sign, prefixes, words that differ only in
// their last byte or only past the first word, lengths around a word.
TEST(KeyOrder, TrickyKeysCompareAsMemcmp) {
  const std::string kKeys[] = {"",
                               "a",
                               "\x01",
                               "\x7f",
                               "\x80",
                               "\xff",
                               "ab",
                               "a\xff",
                               "b",
                               "abcdefg",
                               "abcdefgh",
                               "abcdefgi",
                               "abcdefgh\x01",
                               "abcdefgh\xff",
                               "abcdefghi",
                               "abcdefghijklmnop",
                               "abcdefghijklmnoq",
                               "abcdefghijklmnopq",
                               "zzzzzzzz\x80",
                               "zzzzzzzz\x7f",
                               "CMD",
                               "cmd",
                               "\xe9",
                               "z",
                               "=",
                               "===="};
  auto expected = [](const std::string& a, const std::string& b) {
    const std::size_t n = (std::min)(a.size(), b.size());
    const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
    if (c != 0) return Sign(c);
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
  };
  for (const std::string& a : kKeys) {
    for (const std::string& b : kKeys) {
      const auto a_bytes = Exact(a);
      const auto b_bytes = Exact(b);
      EXPECT_EQ(
          Sign(CompareKeys(a_bytes.get(), a.size(), b_bytes.get(), b.size())),
          expected(a, b))
          << '"' << a << "\" against \"" << b << '"';
      Entry* entry = MakeOwn(b, "");
      EXPECT_EQ(Sign(CompareKeys(KeyProbe(a_bytes.get(), a.size()), entry)),
                expected(a, b))
          << '"' << a << "\" against the entry \"" << b << '"';
      FreeOwn(entry);
    }
  }
}

TEST(KeyOrder, RandomKeysCompareAsStdString) {
  const char kBytes[] = {'\x01', 'a', 'b', '=', '\x7f', '\x80', '\xff'};
  std::mt19937 rng(99);
  auto random_key = [&] {
    std::string key(rng() % 25, '\0');
    for (char& c : key) c = kBytes[rng() % sizeof kBytes];
    return key;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string a = random_key();
    std::string b =
        i % 3 == 0 ? a.substr(0, rng() % (a.size() + 1)) : random_key();
    if (i % 5 == 0 && !b.empty()) b[rng() % b.size()] = a.empty() ? 'a' : a[0];
    const int expected = Sign(a.compare(b));  // unsigned bytes, prefix first
    const auto a_bytes = Exact(a);
    Entry* ea = MakeOwn(a, "x");
    Entry* eb = MakeOwn(b, "");
    EXPECT_EQ(Sign(CompareKeys(KeyProbe(a_bytes.get(), a.size()), eb)),
              expected)
        << '"' << a << "\" against \"" << b << '"';
    EXPECT_EQ(Sign(CompareKeys(ea, eb)), expected);
    FreeOwn(ea);
    FreeOwn(eb);
  }
}

// --- Arena ------------------------------------------------------------------

constexpr std::size_t kHeaderSlack = 64;  // a block header, generously

// Bytes of pieces of every size up to kLargestShared and some above, as a
// parse of mixed pairs asks for them.
std::vector<std::size_t> PieceSizes(std::size_t count, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::size_t> sizes(count);
  for (std::size_t& s : sizes) {
    const std::size_t large = rng() % 50 == 0 ? EntryArena::kLargestShared : 0;
    s = (large + 8 + rng() % (EntryArena::kLargestShared + 1)) &
        ~std::size_t{7};
  }
  return sizes;
}

std::vector<char*> AllocateAll(EntryArena& arena,
                               const std::vector<std::size_t>& sizes) {
  std::vector<char*> pieces;
  for (std::size_t s : sizes) {
    pieces.push_back(static_cast<char*>(arena.Allocate(s)));
  }
  return pieces;
}

std::size_t Sum(const std::vector<std::size_t>& sizes) {
  std::size_t total = 0;
  for (std::size_t s : sizes) total += s;
  return total;
}

// The arena's own bound: blocks come to at most 1 + 1/kBoundShare of what
// was handed out, headers included, plus the spare room and the headers of
// the blocks it lies in.
void ExpectWithinBound(const EntryArena& arena, std::size_t handed_out) {
  EXPECT_LE(arena.memory_usage(),
            handed_out + handed_out / EntryArena::kBoundShare +
                EntryArena::kSpareRoom + 2 * EntryArena::kBlockHeader)
      << handed_out << " bytes handed out";
}

TEST(EntryArena, PiecesAreAlignedDistinctAndWithinTheBound) {
  for (std::size_t count : {1u, 10u, 100u, 1000u, 20000u}) {
    EntryArena arena;
    const std::vector<std::size_t> sizes = PieceSizes(count, 7);
    const std::vector<char*> pieces = AllocateAll(arena, sizes);
    // Distinct: each piece written whole, then every piece still holds its
    // own pattern.
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pieces[i]) % Entry::kAlign,
                0u);
      std::memset(pieces[i], static_cast<int>(i & 0xff), sizes[i]);
    }
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_EQ(pieces[i][sizes[i] - 1], static_cast<char>(i & 0xff));
    }
    EXPECT_EQ(arena.used_bytes(), Sum(sizes));
    arena.ReleaseUnused();
    ExpectWithinBound(arena, Sum(sizes));
    arena.Check();
  }
}

TEST(EntryArena, RecycleReusesTheSameRoomAndReleaseUnusedFreesTheRest) {
  EntryArena arena;
  const std::vector<std::size_t> small = PieceSizes(40, 1);
  const char* const first = AllocateAll(arena, small)[0];
  arena.ReleaseUnused();
  const std::size_t usage = arena.memory_usage();
  for (int round = 0; round < 3; ++round) {
    arena.Recycle();
    EXPECT_EQ(AllocateAll(arena, small)[0], first);
    arena.ReleaseUnused();
    EXPECT_EQ(arena.memory_usage(), usage) << "round " << round;
  }
  // A large run, then the small one again: the small one keeps only what
  // it reaches.
  arena.Recycle();
  const std::vector<std::size_t> large = PieceSizes(30000, 2);
  AllocateAll(arena, large);
  EXPECT_GT(arena.memory_usage(), std::size_t{1} << 20);
  arena.Recycle();
  AllocateAll(arena, small);
  arena.ReleaseUnused();
  ExpectWithinBound(arena, Sum(small));
  arena.Check();
}

TEST(EntryArena, AllocateIfRoomNeverAddsABlock) {
  EntryArena arena;
  EXPECT_EQ(arena.AllocateIfRoom(64), nullptr);
  EXPECT_EQ(arena.memory_usage(), 0u);
  arena.Allocate(64);
  const std::size_t usage = arena.memory_usage();
  std::size_t got = 0;
  while (arena.AllocateIfRoom(64) != nullptr) ++got;
  EXPECT_GT(got, 0u);
  EXPECT_EQ(arena.memory_usage(), usage);
  EXPECT_EQ(arena.AllocateIfRoom(EntryArena::kLargestShared * 4), nullptr);
  arena.Check();
}

TEST(EntryArena, LetsGoOfEverythingOnceAllIsReleased) {
  EntryArena arena;
  const std::vector<std::size_t> sizes = PieceSizes(500, 3);
  const std::vector<char*> pieces = AllocateAll(arena, sizes);
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) {
    arena.Release(pieces[i], sizes[i]);
  }
  EXPECT_GT(arena.memory_usage(), 0u);
  EXPECT_EQ(arena.dead_bytes(), Sum(sizes) - sizes.back());
  arena.Release(pieces.back(), sizes.back());
  EXPECT_EQ(arena.memory_usage(), 0u);
  arena.Check();
}

TEST(EntryArena, ReserveMakesOneBlockForAKnownTotal) {
  EntryArena arena;
  const std::vector<std::size_t> sizes = PieceSizes(3000, 4);
  arena.Reserve(Sum(sizes));
  const std::size_t usage = arena.memory_usage();
  AllocateAll(arena, sizes);
  EXPECT_EQ(arena.memory_usage(), usage);
  EXPECT_LE(usage, Sum(sizes) + kHeaderSlack);
  // Such a block is not kept for the schedule's reuse.
  arena.Recycle();
  EXPECT_EQ(arena.memory_usage(), 0u);
  arena.Check();
}

// Parse keeps of the recycled blocks only as many as its text can fill.
TEST(EntryArena, KeepRoomForFreesTheKeptBlocksBeyondTheRoomAsked) {
  EntryArena arena;
  AllocateAll(arena, PieceSizes(3000, 5));
  arena.Recycle();
  const std::size_t all = arena.memory_usage();
  arena.KeepRoomFor(all);
  EXPECT_EQ(arena.memory_usage(), all);
  arena.KeepRoomFor(EntryArena::kFirstBlock + 1);
  EXPECT_EQ(arena.memory_usage(),
            2 * (EntryArena::kFirstBlock + EntryArena::kBlockHeader))
      << "the first two blocks of the schedule, 4 KiB each";
  arena.KeepRoomFor(1);
  EXPECT_EQ(arena.memory_usage(),
            EntryArena::kFirstBlock + EntryArena::kBlockHeader);
  EXPECT_NE(arena.Allocate(64), nullptr);
  EXPECT_EQ(arena.memory_usage(),
            EntryArena::kFirstBlock + EntryArena::kBlockHeader);
  arena.Check();
}

#ifdef KELOCOMMON_POISON_DEAD_ROOM
// Under AddressSanitizer: room is readable from when it is handed out until
// it is released, and a block's unused end never.
TEST(EntryArena, DeadRoomIsPoisoned) {
  EntryArena arena;
  char* first = static_cast<char*>(arena.Allocate(64));
  char* second = static_cast<char*>(arena.Allocate(32));
  EXPECT_EQ(__asan_region_is_poisoned(first, 64), nullptr);
  EXPECT_TRUE(__asan_address_is_poisoned(second + 32)) << "the unused end";
  arena.Release(first, 64);
  EXPECT_TRUE(__asan_address_is_poisoned(first));
  EXPECT_TRUE(__asan_address_is_poisoned(first + 63));
  EXPECT_FALSE(__asan_address_is_poisoned(second));
  arena.Recycle();
  EXPECT_TRUE(__asan_address_is_poisoned(second));
  char* again = static_cast<char*>(arena.Allocate(96));
  EXPECT_EQ(again, first);
  EXPECT_EQ(__asan_region_is_poisoned(again, 96), nullptr);
  char* large = static_cast<char*>(
      arena.Allocate(EntryArena::kLargestShared + 8));  // a block of its own
  EXPECT_EQ(__asan_region_is_poisoned(large, EntryArena::kLargestShared + 8),
            nullptr);
}
#endif

// --- Chains -----------------------------------------------------------------

TEST(ChainSort, SortsStablyAndKeepsTheLastOfEqualKeys) {
  std::mt19937 rng(2024);
  auto random_key = [&] {
    std::string key(rng() % 6, '\0');
    for (char& c : key) c = "ab\x80\xff"[rng() % 4];
    return key;
  };
  for (std::size_t count = 0; count <= 300; ++count) {
    std::map<std::string, std::string> model;
    Entry* chain = nullptr;
    Entry** tail = &chain;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string key = random_key();
      const std::string value = std::to_string(i);
      Entry* e = MakeOwn(key, value);
      *tail = e;
      tail = &ChainLink(e);
      model[key] = value;
    }
    *tail = nullptr;
    Entry* sorted = SortChain(chain);
    std::size_t dropped = 0;
    const std::size_t kept = KeepLastOfEqualKeys(sorted, [&](Entry* e) {
      ++dropped;
      FreeOwn(e);
    });
    EXPECT_EQ(kept, model.size());
    EXPECT_EQ(kept + dropped, count);
    EXPECT_TRUE(InStrictOrder(sorted));
    auto it = model.begin();
    for (Entry* e = sorted; e != nullptr;) {
      Entry* next = ChainNext(e);
      EXPECT_EQ(Key(e), it->first);
      EXPECT_EQ(Value(e), it->second) << "the last of equal keys is kept";
      ++it;
      FreeOwn(e);
      e = next;
    }
  }
}

// Key sets that sorting and searching by first words get wrong most easily:
// keys of 0 to 20 bytes over bytes at both ends of the range, keys that
// share a prefix longer than a word, keys whose first words are all equal,
// and keys that are prefixes of one another. Each set draws keys from a few
// hundred, so that many come more than once.
struct KeySet {
  const char* name;
  std::string (*make)(std::mt19937& rng);
};

// cppcheck-suppress constParameter ; rng() advances the engine
std::string RandomBytes(std::mt19937& rng, std::size_t size) {
  std::string s(size, '\0');
  for (char& c : s) c = "ab\x01\x7f\x80\xff"[rng() % 6];
  return s;
}

const KeySet kKeySets[] = {
    {"ShortAndLong",
     [](std::mt19937& rng) { return RandomBytes(rng, rng() % 21); }},
    {"SharedPrefixLongerThanAWord",
     [](std::mt19937& rng) {
       return "prefix-of-12" + RandomBytes(rng, rng() % 5);
     }},
    {"AllFirstWordsEqual",
     [](std::mt19937& rng) {
       return "12345678" + RandomBytes(rng, rng() % 4);
     }},
    {"PrefixesOfOneAnother",
     [](std::mt19937& rng) {
       return std::string("abcdefghijklmnopqrst").substr(0, rng() % 21);
     }},
    {"Numbered",
     [](std::mt19937& rng) { return "k" + std::to_string(rng() % 100000); }}};

// The item sorts, each over an array and a scratch array of as many items;
// returns the array that holds the result. Equal keys must come out in the
// order they came: the stable sorts keep it, the one in place follows the
// places the chain gives.
struct ItemSorter {
  const char* name;
  std::size_t most;  // the most items it sorts
  SortItem* (*sort)(SortItem* items, SortItem* scratch, std::size_t count);
};

const ItemSorter kItemSorters[] = {
    {"FewByComparisons", 256,
     [](SortItem* items, SortItem* scratch, std::size_t count) {
       bool tie = false;
       return SortFewItems(items, scratch, count, tie);
     }},
    {"InPlace", ~std::size_t{0},
     [](SortItem* items, SortItem*, std::size_t count) {
       // The items come in the order of their places.
       std::vector<std::uint32_t> places(count);
       for (std::size_t i = 0; i < count; ++i) {
         places[i] = static_cast<std::uint32_t>(i);
       }
       SortItemsInPlace(items, places.data(), count);
       return items;
     }},
};

TEST(ItemSort, SortsAndKeepsTheLastOfEqualKeysForEveryKeySet) {
  for (const ItemSorter& sorter : kItemSorters) {
    SCOPED_TRACE(sorter.name);
    for (const KeySet& set : kKeySets) {
      SCOPED_TRACE(set.name);
      std::mt19937 rng(99);
      for (std::size_t count :
           {0u, 1u, 2u, 3u, 17u, 40u, 256u, 300u, 1024u, 5000u}) {
        if (count > sorter.most) continue;
        SCOPED_TRACE(count);
        std::map<std::string, std::string> model;
        std::vector<SortItem> items(count), scratch(count);
        for (std::size_t i = 0; i < count; ++i) {
          const std::string key = set.make(rng);
          const std::string value = std::to_string(i);
          Entry* e = MakeOwn(key, value);
          items[i] = MakeSortItem(e);
          model[key] = value;
        }
        SortItem* sorted = sorter.sort(items.data(), scratch.data(), count);
        std::size_t dropped = 0;
        const std::size_t kept =
            KeepLastOfEqualItems(sorted, count, [&](Entry* e) {
              ++dropped;
              FreeOwn(e);
            });
        EXPECT_EQ(kept, model.size());
        EXPECT_EQ(kept + dropped, count);
        auto it = model.begin();
        for (std::size_t i = 0; i < kept; ++i, ++it) {
          Entry* e = sorted[i].entry;
          EXPECT_EQ(Key(e), it->first);
          EXPECT_EQ(Value(e), it->second) << "the last of equal keys is kept";
          EXPECT_EQ(sorted[i].word, MakeSortItem(e).word);
          if (i != 0) {
            EXPECT_TRUE(ItemBefore(sorted[i - 1], sorted[i]));
          }
        }
        for (std::size_t i = 0; i < kept; ++i) FreeOwn(sorted[i].entry);
      }
    }
  }
}

// The few-item sort tells whether two first words were equal, and parse
// skips the pass over equal keys when it says not: a tie it missed would
// leave two entries of one key in the tree.
TEST(ItemSort, FewItemsTellWhetherAnyTwoWordsAreEqual) {
  for (const KeySet& set : kKeySets) {
    SCOPED_TRACE(set.name);
    std::mt19937 rng(7);
    for (std::size_t count : {0u, 1u, 2u, 3u, 10u, 16u, 17u, 33u, 40u, 256u}) {
      SCOPED_TRACE(count);
      for (int round = 0; round < 20; ++round) {
        std::vector<SortItem> items(count), scratch(count);
        std::set<std::uint64_t> words;
        for (std::size_t i = 0; i < count; ++i) {
          items[i] = MakeSortItem(MakeOwn(set.make(rng), "v"));
          words.insert(items[i].word);
        }
        bool tie = true;
        SortFewItems(items.data(), scratch.data(), count, tie);
        EXPECT_EQ(tie, words.size() < count);
        for (const SortItem& item : items) FreeOwn(item.entry);
      }
    }
  }
}

// The sort SortFewItems replaced, as the reference it must agree with: an
// insertion sort of up to 16 items, and halves merged above that.
void ReferenceSortByKey(SortItem* items, SortItem* scratch, std::size_t count) {
  if (count <= 16) {
    for (std::size_t i = 1; i < count; ++i) {
      const SortItem item = items[i];
      std::size_t j = i;
      for (; j > 0 && ItemBefore(item, items[j - 1]); --j) {
        items[j] = items[j - 1];
      }
      items[j] = item;
    }
    return;
  }
  const std::size_t half = count / 2;
  ReferenceSortByKey(items, scratch, half);
  ReferenceSortByKey(items + half, scratch + half, count - half);
  std::copy(items, items + half, scratch);
  std::size_t a = 0;
  std::size_t b = half;
  std::size_t out = 0;
  while (a < half && b < count) {
    items[out++] = ItemBefore(items[b], scratch[a]) ? items[b++] : scratch[a++];
  }
  while (a < half) items[out++] = scratch[a++];
}

// Key sets laid out the ways that a merge's shortcuts and a sort's ties meet:
// keys drawn from each key set, and arrangements of them as they may come.
struct Arrangement {
  const char* name;
  void (*arrange)(std::vector<std::string>& keys, std::mt19937& rng);
};

const Arrangement kArrangements[] = {
    {"AsDrawn", [](std::vector<std::string>&, std::mt19937&) {}},
    {"Sorted", [](std::vector<std::string>& keys,
                  std::mt19937&) { std::sort(keys.begin(), keys.end()); }},
    {"ReverseSorted",
     [](std::vector<std::string>& keys, std::mt19937&) {
       std::sort(keys.rbegin(), keys.rend());
     }},
    {"SortedRunsOfNine",
     [](std::vector<std::string>& keys, std::mt19937&) {
       for (std::size_t at = 0; at < keys.size(); at += 9) {
         const auto end = keys.begin() + static_cast<std::ptrdiff_t>(
                                             (std::min)(keys.size(), at + 9));
         std::sort(keys.begin() + static_cast<std::ptrdiff_t>(at), end);
       }
     }},
    {"AllEqual",
     [](std::vector<std::string>& keys, std::mt19937&) {
       if (!keys.empty()) std::fill(keys.begin(), keys.end(), keys[0]);
     }},
    {"EachTwiceApart",
     [](std::vector<std::string>& keys, std::mt19937& rng) {
       const std::size_t half = (keys.size() + 1) / 2;
       for (std::size_t i = half; i < keys.size(); ++i) {
         keys[i] = keys[rng() % half];
       }
     }},
};

// Keys that only these arrangements would not bring: every length around a
// word (0 to 17 bytes) of one byte above 0x7F, and zero-length keys among
// them.
// cppcheck-suppress constParameter ; rng() advances the engine
std::string WordBoundaryKey(std::mt19937& rng) {
  const std::size_t size = rng() % 18;
  std::string key(size, '\xe9');
  if (size != 0) key[size - 1] = "\x01\x7f\x80\xff"[rng() % 4];
  return key;
}

TEST(ItemSort, FewItemsSortAsTheSortTheyReplacedForEveryKeySet) {
  std::vector<KeySet> sets(std::begin(kKeySets), std::end(kKeySets));
  sets.push_back({"AroundAWord", WordBoundaryKey});
  for (const KeySet& set : sets) {
    SCOPED_TRACE(set.name);
    for (const Arrangement& arrangement : kArrangements) {
      SCOPED_TRACE(arrangement.name);
      std::mt19937 rng(31);
      for (std::size_t count :
           {0u,  1u,  2u,  7u,  8u,   9u,   15u,  16u,  17u,  24u,  31u, 32u,
            33u, 63u, 64u, 65u, 100u, 127u, 128u, 129u, 200u, 255u, 256u}) {
        SCOPED_TRACE(count);
        std::vector<std::string> keys(count);
        for (std::string& key : keys) key = set.make(rng);
        arrangement.arrange(keys, rng);
        std::vector<SortItem> items(count), scratch(count), expected(count),
            reference_scratch(count);
        for (std::size_t i = 0; i < count; ++i) {
          items[i] = MakeSortItem(MakeOwn(keys[i], std::to_string(i)));
        }
        expected = items;
        ReferenceSortByKey(expected.data(), reference_scratch.data(), count);
        bool tie = false;
        const SortItem* sorted =
            SortFewItems(items.data(), scratch.data(), count, tie);
        ASSERT_TRUE(sorted == items.data() || sorted == scratch.data());
        bool words_equal = false;
        for (std::size_t i = 0; i < count; ++i) {
          // The same entries in the same places: equal keys in the order
          // they came.
          ASSERT_EQ(sorted[i].entry, expected[i].entry) << "at " << i;
          EXPECT_EQ(sorted[i].word, expected[i].word);
          if (i != 0 && sorted[i - 1].word == sorted[i].word) {
            words_equal = true;
          }
        }
        EXPECT_EQ(tie, words_equal);
        for (const SortItem& item : expected) FreeOwn(item.entry);
      }
    }
  }
}

// A parse keeps its first pairs' items on the stack and chains the rest: the
// last of equal keys must win on either side of that line and across it, and
// the text's counts (which size str's text and find its CMD entries) must
// stay true as equal keys are dropped.
TEST(ParseItems, KeepTheLastOfEqualKeysOnEitherSideOfTheStackItems) {
  std::mt19937 rng(17);
  for (std::size_t pairs : {1u, 2u, 255u, 256u, 257u, 258u, 300u, 513u, 900u}) {
    SCOPED_TRACE(pairs);
    for (std::size_t distinct : {pairs, pairs / 2 + 1, std::size_t{3}}) {
      SCOPED_TRACE(distinct);
      std::map<std::string, std::string> model;
      std::string text;
      for (std::size_t i = 0; i < pairs; ++i) {
        const std::size_t k = rng() % distinct;
        // Among the keys: spellings of CMD, which str writes first.
        const std::string key = k % 7 == 0   ? (k % 2 == 0 ? "CMD" : "cmd")
                                : k % 7 == 1 ? "k" + std::to_string(k)
                                             : "key-" + std::to_string(k);
        const std::string value = "v" + std::to_string(i);
        model[key] = value;
        text += key + "=" + value + ";";
      }
      Record record;
      record.set("stale", "gone after the parse");
      record.parse(text.data(), static_cast<std::int32_t>(text.size()));
      std::string cmd;
      std::string rest;
      for (const auto& [key, value] : model) {
        (IsCmdKey(key.data(), key.size()) ? cmd : rest) +=
            key + "=" + value + ";";
      }
      EXPECT_EQ(record.str(), cmd + rest);
      EXPECT_EQ(record.size(), model.size());
    }
  }
}

// --- Tree -------------------------------------------------------------------

// The tree's own check of its properties (order, colours, black heights,
// links and count), asserted in every build of this test.
void ExpectValid(const EntryTree& tree) { tree.Check(); }

// A tree whose entries are all of their own, freed with it.
class OwnTree {
 public:
  ~OwnTree() {
    EntryTree::ForEachLinked(tree.TakeAll(), [](Entry* e) { FreeOwn(e); });
  }
  void Put(const std::string& key, const std::string& value) {
    if (Entry* old = tree.InsertOrReplace(MakeOwn(key, value))) FreeOwn(old);
  }
  EntryTree tree;
};

TEST(EntryTree, StaysBalancedUnderRandomInsertsAndReplacements) {
  std::mt19937 rng(12345);
  OwnTree t;
  std::map<std::string, std::string> model;
  for (int i = 0; i < 3000; ++i) {
    std::string key(rng() % 4, '\0');
    for (char& c : key) c = "aCcMmDd\x80\xff"[rng() % 9];
    const std::string value(rng() % 5, 'v');
    t.Put(key, value);
    model[key] = value;
    if (i % 100 == 0) ExpectValid(t.tree);
  }
  ExpectValid(t.tree);
  EXPECT_EQ(t.tree.size(), model.size());
  for (const auto& [key, value] : model) {
    const Entry* e = t.tree.Find(key.data(), key.size());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(Value(e), value);
  }
  EXPECT_EQ(t.tree.Find("absent", 6), nullptr);
}

// The walk with a stack against the walk by parent links, over trees grown
// key by key (ascending keys make the deepest red-black shapes), at every
// size up to a few hundred.
TEST(EntryTree, WalksInTheOrderOfItsParentLinks) {
  std::mt19937 rng(3);
  for (bool ascending : {true, false}) {
    OwnTree t;
    for (int i = 0; i < 600; ++i) {
      char key[16];
      std::snprintf(key, sizeof key, "%05d",
                    ascending ? i : static_cast<int>(rng() % 100000));
      t.Put(key, "v");
      std::vector<const Entry*> walked;
      t.tree.ForEachInOrder([&walked](const Entry* e) { walked.push_back(e); });
      std::size_t at = 0;
      for (const Entry* e = t.tree.first(); e != nullptr;
           e = EntryTree::next(e), ++at) {
        ASSERT_LT(at, walked.size());
        ASSERT_EQ(walked[at], e);
      }
      ASSERT_EQ(at, walked.size());
    }
  }
}

TEST(EntryTree, StaysShallowForAscendingAndDescendingKeys) {
  OwnTree up, down;
  for (int i = 0; i < 1000; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "%05d", i);
    up.Put(key, "x");
    std::snprintf(key, sizeof key, "%05d", 999 - i);
    down.Put(key, "y");
  }
  for (const OwnTree* t : {&up, &down}) {
    ExpectValid(t->tree);
    // A red-black tree of 1000 entries is at most 2 * log2(1001) deep.
    for (const Entry* e = t->tree.first(); e != nullptr;
         e = EntryTree::next(e)) {
      int depth = 0;
      for (const Entry* p = e; p != nullptr; p = p->parent()) ++depth;
      ASSERT_LE(depth, 20);
    }
  }
}

TEST(EntryTree, LinksSortedChainsOfEveryLengthBalanced) {
  for (std::size_t count = 0; count <= 300; ++count) {
    Entry* chain = nullptr;
    Entry** tail = &chain;
    for (std::size_t i = 0; i < count; ++i) {
      char key[8];
      std::snprintf(key, sizeof key, "%04zu", i);
      Entry* e = MakeOwn(key, "v");
      *tail = e;
      tail = &ChainLink(e);
    }
    *tail = nullptr;
    OwnTree t;
    t.tree.LinkSorted(chain, count);
    // The same keys linked from an array of items.
    std::vector<SortItem> items;
    for (const Entry* e = t.tree.first(); e != nullptr;
         e = EntryTree::next(e)) {
      items.push_back(MakeSortItem(MakeOwn(Key(e), "w")));
    }
    OwnTree from_items;
    from_items.tree.LinkSorted(items.data(), items.size());
    for (OwnTree* linked : {&t, &from_items}) {
      ExpectValid(linked->tree);
      // Sets after linking find the right end and the middle alike.
      linked->Put("9999", "end");
      linked->Put("0000", "again");
      ExpectValid(linked->tree);
    }
  }
}

// The linker the tree's one pass replaced, as the reference for its depth:
// each subtree of n entries splits them (n - 1) / 2 to the left, the rest
// to the right. Returns the depth of the deepest entry (the root's is 1).
std::size_t ReferenceLinkedDepth(std::size_t count) {
  if (count == 0) return 0;
  const std::size_t left = (count - 1) / 2;
  return 1 + (std::max)(ReferenceLinkedDepth(left),
                        ReferenceLinkedDepth(count - 1 - left));
}

std::size_t Depth(const Entry* e) {
  std::size_t depth = 0;
  for (; e != nullptr; e = e->parent()) ++depth;
  return depth;
}

// The tree linked from sorted entries, from a chain and from items, against
// the order it was given and the reference's depth, for every count up to a
// few full trees and around the sizes of full trees beyond. Entries of both
// homes are mixed, and each keeps its own.
TEST(EntryTree, LinksSortedEntriesInOrderAsShallowAsTheReference) {
  std::vector<std::size_t> counts;
  for (std::size_t count = 0; count <= 300; ++count) counts.push_back(count);
  for (std::size_t full : {511u, 1023u, 4095u}) {
    for (std::size_t count : {full - 1, full, full + 1, full + 2}) {
      counts.push_back(count);
    }
  }
  for (std::size_t count : counts) {
    SCOPED_TRACE(count);
    for (bool from_items : {false, true}) {
      SCOPED_TRACE(from_items ? "items" : "chain");
      std::vector<Entry*> sorted;
      for (std::size_t i = 0; i < count; ++i) {
        char key[24];
        std::snprintf(key, sizeof key, "%05zu", i);
        const std::string k(key);
        const std::string value = "v";
        void* room = ::operator new(EntrySize(k.size(), value.size()));
        // Every third is marked as an arena's; the tree must keep the mark.
        const Entry::Home home =
            i % 3 == 0 ? Entry::Home::kArena : Entry::Home::kOwn;
        sorted.push_back(Entry::Make(room, home, k.data(), k.size(),
                                     value.data(), value.size()));
      }
      OwnTree t;
      if (from_items) {
        std::vector<SortItem> items;
        for (Entry* e : sorted) items.push_back(MakeSortItem(e));
        t.tree.LinkSorted(items.data(), items.size());
      } else {
        Entry* chain = nullptr;
        for (std::size_t i = count; i-- != 0;) {
          ChainLink(sorted[i]) = chain;
          chain = sorted[i];
        }
        t.tree.LinkSorted(chain, count);
      }
      ExpectValid(t.tree);
      std::size_t i = 0;
      std::size_t deepest = 0;
      for (const Entry* e = t.tree.first(); e != nullptr;
           e = EntryTree::next(e), ++i) {
        ASSERT_LT(i, count);
        ASSERT_EQ(e, sorted[i]);
        EXPECT_EQ(e->in_arena(), i % 3 == 0);
        deepest = (std::max)(deepest, Depth(e));
      }
      EXPECT_EQ(i, count);
      EXPECT_LE(deepest, ReferenceLinkedDepth(count));
      // Sets after linking find the right end, the left end and the middle
      // alike.
      t.Put("99999", "end");
      t.Put("", "start");
      t.Put("00042x", "middle");
      ExpectValid(t.tree);
      EXPECT_EQ(t.tree.size(), count + 3);
    }
  }
}

// --- Index ------------------------------------------------------------------

// Every key that a lookup could confuse with a stored one: the key itself,
// one byte shorter and longer, and its last byte one up or down.
std::vector<std::string> Probes(const std::string& key) {
  std::vector<std::string> probes = {key, key + '\x01', key + '\xff'};
  if (!key.empty()) {
    probes.push_back(key.substr(0, key.size() - 1));
    for (int step : {-1, 1}) {
      std::string neighbour = key;
      neighbour.back() = static_cast<char>(neighbour.back() + step);
      if (neighbour.back() != '\0') probes.push_back(neighbour);
    }
  }
  return probes;
}

// An index of run entries, built as a long parse builds it, beside a tree
// for the keys set later, as the store keeps them, with a model of what
// they hold.
class OwnIndexedTree {
 public:
  OwnIndexedTree(const KeySet& set, std::size_t draws, std::uint32_t seed) {
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < draws; ++i) {
      model[set.make(rng)] = "v" + std::to_string(i);
    }
    IndexRoom room;
    EXPECT_TRUE(FitArray(room.items, room.items_capacity, model.size()));
    EXPECT_TRUE(FitArray(room.data, room.data_capacity,
                         EntryIndex::DataWords(model.size())));
    std::size_t i = 0;
    for (const auto& [key, value] : model) {
      Entry* e = MakeRun(key, value);
      runs.push_back(e);
      room.items[i++] = MakeSortItem(e);
    }
    index.Build(room, model.size());
  }
  ~OwnIndexedTree() {
    index.Reset();
    for (Entry* e : runs) FreeRun(e);
  }
  OwnIndexedTree(const OwnIndexedTree&) = delete;
  OwnIndexedTree& operator=(const OwnIndexedTree&) = delete;

  // What the store's lookup does: the index's live entries, then the tree.
  const Entry* Find(const std::string& key) const {
    if (const Entry* e = index.Find(KeyProbe(key.data(), key.size()))) {
      return e;
    }
    return tree.tree.Find(key.data(), key.size());
  }

  // What the store's set does: a live entry of the index dies there, and
  // the new entry goes to the tree.
  void Put(const std::string& key, const std::string& value) {
    Entry* e = MakeOwn(key, value);
    if (index.TakeOut(KeyProbe(e)) != nullptr) {
      EXPECT_EQ(tree.tree.InsertOrReplace(e), nullptr);
    } else if (Entry* old = tree.tree.InsertOrReplace(e)) {
      FreeOwn(old);
    }
    model[key] = value;
  }

  void ExpectMatchesModel() const {
    index.Check(tree.tree);
    for (const auto& [key, value] : model) {
      for (const std::string& probe : Probes(key)) {
        const Entry* e = Find(probe);
        const auto it = model.find(probe);
        if (it == model.end()) {
          EXPECT_EQ(e, nullptr) << "found absent key of " << probe.size();
        } else {
          ASSERT_NE(e, nullptr) << "missed a key of " << probe.size();
          EXPECT_EQ(Key(e), probe);
          EXPECT_EQ(Value(e), it->second);
        }
      }
    }
  }

  OwnTree tree;
  EntryIndex index;
  std::vector<Entry*> runs;
  std::map<std::string, std::string> model;
};

TEST(EntryIndex, FindsExactlyTheStoredKeysForEveryKeySetAndSize) {
  for (const KeySet& set : kKeySets) {
    SCOPED_TRACE(set.name);
    // Sizes around the blocks of each level of the index.
    for (std::size_t draws : {1u, 7u, 8u, 9u, 63u, 64u, 65u, 520u, 4000u}) {
      SCOPED_TRACE(draws);
      OwnIndexedTree t(set, draws, static_cast<std::uint32_t>(draws));
      EXPECT_EQ(t.index.size(), t.model.size());
      EXPECT_EQ(t.index.dead(), 0u);
      t.ExpectMatchesModel();
    }
  }
}

TEST(EntryIndex, StaysTrueThroughReplacementsAndNewKeys) {
  for (const KeySet& set : kKeySets) {
    SCOPED_TRACE(set.name);
    OwnIndexedTree t(set, 2000, 5);
    std::mt19937 rng(6);
    // A replaced key dies in the index and lives on in the tree; replaced
    // again, it is replaced there.
    std::vector<std::string> keys;
    for (const auto& entry : t.model) keys.push_back(entry.first);
    std::set<std::string> replaced;
    for (int i = 0; i < 300; ++i) {
      const std::string& key = keys[rng() % keys.size()];
      replaced.insert(key);
      t.Put(key, "replaced" + std::to_string(i));
    }
    EXPECT_EQ(t.index.dead(), replaced.size());
    EXPECT_EQ(t.tree.tree.size(), replaced.size());
    t.ExpectMatchesModel();
    // New keys go to the tree alone.
    for (int i = 0; i < 300; ++i) {
      t.Put(set.make(rng) + "\x02new", "new" + std::to_string(i));
    }
    EXPECT_EQ(t.index.dead(), replaced.size());
    t.ExpectMatchesModel();
  }
}

TEST(EntryIndex, WithoutEntriesIsInactiveAndResetEmptiesIt) {
  EntryIndex index;
  EXPECT_FALSE(index.active());
  EXPECT_EQ(index.Find(KeyProbe("a", 1)), nullptr);
  OwnIndexedTree t(kKeySets[0], 100, 1);
  EXPECT_TRUE(t.index.active());
  t.index.Reset();
  EXPECT_FALSE(t.index.active());
  EXPECT_EQ(t.index.memory_usage(), 0u);
  EXPECT_EQ(t.index.Find(KeyProbe("a", 1)), nullptr);
}

// --- Store ------------------------------------------------------------------

void ExpectCountsMatch(const EntryStore& store) {
  store.Check();
  TextCounts counts;
  store.ForEach([&counts](const Entry* e) {
    counts.Add(e->key(), e->key_size, e->value_size);
  });
  EXPECT_EQ(store.text_counts().bytes, counts.bytes);
  EXPECT_EQ(store.text_counts().cmd_entries, counts.cmd_entries);
  EXPECT_EQ(store.text_counts().cmd_bytes, counts.cmd_bytes);
}

void Put(EntryStore& store, const std::string& key, const std::string& value) {
  store.Put(
      store.MakeEntry(key.data(), key.size(), value.data(), value.size()));
}

TEST(EntryStore, CopyIsIndependentEqualAndInOneBlock) {
  EntryStore source;
  for (const char* k : {"b", "a", "CMD", "cmd", "z", ""}) Put(source, k, k);
  EntryStore copy;
  copy.CopyFrom(source);
  ExpectCountsMatch(copy);
  EXPECT_EQ(copy.text_counts().cmd_entries, 2u);
  EXPECT_TRUE(copy.Find("a", 1)->in_arena());
  EXPECT_LE(copy.arena().memory_usage(), 6 * EntrySize(3, 3) + kHeaderSlack);
  Put(copy, "a", "changed");
  EXPECT_EQ(Value(source.Find("a", 1)), "a");
  EXPECT_EQ(Value(copy.Find("a", 1)), "changed");
  copy.clear();
  ExpectCountsMatch(copy);
  ExpectCountsMatch(source);
}

// set's entries go into the arena's unused room when there is one, and are
// of their own otherwise; either kind is freed or given up when replaced.
TEST(EntryStore, EntriesOfBothHomesMixAndGoApart) {
  EntryStore store;
  store.arena().Allocate(64);  // an arena with room, as after a parse
  for (int i = 0; i < 300; ++i) Put(store, "k" + std::to_string(i), "v");
  std::size_t in_arena = 0;
  for (const Entry* e = store.tree().first(); e != nullptr;
       e = EntryTree::next(e)) {
    in_arena += e->in_arena() ? 1u : 0u;
  }
  EXPECT_GT(in_arena, 0u);
  EXPECT_LT(in_arena, 300u);
  for (int i = 0; i < 300; i += 2) Put(store, "k" + std::to_string(i), "own");
  ExpectCountsMatch(store);
  EXPECT_EQ(Value(store.Find("k2", 2)), "own");
  EXPECT_EQ(Value(store.Find("k3", 2)), "v");
  // Taken out as a chain, every entry is one of its own (arena entries are
  // copied) and the store is left empty, its arena freed.
  std::size_t count = 0;
  Entry* chain = store.TakeAsChain(count);
  EXPECT_EQ(count, 300u);
  EXPECT_TRUE(store.empty());
  EXPECT_EQ(store.arena().memory_usage(), 0u);
  std::set<std::string> keys;
  for (Entry* e = chain; e != nullptr;) {
    Entry* next = ChainNext(e);
    keys.insert(Key(e));
    EXPECT_FALSE(e->in_arena());
    FreeOwn(e);
    e = next;
  }
  EXPECT_EQ(keys.size(), 300u);
}

// A long copy's entries are run entries in its index; sets then kill them
// there and put theirs in the tree. Lookups, walks, counts and the taking
// out as a chain see one entry a key all along, and once every entry of
// the index is dead the index goes and its room is given up.
TEST(EntryStore, IndexAndTreeTogetherHoldOneEntryAKey) {
  std::mt19937 rng(17);
  EntryStore source;
  std::map<std::string, std::string> model;
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < 2 * EntryIndex::kFrom; ++i) {
    const std::string key = i % 2 == 0
                                ? "shared-prefix-of-keys-" + std::to_string(i)
                                : std::to_string(i * 7919 % 100003);
    keys.push_back(key);
    model[key] = "v" + std::to_string(i);
    Put(source, key, model[key]);
  }
  EntryStore store;
  store.CopyFrom(source);
  ASSERT_TRUE(store.index().active());
  EXPECT_TRUE(store.tree().empty());
  const auto expect_model = [&store, &model]() {
    ExpectCountsMatch(store);
    EXPECT_EQ(store.size(), model.size());
    auto it = model.begin();
    store.ForEach([&it, &model](const Entry* e) {
      ASSERT_NE(it, model.end());
      EXPECT_EQ(Key(e), it->first);
      EXPECT_EQ(Value(e), it->second);
      ++it;
    });
    EXPECT_EQ(it, model.end());
    for (const auto& [key, value] : model) {
      const Entry* e = store.Find(key.data(), key.size());
      ASSERT_NE(e, nullptr) << key;
      EXPECT_EQ(Value(e), value);
      const std::string absent = key + "~";
      if (model.count(absent) == 0) {
        EXPECT_EQ(store.Find(absent.data(), absent.size()), nullptr);
      }
    }
  };
  expect_model();
  // Replaced keys, some twice, and keys the index never had.
  for (int i = 0; i < 500; ++i) {
    const std::string key =
        i % 3 == 2 ? "new" + std::to_string(rng() % 300) : keys[rng() % 200];
    model[key] = "set" + std::to_string(i);
    Put(store, key, model[key]);
  }
  EXPECT_GT(store.index().dead(), 0u);
  expect_model();
  // Taken out, every entry once, each of its own.
  {
    EntryStore copy;
    copy.CopyFrom(store);
    expect_model();
    std::size_t count = 0;
    Entry* chain = copy.TakeAsChain(count);
    EXPECT_EQ(count, model.size());
    std::set<std::string> taken;
    for (Entry* e = chain; e != nullptr;) {
      Entry* next = ChainNext(e);
      EXPECT_EQ(model.at(Key(e)), Value(e));
      EXPECT_TRUE(taken.insert(Key(e)).second) << Key(e);
      FreeOwn(e);
      e = next;
    }
    EXPECT_EQ(taken.size(), model.size());
  }
  // Every key of the index replaced: it goes, and the arena holds nothing
  // live of it.
  for (const std::string& key : keys) {
    model[key] = "last";
    Put(store, key, "last");
  }
  EXPECT_FALSE(store.index().active());
  EXPECT_EQ(store.index().memory_usage(), 0u);
  expect_model();
}

// The bound a long parse sizes its items by: one pair a ";" and one more,
// never more than MaxPairsOf; at least the pairs that reading the text by
// its rules stores, over random texts of the bytes that matter, of every
// length around the blocks the count reads at once, at every alignment.
TEST(PairsBound, CountsEverySemicolonAndBoundsThePairsStored) {
  // The pairs the reading stores: a ";" outside quotes ends a pending key's
  // pair, an "=" outside quotes after some bytes makes them the key.
  const auto pairs_stored = [](const std::string& text) {
    std::size_t pairs = 0;
    bool quoting = false, key = false;
    std::size_t pending = 0;
    char previous = '\0';
    for (const char b : text) {
      if (b == '"' && previous != '"') {
        quoting = !quoting;
      } else if (b == '=' && !quoting && !key) {
        key = pending != 0;
        pending = 0;
      } else if (b == ';' && !quoting) {
        if (key) ++pairs;
        key = false;
        pending = 0;
      } else {
        ++pending;
      }
      previous = b;
    }
    return pairs + (key ? 1 : 0);
  };
  std::mt19937 rng(23);
  const char kBytes[] = {';', '=', '"', 'a', '\0', '\xbb', ';'};
  const std::string padding(40, ';');
  for (std::size_t size = 0; size < 700; size += size < 80 ? 1 : 37) {
    for (std::size_t offset = 0; offset < 16; offset += 5) {
      std::string text;
      for (std::size_t i = 0; i < size; ++i) {
        text += kBytes[rng() % sizeof kBytes];
      }
      // Bytes before and after that the count must not read.
      const std::string framed = padding.substr(0, offset) + text + padding;
      const char* start = framed.data() + offset;
      const std::size_t semicolons =
          static_cast<std::size_t>(std::count(text.begin(), text.end(), ';'));
      const std::size_t bound = PairsBoundOf(start, size);
      EXPECT_EQ(bound, (std::min)(semicolons + 1, MaxPairsOf(size)))
          << size << " at " << offset;
      EXPECT_GE(bound, pairs_stored(text)) << size;
    }
  }
}

// --- Scanning a text --------------------------------------------------------

// Every position the scan finds; each is also read once more after Unread,
// as parse does when it looks one position ahead.
template <typename Scan>
std::vector<std::size_t> Positions(const std::string& text) {
  const auto bytes = Exact(text);
  const auto* u = reinterpret_cast<const unsigned char*>(bytes.get());
  std::vector<std::size_t> out;
  Scan scan(u, text.size());
  for (std::size_t at; (at = scan.Next()) != text.size();) {
    out.push_back(at);
    scan.Unread(at);
    if (scan.Next() != at) {
      ADD_FAILURE() << "Unread(" << at << ") lost the position";
      break;
    }
  }
  return out;
}

TEST(TextScan, FindsExactlyTheBytesParseLooksAt) {
  const char kBytes[] = {'\0', '"', '=', ';', 'a', '\xff', '<', '\x3c'};
  std::mt19937 rng(5);
  for (std::size_t size = 0; size <= 70; ++size) {
    for (int round = 0; round < 20; ++round) {
      std::string text(size, 'x');
      for (char& c : text) {
        if (rng() % 3 == 0) c = kBytes[rng() % sizeof kBytes];
      }
      std::vector<std::size_t> expected;
      for (std::size_t i = 0; i < size; ++i) {
        const char c = text[i];
        if (c == '\0' || c == '"' || c == '=' || c == ';')
          expected.push_back(i);
      }
      EXPECT_EQ(Positions<TextScan>(text), expected) << "size " << size;
      EXPECT_EQ(Positions<BytewiseScan>(text), expected) << "size " << size;
    }
  }
}

// An index's arrays are reused for a parse of as many pairs as they hold,
// or up to an eighth fewer: reuse of larger ones would keep the record's
// memory beyond what its last parse needs.
TEST(EntryIndex, ReusesArraysUpToAnEighthLargerOnly) {
  const struct {
    std::size_t capacity;
    std::size_t need;
    bool fits;
  } kCases[] = {
      {1000, 1000, true},  {1125, 1000, true},  {1126, 1000, false},
      {999, 1000, false},  {1500, 1000, false}, {2000, 1000, false},
      {9, 8, true},        {10, 8, false},      {0, 0, true},
      {1, 0, false},       {1024, 1024, true},  {1152, 1024, true},
      {1153, 1024, false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(EntryIndex::Fits(c.capacity, c.need), c.fits)
        << c.capacity << " for " << c.need;
  }
}

// The levels' array holds, while a parse sorts, the places of its items, 32
// bits each: for an odd count too, the last place in a word of its own.
TEST(EntryIndex, DataWordsHoldEveryItemsPlace) {
  for (std::size_t count = 1; count <= 5000; ++count) {
    ASSERT_GE(EntryIndex::DataWords(count) * 2, count) << count;
  }
  for (const std::size_t count :
       {std::size_t{65537}, std::size_t{1} << 20, (std::size_t{1} << 20) + 1}) {
    EXPECT_GE(EntryIndex::DataWords(count) * 2, count) << count;
  }
}

}  // namespace
}  // namespace kelocommon
