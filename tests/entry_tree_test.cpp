// The record's internals, checked from the inside: after every insertion and
// replacement the entry tree must still be a red-black tree in key order
// with the counters that str relies on; the key order of the word-wise
// comparisons, the blocks of parsed entries and the scan of a text for the
// bytes parse looks at, each against a plain model.

#include "record/entry_tree.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "record/text_scan.h"

namespace kelocommon {
namespace {

const Entry* Root(const EntryTree& tree) {
  const Entry* e = tree.first();
  while (e != nullptr && e->parent() != nullptr) e = e->parent();
  return e;
}

std::string Key(const Entry* e) { return std::string(e->key(), e->key_size); }

// Returns the black height of the subtree, or -1 when a property fails.
int BlackHeight(const Entry* e, const Entry* parent) {
  if (e == nullptr) return 1;
  if (e->parent() != parent) return -1;
  if (e->red() && ((e->left != nullptr && e->left->red()) ||
                   (e->right != nullptr && e->right->red()))) {
    return -1;
  }
  const int left = BlackHeight(e->left, e);
  const int right = BlackHeight(e->right, e);
  if (left < 0 || left != right) return -1;
  return left + (e->red() ? 0 : 1);
}

void ExpectValid(const EntryTree& tree) {
  const Entry* root = Root(tree);
  if (root == nullptr) {
    EXPECT_EQ(tree.size(), 0u);
    return;
  }
  EXPECT_FALSE(root->red());
  EXPECT_GT(BlackHeight(root, nullptr), 0);
  std::size_t count = 0, text = 0, cmd = 0;
  std::string previous;
  for (const Entry* e = tree.first(); e != nullptr; e = EntryTree::next(e)) {
    const std::string key = Key(e);
    // std::string compares as unsigned bytes, a prefix first.
    if (count != 0) {
      EXPECT_LT(previous, key);
    }
    EXPECT_EQ(e->value()[e->value_size], '\0');
    EXPECT_EQ(e->key()[e->key_size], '\0');
    previous = key;
    ++count;
    text += e->pair_size() + 1;
    if (IsCmdKey(e->key(), e->key_size)) ++cmd;
  }
  EXPECT_EQ(count, tree.size());
  EXPECT_EQ(text, tree.text_size());
  EXPECT_EQ(cmd, tree.cmd_count());
}

void Put(EntryTree& tree, const std::string& key, const std::string& value) {
  Entry* e =
      EntryTree::MakeEntry(key.data(), key.size(), value.data(), value.size());
  EntryTree::FreeEntry(tree.InsertOrReplace(e));
}

TEST(EntryTree, StaysBalancedUnderRandomInsertsAndReplacements) {
  std::mt19937 rng(12345);
  EntryTree tree;
  for (int i = 0; i < 3000; ++i) {
    std::string key(rng() % 4, '\0');
    for (char& c : key) c = static_cast<char>("aCcMmDd\x80\xff"[rng() % 9]);
    Put(tree, key, std::string(rng() % 5, 'v'));
    if (i % 100 == 0) ExpectValid(tree);
  }
  ExpectValid(tree);
}

TEST(EntryTree, StaysBalancedForAscendingAndDescendingKeys) {
  EntryTree up, down;
  for (int i = 0; i < 1000; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "%05d", i);
    Put(up, key, "x");
    std::snprintf(key, sizeof key, "%05d", 999 - i);
    Put(down, key, "y");
  }
  ExpectValid(up);
  ExpectValid(down);
  // A balanced tree of 1000 entries is at most 2 * log2(1001) deep.
  int depth = 0;
  for (const Entry* e = up.first(); e != nullptr; e = e->parent()) ++depth;
  EXPECT_LE(depth, 20);
}

// Chains as parse hands them over, of every length up to a few hundred:
// keys that repeat (the last must stay), that begin one another, of bytes of
// either sign, some entries in blocks and some of their own; in no order, in
// key order, and into a tree that already holds entries.
TEST(EntryTree, ChainsBecomeValidTreesKeepingTheLastOfEqualKeys) {
  enum Kind { kShuffled, kAscending, kIntoEntries };
  std::mt19937 rng(2024);
  auto random_key = [&] {
    std::string key(rng() % 10, '\0');
    for (char& c : key) c = "ab\x80\xff"[rng() % 4];
    return key;
  };
  for (std::size_t count = 0; count <= 300; ++count) {
    for (const Kind kind : {kShuffled, kAscending, kIntoEntries}) {
      EntryTree tree;
      std::map<std::string, std::string> model;
      if (kind == kIntoEntries) {
        for (int i = 0; i < 5; ++i) {
          const std::string key = random_key();
          Put(tree, key, "before");
          model[key] = "before";
        }
      }
      std::vector<std::string> keys(count);
      for (std::string& key : keys) key = random_key();
      if (kind == kAscending) {
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
      }
      Entry* first = nullptr;
      Entry** tail = &first;
      for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string& key = keys[i];
        const std::string value = std::to_string(i);
        Entry* e = i % 4 == 0
                       ? EntryTree::MakeEntry(key.data(), key.size(),
                                              value.data(), value.size())
                       : tree.MakeBlockEntry(key.data(), key.size(),
                                             value.data(), value.size(), 1000);
        *tail = e;
        tail = &e->left;
        model[key] = value;
      }
      tree.InsertChain(first);
      ExpectValid(tree);
      std::map<std::string, std::string> seen;
      for (const Entry* e = tree.first(); e != nullptr;
           e = EntryTree::next(e)) {
        seen[Key(e)] = e->value();
      }
      EXPECT_EQ(seen, model) << count << " entries, kind " << kind;
    }
  }
}

