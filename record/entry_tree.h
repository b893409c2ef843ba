// Internal: the entry map of a record, a red-black tree of entries in key
// order (record/key_order.h).
//
// The tree links entries; it never allocates or frees one. Whoever makes an
// entry owns its memory and gets it back when it leaves the tree (replaced,
// or with every entry by TakeAll). Only replacement and emptying take
// entries out, so the tree needs no single-entry erase.
//
// Invariants:
//   1. In-order, the keys strictly ascend.
//   2. Red-black: the root is black, no red entry has a red child, and every
//      path from the root to a missing child passes as many black entries.
//   3. Each entry's parent link names its parent (null for the root).
//   4. rightmost_ is the last entry in key order; size_ counts the entries.
// Check asserts them in debug builds.
//
// Not thread-safe: the owning record locks.

#ifndef KELOCOMMON_RECORD_ENTRY_TREE_H_
#define KELOCOMMON_RECORD_ENTRY_TREE_H_

#include <cassert>
#include <cstddef>

#include "record/entry.h"
#include "record/key_order.h"

namespace kelocommon {

struct SortItem;  // record/chain_sort.h

class EntryTree {
 public:
  EntryTree() = default;
  // REQUIRES: empty (the owner frees the entries first).
  ~EntryTree();
  EntryTree(const EntryTree&) = delete;
  EntryTree& operator=(const EntryTree&) = delete;

  const Entry* Find(const char* key, std::size_t size) const noexcept;

  // Links `entry` in. An entry with an equal key is replaced in its place
  // and returned; otherwise returns null. Cheap for a key above all others.
  Entry* InsertOrReplace(Entry* entry) noexcept;

  // Links a chain of `count` entries (left links, record/chain_sort.h) in
  // strict key order as a balanced tree. REQUIRES: an empty tree.
  void LinkSorted(Entry* chain, std::size_t count) noexcept;
  // The same for the entries of `count` items in strict key order.
  void LinkSorted(const SortItem* items, std::size_t count) noexcept;

  // Empties the tree and returns its former root; its entries stay linked
  // to each other, for ForEachLinked.
  Entry* TakeAll() noexcept;

  // Calls f(entry) for each entry linked below `root` (TakeAll's result),
  // in no particular order, after reading its links: f may free it.
  template <typename F>
  static void ForEachLinked(Entry* root, F&& f) noexcept {
    while (root != nullptr) {
      ForEachLinked(root->right(), f);
      Entry* left = root->left();
      f(root);
      root = left;
    }
  }

  // Calls f(entry) for each entry in key order, f inlined: down the left
  // links with a stack of the entries still to come, which needs no parent
  // link and no test of where a climb came from. A red-black tree of n
  // entries is at most 2 log2(n + 1) deep.
  template <typename F>
  KELOCOMMON_FORCE_INLINE void ForEachInOrder(F&& f) const {
    const Entry* pending[sizeof(std::size_t) * 16];
    std::size_t depth = 0;
    for (const Entry* e = root_; e != nullptr; e = e->left()) {
      assert(depth < sizeof pending / sizeof pending[0]);
      pending[depth++] = e;
    }
    while (depth != 0) {
      const Entry* e = pending[--depth];
      f(e);
      for (e = e->right(); e != nullptr; e = e->left()) {
        assert(depth < sizeof pending / sizeof pending[0]);
        pending[depth++] = e;
      }
    }
  }

  // In key order.
  const Entry* first() const noexcept {
    const Entry* e = root_;
    if (e == nullptr) return nullptr;
    while (e->left() != nullptr) e = e->left();
    return e;
  }
  static const Entry* next(const Entry* e) noexcept {
    if (e->right() != nullptr) {
      e = e->right();
      while (e->left() != nullptr) e = e->left();
      return e;
    }
    const Entry* p = e->parent();
    while (p != nullptr && e == p->right()) {
      e = p;
      p = p->parent();
    }
    return p;
  }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return root_ == nullptr; }

  void swap(EntryTree& other) noexcept;

  // Asserts the invariants (debug builds); linear in the entries.
  void Check() const noexcept;

 private:
  // Links `count` entries taken in key order from `source` (Take()) as
  // this empty tree, balanced.
  template <typename Source>
  void LinkAll(Source& source, std::size_t count) noexcept;

  void Link(Entry* entry, Entry* parent, bool as_left) noexcept;
  Entry* Replace(Entry* old_entry, Entry* entry) noexcept;
  void RotateLeft(Entry* x) noexcept;
  void RotateRight(Entry* x) noexcept;
  void Rebalance(Entry* z) noexcept;

  Entry* root_ = nullptr;
  Entry* rightmost_ = nullptr;
  std::size_t size_ = 0;
  bool in_order_ = true;  // the last new key went to the right end
};

}  // namespace kelocommon

#endif  // KELOCOMMON_RECORD_ENTRY_TREE_H_
