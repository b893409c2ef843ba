// The record's entry tree, checked from the inside: after every insertion and
// replacement it must still be a red-black tree in key order with the
// counters that str relies on.

#include "record/entry_tree.h"

#include <cstdint>
#include <random>
#include <string>

#include "gtest/gtest.h"

namespace kelocommon {
namespace {

const Entry* Root(const EntryTree& tree) {
  const Entry* e = tree.first();
  while (e != nullptr && e->parent != nullptr) e = e->parent;
  return e;
}

std::string Key(const Entry* e) { return std::string(e->key(), e->key_size); }

// Returns the black height of the subtree, or -1 when a property fails.
int BlackHeight(const Entry* e, const Entry* parent) {
  if (e == nullptr) return 1;
  if (e->parent != parent) return -1;
  if (e->red && ((e->left != nullptr && e->left->red) ||
                 (e->right != nullptr && e->right->red))) {
    return -1;
  }
  const int left = BlackHeight(e->left, e);
  const int right = BlackHeight(e->right, e);
  if (left < 0 || left != right) return -1;
  return left + (e->red ? 0 : 1);
}

void ExpectValid(const EntryTree& tree) {
  const Entry* root = Root(tree);
  if (root == nullptr) {
    EXPECT_EQ(tree.size(), 0u);
    return;
  }
  EXPECT_FALSE(root->red);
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
  for (const Entry* e = up.first(); e != nullptr; e = e->parent) ++depth;
  EXPECT_LE(depth, 20);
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

}  // namespace
}  // namespace kelocommon
