#include "record/entry_tree.h"

#include <cassert>
#include <utility>

#include "record/chain_sort.h"

namespace kelocommon {
namespace {

struct ChainSource {
  Entry* next;
  Entry* Take() noexcept {
    Entry* e = next;
    next = ChainNext(e);
    return e;
  }
};

struct ItemSource {
  const SortItem* next;
  Entry* Take() noexcept { return (next++)->entry; }
};

#ifndef NDEBUG
// The black height of the subtree, after asserting its properties.
int CheckSubtree(const Entry* e, const Entry* parent) {
  if (e == nullptr) return 1;
  CheckEntry(e);
  assert(e->parent() == parent);
  assert(!e->red() || ((e->left() == nullptr || !e->left()->red()) &&
                       (e->right() == nullptr || !e->right()->red())));
  const int left = CheckSubtree(e->left(), e);
  const int right = CheckSubtree(e->right(), e);
  assert(left == right);
  (void)right;
  return left + (e->red() ? 0 : 1);
}
#endif

unsigned CountTrailingZeros(std::size_t n) noexcept {
#if defined(__GNUC__)
  return static_cast<unsigned>(__builtin_ctzll(n));
#else
  unsigned zeros = 0;
  for (; (n & 1) == 0; n >>= 1) ++zeros;
  return zeros;
#endif
}

}  // namespace

EntryTree::~EntryTree() { assert(root_ == nullptr); }

const Entry* EntryTree::Find(const char* key, std::size_t size) const noexcept {
  const KeyProbe probe(key, size);
  const Entry* x = root_;
  while (x != nullptr) {
    const int c = CompareKeys(probe, x);
    if (c == 0) return x;
    x = c < 0 ? x->left() : x->right();
  }
  return nullptr;
}

Entry* EntryTree::InsertOrReplace(Entry* entry) noexcept {
  CheckEntry(entry);
  if (root_ == nullptr) {
    Link(entry, nullptr, false);
    return nullptr;
  }
  const KeyProbe probe(entry);
  // Keys that arrive in order (sets that build a record key by key, say) go
  // straight to the right end. Tried only while keys keep arriving so, which
  // costs keys in no order one comparison now and then.
  int c;
  if (in_order_) {
    c = CompareKeys(probe, rightmost_);
    if (c > 0) {
      Link(entry, rightmost_, false);
      return nullptr;
    }
    if (c == 0) return Replace(rightmost_, entry);
    in_order_ = false;
  }
  Entry* x = root_;
  for (;;) {
    c = CompareKeys(probe, x);
    if (c == 0) return Replace(x, entry);
    Entry* child = c < 0 ? x->left() : x->right();
    if (child == nullptr) {
      if (x == rightmost_ && c > 0) in_order_ = true;
      Link(entry, x, c < 0);
      return nullptr;
    }
    x = child;
  }
}

// The tree is complete: every level full but the deepest, whose entries
// are its leftmost ones, and those red, all others black, which makes a
// red-black tree. Its places in key order are numbered from 1 as in a full
// tree of 2^(h+1) - 1, h the deepest level: place p lies at height ctz(p),
// the deepest level's places are the odd ones, and only the first m of
// those are taken. So entry i (from 1) takes place i up to 2m, where the
// odd places are leaves, and place 2i - 2m after that, where every place
// is above the deepest level. Each entry is linked in the one pass that
// takes it: its left child is the last entry taken at the height below
// (none for a place after 2m at height 1: that leaf is missing), and a
// right child links itself to the last entry taken at the height above.
template <typename Source>
void EntryTree::LinkAll(Source& source, std::size_t count) noexcept {
  assert(root_ == nullptr);
  if (count == 0) return;
  unsigned deepest = 0;  // floor(log2(count))
  for (std::size_t n = count; n > 1; n >>= 1) ++deepest;
  // Twice the entries of the deepest level: up to here every place is taken.
  const std::size_t dense = 2 * (count - ((std::size_t{1} << deepest) - 1));
  Source from = source;
  Entry* last[8 * sizeof(std::size_t)];  // the last entry taken at a height
  // An entry above the deepest level at `place`, `height`, with its left
  // child, if it has one.
  const auto link_inner = [&last](Entry* e, std::size_t place, unsigned height,
                                  bool has_left) KELOCOMMON_LAMBDA_INLINE {
    Entry* left = nullptr;
    if (has_left) {
      left = last[height - 1];
      left->set_parent(e);
    }
    e->left() = left;
    e->right() = nullptr;
    Entry* parent = nullptr;
    if (((place >> (height + 1)) & 1) != 0) {
      parent = last[height + 1];
      parent->right() = e;
    }
    // A left child gets its parent when that is taken.
    e->set_parent_and_colour(parent, false);
    last[height] = e;
  };
  // Up to 2m: a leaf at each odd place, then the entry above it; in a full
  // tree (2m beyond the count) up to its last leaf.
  const std::size_t paired = dense <= count ? dense : count - 1;
  Entry* e = nullptr;
  std::size_t i = 1;
  for (; i < paired; i += 2) {
    e = from.Take();
    e->left() = nullptr;
    e->right() = nullptr;
    Entry* parent = nullptr;
    if ((i & 2) != 0) {
      parent = last[1];
      parent->right() = e;
    }
    e->set_parent_and_colour(parent, true);
    last[0] = e;
    e = from.Take();
    link_inner(e, i + 1, CountTrailingZeros(i + 1), true);
  }
  if (dense > count) {
    // A full tree's last leaf, a right child; or the root alone.
    e = from.Take();
    e->left() = nullptr;
    e->right() = nullptr;
    Entry* parent = count == 1 ? nullptr : last[1];
    if (parent != nullptr) parent->right() = e;
    e->set_parent_and_colour(parent, true);
    last[0] = e;
  } else {
    // After 2m: places 2i - 2m, above the deepest level.
    for (; i <= count; ++i) {
      const std::size_t at = 2 * i - dense;
      const unsigned height = CountTrailingZeros(at);
      e = from.Take();
      link_inner(e, at, height, height != 1);
    }
  }
  rightmost_ = e;
  root_ = last[deepest];
  root_->set_red(false);
  size_ = count;
  in_order_ = true;
}

void EntryTree::LinkSorted(Entry* chain, std::size_t count) noexcept {
  ChainSource source{chain};
  LinkAll(source, count);
}

void EntryTree::LinkSorted(const SortItem* items, std::size_t count) noexcept {
  ItemSource source{items};
  LinkAll(source, count);
}

Entry* EntryTree::TakeAll() noexcept {
  Entry* root = root_;
  root_ = nullptr;
  rightmost_ = nullptr;
  size_ = 0;
  in_order_ = true;
  return root;
}

void EntryTree::swap(EntryTree& other) noexcept {
  std::swap(root_, other.root_);
  std::swap(rightmost_, other.rightmost_);
  std::swap(size_, other.size_);
  std::swap(in_order_, other.in_order_);
}

void EntryTree::Check() const noexcept {
#ifndef NDEBUG
  assert(root_ == nullptr || !root_->red());
  assert(CheckSubtree(root_, nullptr) > 0);
  std::size_t count = 0;
  const Entry* previous = nullptr;
  for (const Entry* e = first(); e != nullptr; e = next(e)) {
    assert(previous == nullptr || CompareKeys(previous, e) < 0);
    previous = e;
    ++count;
  }
  assert(previous == rightmost_);
  assert(count == size_);
#endif
}

void EntryTree::Link(Entry* entry, Entry* parent, bool as_left) noexcept {
  entry->set_parent_and_colour(parent, true);
  entry->left() = nullptr;
  entry->right() = nullptr;
  if (parent == nullptr) {
    root_ = entry;
    rightmost_ = entry;
  } else if (as_left) {
    parent->left() = entry;
  } else {
    parent->right() = entry;
    if (parent == rightmost_) rightmost_ = entry;
  }
  ++size_;
  Rebalance(entry);
}

// The new entry takes the old one's links and colour; the key is equal, so
// the order holds and no rebalancing is needed.
Entry* EntryTree::Replace(Entry* old_entry, Entry* entry) noexcept {
  entry->left() = old_entry->left();
  entry->right() = old_entry->right();
  Entry* parent = old_entry->parent();
  entry->set_parent_and_colour(parent, old_entry->red());
  if (entry->left() != nullptr) entry->left()->set_parent(entry);
  if (entry->right() != nullptr) entry->right()->set_parent(entry);
  if (parent == nullptr) {
    root_ = entry;
  } else if (parent->left() == old_entry) {
    parent->left() = entry;
  } else {
    parent->right() = entry;
  }
  if (rightmost_ == old_entry) rightmost_ = entry;
  return old_entry;
}

void EntryTree::RotateLeft(Entry* x) noexcept {
  Entry* y = x->right();
  x->right() = y->left();
  if (y->left() != nullptr) y->left()->set_parent(x);
  Entry* parent = x->parent();
  y->set_parent(parent);
  if (parent == nullptr) {
    root_ = y;
  } else if (x == parent->left()) {
    parent->left() = y;
  } else {
    parent->right() = y;
  }
  y->left() = x;
  x->set_parent(y);
}

void EntryTree::RotateRight(Entry* x) noexcept {
  Entry* y = x->left();
  x->left() = y->right();
  if (y->right() != nullptr) y->right()->set_parent(x);
  Entry* parent = x->parent();
  y->set_parent(parent);
  if (parent == nullptr) {
    root_ = y;
  } else if (x == parent->right()) {
    parent->right() = y;
  } else {
    parent->left() = y;
  }
  y->right() = x;
  x->set_parent(y);
}

// Restores the red-black properties after `z` was linked in red.
void EntryTree::Rebalance(Entry* z) noexcept {
  while (z != root_ && z->parent()->red()) {
    Entry* p = z->parent();
    Entry* g = p->parent();  // a red parent is never the root
    if (p == g->left()) {
      Entry* uncle = g->right();
      if (uncle != nullptr && uncle->red()) {
        p->set_red(false);
        uncle->set_red(false);
        g->set_red(true);
        z = g;
        continue;
      }
      if (z == p->right()) {
        z = p;
        RotateLeft(z);
        p = z->parent();
      }
      p->set_red(false);
      g->set_red(true);
      RotateRight(g);
    } else {
      Entry* uncle = g->left();
      if (uncle != nullptr && uncle->red()) {
        p->set_red(false);
        uncle->set_red(false);
        g->set_red(true);
        z = g;
        continue;
      }
      if (z == p->left()) {
        z = p;
        RotateRight(z);
        p = z->parent();
      }
      p->set_red(false);
      g->set_red(true);
      RotateLeft(g);
    }
  }
  root_->set_red(false);
}

}  // namespace kelocommon
