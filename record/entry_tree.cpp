#include "record/entry_tree.h"

#include <cstring>
#include <new>
#include <utility>

namespace kelocommon {
namespace {

using entry_tree_internal::BlockEntrySize;
using entry_tree_internal::BuildEntry;
using entry_tree_internal::EntrySize;

constexpr std::size_t RoundUp(std::size_t n, std::size_t to) {
  return (n + to - 1) / to * to;
}

std::size_t TextSize(const Entry* e) { return e->pair_size() + 1; }

// Frees the entries of their own below `e`; block entries stay for their
// blocks.
void FreeOwnEntries(Entry* e) noexcept {
  while (e != nullptr) {
    FreeOwnEntries(e->right);
    Entry* left = e->left;
    EntryTree::FreeEntry(e);
    e = left;
  }
}

Entry* CloneEntry(const Entry* source, Entry* parent) {
  const std::size_t bytes = EntrySize(source->key_size, source->value_size);
  auto* e = static_cast<Entry*>(::operator new(bytes));
  std::memcpy(static_cast<void*>(e), source, bytes);
  e->left = nullptr;
  e->right = nullptr;
  e->set_in_block(false);
  e->set_parent(parent);
  return e;
}

// Each clone is linked to its parent before its children are made, so a
// failure leaves one tree from `copy` down that frees as a whole.
void CloneChildren(const Entry* source, Entry* copy) {
  if (source->left != nullptr) {
    copy->left = CloneEntry(source->left, copy);
    CloneChildren(source->left, copy->left);
  }
  if (source->right != nullptr) {
    copy->right = CloneEntry(source->right, copy);
    CloneChildren(source->right, copy->right);
  }
}

// Key order of two entries: any entry's key can be probed whole.
int CompareEntryKeys(const Entry* a, const Entry* b) noexcept {
  return CompareKeys(KeyProbe(a), b);
}

// A chain is linked through its entries' left links. True when each of its
// keys is above the one before.
bool InStrictOrder(const Entry* e) noexcept {
  for (; e->left != nullptr; e = e->left) {
    if (CompareEntryKeys(e, e->left) >= 0) return false;
  }
  return true;
}

// Merges two chains, neither empty, in key order; of equal keys, those of
// `a` come first.
Entry* MergeChains(Entry* a, Entry* b) noexcept {
  Entry* first = nullptr;
  Entry** tail = &first;
  for (;;) {
    const bool take_b = CompareEntryKeys(b, a) < 0;
    Entry* least = take_b ? b : a;
    Entry* rest = least->left;
    *tail = least;
    tail = &least->left;
    if (take_b) {
      b = rest;
    } else {
      a = rest;
    }
    if (rest == nullptr) {
      *tail = take_b ? a : b;
      return first;
    }
  }
}

// Sorts a chain in key order, keeping the order of equal keys: runs of 2^i
// entries are merged as the digits of a binary counter carry.
Entry* SortChain(Entry* chain) noexcept {
  Entry* runs[8 * sizeof(std::size_t)];  // runs[i]: 2^i entries, or null
  std::size_t used = 0;                  // runs[0 .. used) are set
  while (chain != nullptr) {
    Entry* run = chain;
    chain = chain->left;
    run->left = nullptr;
    std::size_t i = 0;
    for (; i < used && runs[i] != nullptr; ++i) {
      run = MergeChains(runs[i], run);  // runs[i] came first
      runs[i] = nullptr;
    }
    if (i == used) ++used;
    runs[i] = run;
  }
  Entry* sorted = nullptr;
  for (std::size_t i = 0; i < used; ++i) {
    if (runs[i] != nullptr) {
      sorted = sorted == nullptr ? runs[i] : MergeChains(runs[i], sorted);
    }
  }
  return sorted;
}

// Links a sorted chain as a balanced tree. Each node's two sides differ by
// one entry at most, so every path from the root ends at the deepest level,
// `red_depth`, or the one above it; colouring that level red and all others
// black makes a red-black tree.
class BalancedLinker {
 public:
  BalancedLinker(Entry* sorted, std::size_t count) : next_(sorted) {
    for (std::size_t n = count; n > 1; n >>= 1) ++red_depth_;
  }