TEST(EntryTree, CopyIsIndependentAndEqual) {
  EntryTree source;
  for (const char* k : {"b", "a", "CMD", "cmd", "z", ""}) Put(source, k, k);
  EntryTree copy;
  copy.CopyFrom(source);
  ExpectValid(copy);
  Put(copy, "a", "changed");
  EXPECT_STREQ(source.Find("a", 1)->value(), "a");
  EXPECT_STREQ(copy.Find("a", 1)->value(), "changed");
  EXPECT_EQ(copy.cmd_count(), 2u);
  copy.clear();
  ExpectValid(copy);
  ExpectValid(source);
}

// The header is a struct like any other: copying one whole, as a struct copy
// or a wide store may, must not touch the bytes behind it.
TEST(EntryTree, WritingAWholeHeaderLeavesTheBytesAlone) {
  for (std::size_t key_size = 0; key_size <= 2 * sizeof(void*); ++key_size) {
    const std::string key(key_size, 'k');
    Entry* e = EntryTree::MakeEntry(key.data(), key.size(), "value", 5);
    Entry header;
    std::memset(static_cast<void*>(&header), 0xA5, sizeof header);
    header = *e;
    std::memcpy(static_cast<void*>(e), &header, sizeof header);
    EXPECT_EQ(std::string(e->key(), e->pair_size()), key + '\0' + "value")
        << "key of " << key_size << " bytes";
    EXPECT_EQ(e->value()[e->value_size], '\0');
    EntryTree::FreeEntry(e);
  }
}

// Sizes whose sum wraps around are refused before anything is read: the
// texts here are far shorter than the sizes claim.
TEST(EntryTree, MakeEntryRefusesSizesThatDoNotFitInASizeT) {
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
  };
  for (const auto& c : kCases) {
    EXPECT_THROW(EntryTree::MakeEntry("k", c.key_size, "v", c.value_size),
                 std::bad_alloc)
        << c.key_size << " + " << c.value_size;
  }
}

// --- Key order --------------------------------------------------------------

// A copy of exactly `s.size()` bytes, so that a read beyond it is caught by
// AddressSanitizer.
std::unique_ptr<char[]> Exact(const std::string& s) {
  std::unique_ptr<char[]> copy(new char[s.size() == 0 ? 1 : s.size()]);
  std::memcpy(copy.get(), s.data(), s.size());
  return copy;
}

int Sign(int c) { return (c > 0) - (c < 0); }

