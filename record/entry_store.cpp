#include "record/entry_store.h"

#include <cassert>
#include <functional>
#include <new>
#include <utility>

namespace kelocommon {

Entry* EntryStore::MakeEntry(const char* key, std::size_t key_size,
                             const char* value, std::size_t value_size) {
  const std::size_t bytes = CheckedEntrySize(key_size, value_size);
  if (void* room = arena_.AllocateIfRoom(bytes)) {
    return Entry::Make(room, Entry::Home::kArena, key, key_size, value,
                       value_size);
  }
  return Entry::Make(::operator new(bytes), Entry::Home::kOwn, key, key_size,
                     value, value_size);
}

void EntryStore::Discard(Entry* entry) noexcept {
  const std::size_t bytes = entry->size();
  const bool in_arena = entry->in_arena();
  Destroy(entry);
  if (in_arena) arena_.Release(entry, bytes);
}

bool EntryStore::Holds(const char* p) const noexcept {
  if (arena_.Holds(p)) return true;
  if (own_entries_ == 0) return false;
  const std::less<const char*> before;
  for (const Entry* e = tree_.first(); e != nullptr; e = EntryTree::next(e)) {
    if (e->in_arena()) continue;
    const char* start = reinterpret_cast<const char*>(e);
    if (!before(p, start) && before(p, start + e->size())) return true;
  }
  return false;
}

void EntryStore::Put(Entry* entry) noexcept {
  CountIn(entry);
  if (Entry* replaced = tree_.InsertOrReplace(entry)) {
    if (index_.active()) index_.Replace(replaced, entry);
    CountOut(replaced);
    Discard(replaced);
  } else {
    index_.MarkIncomplete();
  }
}

void EntryStore::ClearKeepingArena() noexcept {
  index_.Reset();
  Entry* root = tree_.TakeAll();
  // Entries all in the arena are let go without a walk.
  if (own_entries_ != 0) {
    EntryTree::ForEachLinked(root, [](Entry* e) { Destroy(e); });
  }
  counts_ = TextCounts();
  own_entries_ = 0;
}

void EntryStore::clear() noexcept {
  ClearKeepingArena();
  arena_.clear();
}

void EntryStore::CopyFrom(const EntryStore& source) {
  assert(empty() && arena_.memory_usage() == 0);
  std::size_t bytes = 0;
  for (const Entry* e = source.tree_.first(); e != nullptr;
       e = EntryTree::next(e)) {
    bytes += e->size();
  }
  arena_.Reserve(bytes);
  // A long copy gets an index as a long parse does, when there is memory
  // for one; the copies come in key order, so their items are sorted.
  const std::size_t count = source.tree_.size();
  IndexRoom room;
  const bool indexed = count >= EntryIndex::kFrom &&
                       FitArray(room.items, room.items_capacity, count);
  ChainBuilder chain;
  for (const Entry* e = source.tree_.first(); e != nullptr;
       e = EntryTree::next(e)) {
    // Cannot fail: the reserved block has room for every entry.
    Entry* copy = Entry::Make(arena_.Allocate(e->size()), Entry::Home::kArena,
                              e->key(), e->key_size, e->value(), e->value_size);
    if (indexed) room.items[chain.count()] = MakeSortItem(copy);
    chain.Append(copy);
  }
  if (indexed) {
    LinkSorted(room, count, source.counts_, 0);
  } else {
    LinkSorted(chain.head(), count);
  }
}

Entry* EntryStore::TakeAsChain(std::size_t& count) {
  // Arena entries are copied first, while the tree is whole, so that a
  // failure leaves it so.
  Entry* copies = nullptr;
  try {
    for (const Entry* e = tree_.first(); e != nullptr; e = EntryTree::next(e)) {
      if (!e->in_arena()) continue;
      Entry* copy =
          Entry::Make(::operator new(e->size()), Entry::Home::kOwn, e->key(),
                      e->key_size, e->value(), e->value_size);
      copy->left = copies;
      copies = copy;
    }
  } catch (...) {
    while (copies != nullptr) {
      Entry* next = copies->left;
      Destroy(copies);
      copies = next;
    }
    throw;
  }
  // Then the entries of their own join them; the arena's are dropped.
  index_.Reset();
  count = tree_.size();
  Entry* chain = copies;
  EntryTree::ForEachLinked(tree_.TakeAll(), [&chain](Entry* e) {
    if (e->in_arena()) {
      Destroy(e);
      return;
    }
    e->left = chain;
    chain = e;
  });
  counts_ = TextCounts();
  own_entries_ = 0;
  arena_.clear();
  return chain;
}

void EntryStore::LinkSorted(Entry* chain, std::size_t count) noexcept {
  assert(empty());
  for (const Entry* e = chain; e != nullptr; e = e->left) CountIn(e);
  tree_.LinkSorted(chain, count);
}

void EntryStore::LinkSorted(const SortItem* items, std::size_t count,
                            const TextCounts& counts,
                            std::size_t own_entries) noexcept {
  assert(empty());
  counts_ = counts;
  own_entries_ = own_entries;
  tree_.LinkSorted(items, count);
}

void EntryStore::LinkSorted(IndexRoom& room, std::size_t count,
                            const TextCounts& counts,
                            std::size_t own_entries) noexcept {
  LinkSorted(room.items.get(), count, counts, own_entries);
  index_.Build(room, count);
}

void EntryStore::swap(EntryStore& other) noexcept {
  tree_.swap(other.tree_);
  index_.swap(other.index_);
  arena_.swap(other.arena_);
  std::swap(counts_, other.counts_);
  std::swap(own_entries_, other.own_entries_);
}

void EntryStore::Check() const noexcept {
#ifndef NDEBUG
  tree_.Check();
  index_.Check(tree_);
  arena_.Check();
  TextCounts counts;
  std::size_t own = 0;
  std::size_t arena_bytes = 0;
  for (const Entry* e = tree_.first(); e != nullptr; e = EntryTree::next(e)) {
    counts.Add(e->key(), e->key_size, e->value_size);
    if (e->in_arena()) {
      arena_bytes += e->size();
    } else {
      ++own;
    }
  }
  assert(counts.bytes == counts_.bytes);
  assert(counts.cmd_entries == counts_.cmd_entries);
  assert(own == own_entries_);
  // Every live arena entry is among the arena's live bytes.
  assert(arena_bytes <= arena_.used_bytes() - arena_.dead_bytes());
#endif
}

}  // namespace kelocommon