  // Links the next `count` (at least 1) entries as a subtree under
  // `parent`; returns its root.
  Entry* Link(std::size_t count, Entry* parent, unsigned depth) noexcept {
    const std::size_t left_count = (count - 1) / 2;
    const std::size_t right_count = count - 1 - left_count;
    Entry* left =
        left_count != 0 ? Link(left_count, nullptr, depth + 1) : nullptr;
    Entry* e = next_;
    next_ = e->left;
    e->left = left;
    if (left != nullptr) left->set_parent(e);
    e->set_parent_and_colour(parent, depth == red_depth_);
    e->right = right_count != 0 ? Link(right_count, e, depth + 1) : nullptr;
    return e;
  }

 private:
  Entry* next_;
  unsigned red_depth_ = 0;  // floor(log2(count))
};

// Block sizes. A block is sized for the text still to be read, guessing a
// pair of 16 bytes for each header, with room for a few entries more (that
// set then puts there), between the two limits. An entry larger than
// kLargestShared has an allocation of its own, so a block's unused end is
// small beside the block.
constexpr std::size_t kSmallestBlock = 256;
constexpr std::size_t kLargestBlock = std::size_t{64} << 10;
constexpr std::size_t kLargestShared = std::size_t{2} << 10;
constexpr std::size_t kRoomForSets = 256;

std::size_t BlockRoomFor(std::size_t text_size) {
  const std::size_t guess =
      text_size + (text_size / 16 + 1) * (sizeof(Entry) + alignof(Entry) + 2) +
      kRoomForSets;
  if (guess < kSmallestBlock) return kSmallestBlock;
  return guess < kLargestBlock ? guess : kLargestBlock;
}

}  // namespace

// --- EntryBlocks
// ---------------------------------------------------------------

struct EntryBlocks::Block {
  Block* next;
  std::size_t room;  // bytes after the header
  char* start() { return reinterpret_cast<char*>(this) + kHeader; }
  static constexpr std::size_t kHeader =
      RoundUp(2 * sizeof(void*), alignof(Entry) > alignof(std::max_align_t)
                                     ? alignof(Entry)
                                     : alignof(std::max_align_t));
};

void* EntryBlocks::TakeFromNextBlock(std::size_t size, std::size_t text_left) {
  if (size > kLargestShared) return nullptr;
  {
    Block* block = spare_;
    if (block != nullptr && block->room >= size) {
      spare_ = block->next;
    } else {
      std::size_t room = BlockRoomFor(text_left);
      if (room < size) room = size;
      block = static_cast<Block*>(::operator new(Block::kHeader + room));
      block->room = room;
      capacity_ += room;
    }
    block->next = nullptr;
    if (last_ == nullptr) {
      first_ = block;
    } else {
      last_->next = block;
    }
    last_ = block;
    free_ = block->start();
    end_ = free_ + block->room;
  }
  return Cut(size);
}

void EntryBlocks::FreeChain(Block* first) noexcept {
  while (first != nullptr) {
    Block* next = first->next;
    ::operator delete(first);
    first = next;
  }
}

void EntryBlocks::clear() noexcept {
  FreeChain(first_);
  FreeChain(spare_);
  first_ = last_ = spare_ = nullptr;
  free_ = end_ = nullptr;
  capacity_ = 0;
}

void EntryBlocks::KeepForReuse(std::size_t text_size) noexcept {
  // Blocks in use become spares, as many as suit the text.
  Block* keep = first_;
  first_ = last_ = nullptr;
  free_ = end_ = nullptr;
  const std::size_t wanted = 2 * BlockRoomFor(text_size);
  std::size_t kept = 0;
  Block** tail = &spare_;
  while (*tail != nullptr) tail = &(*tail)->next;
  while (keep != nullptr && kept + keep->room <= wanted) {
    kept += keep->room;
    *tail = keep;
    tail = &keep->next;
    keep = keep->next;
  }
  *tail = nullptr;
  for (Block* b = keep; b != nullptr; b = b->next) capacity_ -= b->room;
  FreeChain(keep);
}

void EntryBlocks::FreeSpares() noexcept {
  for (Block* b = spare_; b != nullptr; b = b->next) capacity_ -= b->room;
  FreeChain(spare_);
  spare_ = nullptr;
}

void EntryBlocks::Adopt(EntryBlocks& other) noexcept {
  // The other's blocks in use go before ours, so that our last block, with
  // its free room, stays last.
  if (other.first_ != nullptr) {
    other.last_->next = first_;
    first_ = other.first_;
    if (last_ == nullptr) {
      last_ = other.last_;
      free_ = other.free_;
      end_ = other.end_;
    }
  }
  if (other.spare_ != nullptr) {
    Block* tail = other.spare_;
    while (tail->next != nullptr) tail = tail->next;
    tail->next = spare_;
    spare_ = other.spare_;
  }
  capacity_ += other.capacity_;
  other.first_ = other.last_ = other.spare_ = nullptr;
  other.free_ = other.end_ = nullptr;
  other.capacity_ = 0;
}

void EntryBlocks::swap(EntryBlocks& other) noexcept {
  std::swap(first_, other.first_);
  std::swap(last_, other.last_);
  std::swap(spare_, other.spare_);
  std::swap(free_, other.free_);
  std::swap(end_, other.end_);
  std::swap(capacity_, other.capacity_);
}

// --- EntryTree
// -----------------------------------------------------------------

Entry* EntryTree::MakeEntry(const char* key, std::size_t key_size,
                            const char* value, std::size_t value_size) {
  void* room = ::operator new(EntrySize(key_size, value_size));
  return BuildEntry(room, false, key, key_size, value, value_size);
}

Entry* EntryTree::MakeEntryNearBlocks(const char* key, std::size_t key_size,
                                      const char* value,
                                      std::size_t value_size) {
  void* room = blocks_.TakeLeftover(BlockEntrySize(key_size, value_size));
  if (room == nullptr) return MakeEntry(key, key_size, value, value_size);
  return BuildEntry(room, true, key, key_size, value, value_size);
}

Entry* EntryTree::InsertOrReplace(Entry* entry) noexcept {
  if (root_ == nullptr) {
    Link(entry, nullptr, false);
    return nullptr;
  }
  const KeyProbe probe(entry);
  // Keys that arrive in order (sets that build a record key by key, say)
  // go straight to the right end. Tried only while keys keep arriving so, which
  // costs a text in no order one comparison now and then.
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
    Entry* child = c < 0 ? x->left : x->right;
    if (child == nullptr) {
      if (x == rightmost_ && c > 0) in_order_ = true;
      Link(entry, x, c < 0);
      return nullptr;
    }
    x = child;
  }
}

