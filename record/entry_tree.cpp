#include "record/entry_tree.h"

#include <cassert>
#include <utility>

#include "record/chain_sort.h"

namespace kelocommon {
namespace {

// Links sorted entries as a balanced tree, taking them in order from
// `source` (source.Take()). Each node's two sides differ by one entry at
// most, so every path from the root ends at the deepest level, `red_depth`,
// or the one above it; colouring that level red and all others black makes
// a red-black tree.
template <typename Source>
class BalancedLinker {
 public:
  BalancedLinker(Source& source, std::size_t count) : source_(source) {
    for (std::size_t n = count; n > 1; n >>= 1) ++red_depth_;
  }

  // Links the next `count` (at least 1) entries as a subtree under
  // `parent`; returns its root.
  Entry* Link(std::size_t count, Entry* parent, unsigned depth) noexcept {
    const std::size_t left_count = (count - 1) / 2;
    const std::size_t right_count = count - 1 - left_count;
    Entry* left =
        left_count != 0 ? Link(left_count, nullptr, depth + 1) : nullptr;
    Entry* e = source_.Take();
    last_ = e;
    e->left() = left;
    if (left != nullptr) left->set_parent(e);
    e->set_parent_and_colour(parent, depth == red_depth_);
    e->right() = right_count != 0 ? Link(right_count, e, depth + 1) : nullptr;
    return e;
  }

  // The entry linked last: the rightmost.
  Entry* last() const noexcept { return last_; }

 private:
  Source& source_;
  Entry* last_ = nullptr;
  unsigned red_depth_ = 0;  // floor(log2(count))
};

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

template <typename Source>
void EntryTree::LinkAll(Source& source, std::size_t count) noexcept {
  assert(root_ == nullptr);
  if (count == 0) return;
  BalancedLinker<Source> linker(source, count);
  root_ = linker.Link(count, nullptr, 0);
  root_->set_red(false);
  rightmost_ = linker.last();
  assert(rightmost_->right() == nullptr);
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
