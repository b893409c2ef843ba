#include "record/entry_tree.h"

#include <cstring>
#include <new>
#include <utility>

namespace kelocommon {
namespace {

std::size_t AllocationSize(std::size_t key_size, std::size_t value_size) {
  return kEntryBytesOffset + key_size + value_size + 2;
}

// memcmp compares bytes as unsigned char; a prefix sorts first.
int CompareKeys(const char* a, std::size_t a_size, const char* b,
                std::size_t b_size) noexcept {
  const std::size_t common = a_size < b_size ? a_size : b_size;
  if (common != 0) {
    const int c = std::memcmp(a, b, common);
    if (c != 0) return c;
  }
  return a_size < b_size ? -1 : (a_size > b_size ? 1 : 0);
}

int CompareKeys(const Entry* a, const Entry* b) noexcept {
  return CompareKeys(a->key(), a->key_size, b->key(), b->key_size);
}

std::size_t TextSize(const Entry* e) { return e->pair_size() + 1; }

void FreeSubtree(Entry* e) noexcept {
  while (e != nullptr) {
    FreeSubtree(e->right);
    Entry* left = e->left;
    EntryTree::FreeEntry(e);
    e = left;
  }
}

Entry* CloneEntry(const Entry* source, Entry* parent) {
  const std::size_t bytes =
      AllocationSize(source->key_size, source->value_size);
  auto* e = static_cast<Entry*>(::operator new(bytes));
  std::memcpy(static_cast<void*>(e), source, bytes);
  e->left = nullptr;
  e->right = nullptr;
  e->parent = parent;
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

}  // namespace

bool IsCmdKey(const char* key, std::size_t size) noexcept {
  // Setting bit 5 maps exactly the two cases of an ASCII letter together.
  return size == 3 && (key[0] | 0x20) == 'c' && (key[1] | 0x20) == 'm' &&
         (key[2] | 0x20) == 'd';
}

Entry* EntryTree::MakeEntry(const char* key, std::size_t key_size,
                            const char* value, std::size_t value_size) {
  auto* e =
      static_cast<Entry*>(::operator new(AllocationSize(key_size, value_size)));
  e->left = nullptr;
  e->right = nullptr;
  e->parent = nullptr;
  e->key_size = key_size;
  e->value_size = value_size;
  e->red = true;
  char* bytes = reinterpret_cast<char*>(e) + kEntryBytesOffset;
  if (value == key + key_size + 1) {
    // "key=value" already in one piece, as parse usually finds it.
    std::memcpy(bytes, key, key_size + 1 + value_size);
  } else {
    if (key_size != 0) std::memcpy(bytes, key, key_size);
    if (value_size != 0) std::memcpy(bytes + key_size + 1, value, value_size);
  }
  bytes[key_size] = '\0';
  bytes[key_size + 1 + value_size] = '\0';
  return e;
}

void EntryTree::FreeEntry(Entry* entry) noexcept { ::operator delete(entry); }

Entry* EntryTree::InsertOrReplace(Entry* entry) noexcept {
  if (root_ == nullptr) {
    Link(entry, nullptr, false);
    return nullptr;
  }
  // Keys that arrive in order (a parsed text, usually) go straight to the
  // right end.
  int c = CompareKeys(entry, rightmost_);
  if (c > 0) {
    Link(entry, rightmost_, false);
    return nullptr;
  }
  if (c == 0) return Replace(rightmost_, entry);
  Entry* x = root_;
  for (;;) {
    c = CompareKeys(entry, x);
    if (c == 0) return Replace(x, entry);
    Entry* child = c < 0 ? x->left : x->right;
    if (child == nullptr) {
      Link(entry, x, c < 0);
      return nullptr;
    }
    x = child;
  }
}

const Entry* EntryTree::Find(const char* key, std::size_t size) const noexcept {
  const Entry* x = root_;
  while (x != nullptr) {
    const int c = CompareKeys(key, size, x->key(), x->key_size);
    if (c == 0) return x;
    x = c < 0 ? x->left : x->right;
  }
  return nullptr;
}

void EntryTree::clear() noexcept {
  FreeSubtree(root_);
  root_ = nullptr;
  rightmost_ = nullptr;
  size_ = 0;
  text_size_ = 0;
  cmd_count_ = 0;
}

void EntryTree::CopyFrom(const EntryTree& source) {
  if (source.root_ == nullptr) return;
  root_ = CloneEntry(source.root_, nullptr);
  try {
    CloneChildren(source.root_, root_);
  } catch (...) {
    FreeSubtree(root_);
    root_ = nullptr;
    throw;
  }
  Entry* e = root_;
  while (e->right != nullptr) e = e->right;
  rightmost_ = e;
  size_ = source.size_;
  text_size_ = source.text_size_;
  cmd_count_ = source.cmd_count_;
}

void EntryTree::swap(EntryTree& other) noexcept {
  std::swap(root_, other.root_);
  std::swap(rightmost_, other.rightmost_);
  std::swap(size_, other.size_);
  std::swap(text_size_, other.text_size_);
  std::swap(cmd_count_, other.cmd_count_);
}

const Entry* EntryTree::first() const noexcept {
  const Entry* e = root_;
  if (e == nullptr) return nullptr;
  while (e->left != nullptr) e = e->left;
  return e;
}

const Entry* EntryTree::next(const Entry* e) noexcept {
  if (e->right != nullptr) {
    e = e->right;
    while (e->left != nullptr) e = e->left;
    return e;
  }
  const Entry* p = e->parent;
  while (p != nullptr && e == p->right) {
    e = p;
    p = p->parent;
  }
  return p;
}

void EntryTree::Link(Entry* entry, Entry* parent, bool as_left) noexcept {
  entry->parent = parent;
  entry->left = nullptr;
  entry->right = nullptr;
  entry->red = true;
  if (parent == nullptr) {
    root_ = entry;
    rightmost_ = entry;
  } else if (as_left) {
    parent->left = entry;
  } else {
    parent->right = entry;
    if (parent == rightmost_) rightmost_ = entry;
  }
  ++size_;
  text_size_ += TextSize(entry);
  if (IsCmdKey(entry->key(), entry->key_size)) ++cmd_count_;
  Rebalance(entry);
}

// The new entry takes the old one's links and colour; the key is equal, so
// the order holds and no rebalancing is needed.
Entry* EntryTree::Replace(Entry* old_entry, Entry* entry) noexcept {
  entry->left = old_entry->left;
  entry->right = old_entry->right;
  entry->parent = old_entry->parent;
  entry->red = old_entry->red;
  if (entry->left != nullptr) entry->left->parent = entry;
  if (entry->right != nullptr) entry->right->parent = entry;
  if (entry->parent == nullptr) {
    root_ = entry;
  } else if (entry->parent->left == old_entry) {
    entry->parent->left = entry;
  } else {
    entry->parent->right = entry;
  }
  if (rightmost_ == old_entry) rightmost_ = entry;
  text_size_ = text_size_ - TextSize(old_entry) + TextSize(entry);
  return old_entry;
}

void EntryTree::RotateLeft(Entry* x) noexcept {
  Entry* y = x->right;
  x->right = y->left;
  if (y->left != nullptr) y->left->parent = x;
  y->parent = x->parent;
  if (x->parent == nullptr) {
    root_ = y;
  } else if (x == x->parent->left) {
    x->parent->left = y;
  } else {
    x->parent->right = y;
  }
  y->left = x;
  x->parent = y;
}

void EntryTree::RotateRight(Entry* x) noexcept {
  Entry* y = x->left;
  x->left = y->right;
  if (y->right != nullptr) y->right->parent = x;
  y->parent = x->parent;
  if (x->parent == nullptr) {
    root_ = y;
  } else if (x == x->parent->right) {
    x->parent->right = y;
  } else {
    x->parent->left = y;
  }
  y->right = x;
  x->parent = y;
}

// Restores the red-black properties after `z` was linked in red.
void EntryTree::Rebalance(Entry* z) noexcept {
  while (z != root_ && z->parent->red) {
    Entry* p = z->parent;
    Entry* g = p->parent;  // a red parent is never the root
    if (p == g->left) {
      Entry* uncle = g->right;
      if (uncle != nullptr && uncle->red) {
        p->red = false;
        uncle->red = false;
        g->red = true;
        z = g;
        continue;
      }
      if (z == p->right) {
        z = p;
        RotateLeft(z);
        p = z->parent;
      }
      p->red = false;
      g->red = true;
      RotateRight(g);
    } else {
      Entry* uncle = g->left;
      if (uncle != nullptr && uncle->red) {
        p->red = false;
        uncle->red = false;
        g->red = true;
        z = g;
        continue;
      }
      if (z == p->left) {
        z = p;
        RotateRight(z);
        p = z->parent;
      }
      p->red = false;
      g->red = true;
      RotateLeft(g);
    }
  }
  root_->red = false;
}

}  // namespace kelocommon