void EntryTree::InsertChain(Entry* first) noexcept {
  if (first == nullptr) return;
  if (root_ != nullptr) {
    while (first != nullptr) {
      Entry* const rest = first->left;
      FreeEntry(InsertOrReplace(first));
      first = rest;
    }
    return;
  }
  const bool sorted = InStrictOrder(first);
  if (!sorted) first = SortChain(first);
  // Counted, and of equal keys all but the last (in the order they came)
  // freed.
  for (Entry** link = &first; *link != nullptr;) {
    Entry* e = *link;
    if (!sorted && e->left != nullptr && CompareEntryKeys(e, e->left) == 0) {
      *link = e->left;
      FreeEntry(e);
      continue;
    }
    Count(e);
    rightmost_ = e;
    link = &e->left;
  }
  root_ = BalancedLinker(first, size_).Link(size_, nullptr, 0);
  root_->set_red(false);
  in_order_ = true;
}

const Entry* EntryTree::Find(const char* key, std::size_t size) const noexcept {
  const KeyProbe probe(key, size);
  const Entry* x = root_;
  while (x != nullptr) {
    const int c = CompareKeys(probe, x);
    if (c == 0) return x;
    x = c < 0 ? x->left : x->right;
  }
  return nullptr;
}

void EntryTree::ResetCounts() noexcept {
  root_ = nullptr;
  rightmost_ = nullptr;
  size_ = 0;
  text_size_ = 0;
  cmd_count_ = 0;
  own_entries_ = 0;
  in_order_ = true;
}

void EntryTree::ClearKeepingBlocks() noexcept {
  // A tree of block entries only is let go without a walk.
  if (own_entries_ != 0) FreeOwnEntries(root_);
  ResetCounts();
}

void EntryTree::clear() noexcept {
  ClearKeepingBlocks();
  blocks_.clear();
}