// Keys of every length up to three words, of the bytes where word-wise
// comparison could go wrong: the lowest and highest, the sign bit, "=".
TEST(KeyOrder, WordWiseComparisonsAgreeWithByteOrder) {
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
    const auto b_bytes = Exact(b);
    EXPECT_EQ(
        Sign(CompareKeys(a_bytes.get(), a.size(), b_bytes.get(), b.size())),
        expected)
        << '"' << a << "\" against \"" << b << '"';
    Entry* entry = EntryTree::MakeEntry(b_bytes.get(), b.size(), "", 0);
    const KeyProbe probe(a_bytes.get(), a.size());
    EXPECT_EQ(Sign(CompareKeys(probe, entry)), expected)
        << '"' << a << "\" against the entry \"" << b << '"';
    EntryTree::FreeEntry(entry);
  }
}

// --- Blocks of parsed entries
// -------------------------------------------------

// Takes the room of `count` entries of `size` bytes, as parse of a text of
// `count * text_per_entry` bytes would; returns the first entry's room.
void* TakeEntries(EntryBlocks& blocks, std::size_t count, std::size_t size,
                  std::size_t text_per_entry) {
  void* first = nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    void* room = blocks.Take(size, (count - i - 1) * text_per_entry);
    EXPECT_NE(room, nullptr);
    if (i == 0) first = room;
  }
  return first;
}

TEST(EntryBlocks, ReuseKeepsOnlyWhatSuitsTheNextText) {
  EntryBlocks blocks;
  // A text of 2 MB in entries of 64 bytes: many blocks.
  TakeEntries(blocks, 32768, 64, 64);
  EXPECT_GE(blocks.capacity(), std::size_t{2} << 20);
  // For a text of 300 bytes, a few KiB at the most stay.
  blocks.KeepForReuse(300);
  EXPECT_LE(blocks.capacity(), std::size_t{4} << 10);
  // Such a text read once more...
  void* const first = TakeEntries(blocks, 5, 64, 60);
  blocks.FreeSpares();
  const std::size_t used = blocks.capacity();
  EXPECT_GT(used, 0u);
  EXPECT_LE(used, std::size_t{4} << 10);
  // ... and again takes no new block: the same room again.
  for (int round = 0; round < 3; ++round) {
    blocks.KeepForReuse(300);
    EXPECT_EQ(TakeEntries(blocks, 5, 64, 60), first);
    blocks.FreeSpares();
    EXPECT_EQ(blocks.capacity(), used);
  }
}

TEST(EntryBlocks, LargeEntriesGetAllocationsOfTheirOwn) {
  EntryBlocks blocks;
  EXPECT_EQ(blocks.Take(std::size_t{1} << 20, 0), nullptr);
  EXPECT_EQ(blocks.capacity(), 0u);
}

TEST(EntryTree, BlockEntriesAndOwnEntriesMixAndFreeApart) {
  EntryTree tree;
  for (int i = 0; i < 100; ++i) {
    const std::string key = "p" + std::to_string(i);
    EntryTree::FreeEntry(tree.InsertOrReplace(
        tree.MakeBlockEntry(key.data(), key.size(), "v", 1, 1000)));
  }
  // Replacing block entries with entries of their own, and the reverse.
  for (int i = 0; i < 100; i += 2) {
    const std::string key = "p" + std::to_string(i);
    EntryTree::FreeEntry(tree.InsertOrReplace(
        EntryTree::MakeEntry(key.data(), key.size(), "own", 3)));
    Put(tree, "o" + std::to_string(i), "own");
  }
  ExpectValid(tree);
  EXPECT_STREQ(tree.Find("p2", 2)->value(), "own");
  EXPECT_STREQ(tree.Find("p3", 2)->value(), "v");
  EXPECT_TRUE(tree.Find("p3", 2)->in_block());
  EXPECT_FALSE(tree.Find("o2", 2)->in_block());
  EntryTree copy;
  copy.CopyFrom(tree);
  ExpectValid(copy);
  EXPECT_FALSE(copy.Find("p3", 2)->in_block());
  tree.ClearKeepingBlocks();
  EXPECT_EQ(tree.size(), 0u);
  EXPECT_GT(tree.blocks().capacity(), 0u);
  ExpectValid(copy);
}

// --- Scanning a text
// ------------------------------------------------------------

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

}  // namespace
}  // namespace kelocommon