void EntryTree::CopyFrom(const EntryTree& source) {
  if (source.root_ == nullptr) return;
  root_ = CloneEntry(source.root_, nullptr);
  try {
    CloneChildren(source.root_, root_);
  } catch (...) {
    FreeOwnEntries(root_);
    root_ = nullptr;
    throw;
  }
  Entry* e = root_;
  while (e->right != nullptr) e = e->right;
  rightmost_ = e;
  size_ = source.size_;
  text_size_ = source.text_size_;
  cmd_count_ = source.cmd_count_;
  own_entries_ = source.size_;
}

void EntryTree::swap(EntryTree& other) noexcept {
  std::swap(root_, other.root_);
  std::swap(rightmost_, other.rightmost_);
  std::swap(size_, other.size_);
  std::swap(text_size_, other.text_size_);
  std::swap(cmd_count_, other.cmd_count_);
  std::swap(own_entries_, other.own_entries_);
  std::swap(in_order_, other.in_order_);
  blocks_.swap(other.blocks_);
}

void EntryTree::Link(Entry* entry, Entry* parent, bool as_left) noexcept {
  entry->set_parent_and_colour(parent, true);
  entry->left = nullptr;
  entry->right = nullptr;
  if (parent == nullptr) {
    root_ = entry;
    rightmost_ = entry;
  } else if (as_left) {
    parent->left = entry;
  } else {
    parent->right = entry;
    if (parent == rightmost_) rightmost_ = entry;
  }
  Count(entry);
  Rebalance(entry);
}

void EntryTree::Count(const Entry* entry) noexcept {
  ++size_;
  if (!entry->in_block()) ++own_entries_;
  text_size_ += TextSize(entry);
  if (IsCmdKey(entry->key(), entry->key_size)) ++cmd_count_;
}

// The new entry takes the old one's links and colour; the key is equal, so
// the order holds and no rebalancing is needed.
Entry* EntryTree::Replace(Entry* old_entry, Entry* entry) noexcept {
  entry->left = old_entry->left;
  entry->right = old_entry->right;
  Entry* parent = old_entry->parent();
  entry->set_parent_and_colour(parent, old_entry->red());
  if (entry->left != nullptr) entry->left->set_parent(entry);
  if (entry->right != nullptr) entry->right->set_parent(entry);
  if (parent == nullptr) {
    root_ = entry;
  } else if (parent->left == old_entry) {
    parent->left = entry;
  } else {
    parent->right = entry;
  }
  if (rightmost_ == old_entry) rightmost_ = entry;
  text_size_ = text_size_ - TextSize(old_entry) + TextSize(entry);
  own_entries_ = own_entries_ - (old_entry->in_block() ? 0 : 1) +
                 (entry->in_block() ? 0 : 1);
  return old_entry;
}

void EntryTree::RotateLeft(Entry* x) noexcept {
  Entry* y = x->right;
  x->right = y->left;
  if (y->left != nullptr) y->left->set_parent(x);
  Entry* parent = x->parent();
  y->set_parent(parent);
  if (parent == nullptr) {
    root_ = y;
  } else if (x == parent->left) {
    parent->left = y;
  } else {
    parent->right = y;
  }
  y->left = x;
  x->set_parent(y);
}

void EntryTree::RotateRight(Entry* x) noexcept {
  Entry* y = x->left;
  x->left = y->right;
  if (y->right != nullptr) y->right->set_parent(x);
  Entry* parent = x->parent();
  y->set_parent(parent);
  if (parent == nullptr) {
    root_ = y;
  } else if (x == parent->right) {
    parent->right = y;
  } else {
    parent->left = y;
  }
  y->right = x;
  x->set_parent(y);
}

// Restores the red-black properties after `z` was linked in red.
void EntryTree::Rebalance(Entry* z) noexcept {
  while (z != root_ && z->parent()->red()) {
    Entry* p = z->parent();
    Entry* g = p->parent();  // a red parent is never the root
    if (p == g->left) {
      Entry* uncle = g->right;
      if (uncle != nullptr && uncle->red()) {
        p->set_red(false);
        uncle->set_red(false);
        g->set_red(true);
        z = g;
        continue;
      }
      if (z == p->right) {
        z = p;
        RotateLeft(z);
        p = z->parent();
      }
      p->set_red(false);
      g->set_red(true);
      RotateRight(g);
    } else {
      Entry* uncle = g->left;
      if (uncle != nullptr && uncle->red()) {
        p->set_red(false);
        uncle->set_red(false);
        g->set_red(true);
        z = g;
        continue;
      }
      if (z == p->left) {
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
