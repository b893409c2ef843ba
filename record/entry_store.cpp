/*
 * Keeps key-value pairs in two structures at once: a tree of linked entries and, after a long
 * parse or copy, an index of run entries. A new pair is built by MakeEntry and handed to Put,
 * which retires whichever entry held the key before, so a key is live in one structure only and
 * NextMerged can walk both as one sequence. Entries lie in the arena or in allocations of their
 * own; counts_ and own_entries_ must follow each change of either structure. Bulk loads need an
 * empty store, and entries must be let go before the arena that holds them is cleared.
 */
#include "record/entry_store.h"

#include <cassert>
#include <functional>
#include <new>
#include <utility>

namespace kelocommon {

// The entry is neither linked nor counted until Put. A throw leaves the store as it was, since the
// arena is only asked for room it already has. With 8-byte pointers, a 3-byte key and a 5-byte
// value take 24 (links) + 16 (header) + 10 (texts and NULs) = 50 bytes, rounded up to 56.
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
  // Size, home and start are read from the header and links, so they must be taken before Destroy.
  const std::size_t bytes = entry->size(Entry::Shape::kLinked);
  const bool in_arena = entry->in_arena();
  void* start = entry->start(Entry::Shape::kLinked);
  Destroy(entry);
  if (in_arena) arena_.Release(start, bytes);
}

// Arena blocks are tested whole, so a pointer into a released piece still counts as held. Only
// entries with their own memory need the linear walk.
bool EntryStore::Holds(const char* p) const noexcept {
  if (arena_.Holds(p)) return true;
  if (own_entries_ == 0) return false;
  // std::less orders pointers into unrelated allocations, which the built-in < does not promise.
  const std::less<const char*> before;
  for (const Entry* e = tree_.first(); e != nullptr; e = EntryTree::next(e)) {
    if (e->in_arena()) continue;
    const char* start =
        static_cast<const char*>(e->start(Entry::Shape::kLinked));
    if (!before(p, start) &&
        before(p, start + e->size(Entry::Shape::kLinked))) {
      return true;
    }
  }
  return false;
}

void EntryStore::Put(Entry* entry) noexcept {
  CountIn(entry);
  if (index_.active()) {
    // The index's entry of the key, if live, stays there dead: its key
    // still guides lookups, so its room is kept until the index goes.
    if (const Entry* replaced = index_.TakeOut(KeyProbe(entry))) {
      // Only counts_ changes: a run entry always lies in the arena, so own_entries_ is not
      // affected.
      counts_.Remove(replaced->key(), replaced->key_size, replaced->value_size);
      // The key was live in the index, so the tree cannot hold it and nothing is replaced here.
      Entry* none = tree_.InsertOrReplace(entry);
      assert(none == nullptr);
      (void)none;
      if (index_.dead() == index_.size()) DropDeadIndex();
      return;
    }
  }
  if (Entry* replaced = tree_.InsertOrReplace(entry)) {
    CountOut(replaced);
    Discard(replaced);
  }
}

// Fills the batch with live entries in key order and moves the cursor past them; fewer than
// kMergeBatch means both sides are at their end. With items a, c (dead), e and tree keys b, c, the
// batch is a, b, c, e. It can mix both shapes, so tree links must not be read from its entries.
std::size_t EntryStore::NextMerged(MergeCursor& cursor,
                                   const Entry** batch) const noexcept {
  std::size_t n = 0;
  const Entry* t = cursor.tree;
  const SortItem* item = cursor.item;
  while (n != kMergeBatch) {
    const Entry* e = nullptr;
    while (item != cursor.end && (e = EntryIndex::Live(*item)) == nullptr) {
      ++item;
    }
    if (item != cursor.end && (t == nullptr || CompareKeys(e, t) < 0)) {
      ++item;
    } else if (t != nullptr) {
      // The live item in e is not consumed, as item was not advanced; the next round compares it
      // again.
      e = t;
      t = EntryTree::next(t);
    } else {
      break;
    }
    batch[n++] = e;
  }
  cursor.tree = t;
  cursor.item = item;
  return n;
}

// For an index whose items are all dead. Their texts left counts_ when Put took them out, so only
// their room is given back, and that before Reset frees the array that points to them.
void EntryStore::DropDeadIndex() noexcept {
  const SortItem* items = index_.items();
  for (std::size_t i = 0, n = index_.size(); i < n; ++i) {
    DiscardRun(const_cast<Entry*>(EntryIndex::Held(items[i])));
  }
  index_.Reset();
}

// The arena still counts the dropped entries as used afterwards, so the caller has to recycle or
// clear it.
void EntryStore::ClearKeepingArena() noexcept {
  if (index_.active()) index_.Reset();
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

// Only live entries are copied, into one block sized beforehand. If Reserve throws, nothing has
// been linked yet and the store is still empty.
void EntryStore::CopyFrom(const EntryStore& source) {
  assert(empty() && arena_.memory_usage() == 0);
  // A long copy gets an index and run entries as a long parse does, when
  // there is memory for one; the copies come in key order, so their items
  // are sorted.
  const std::size_t count = source.size();
  IndexRoom room;
  // From 1024 entries on an index is tried; if either array cannot be had, the copy falls back to
  // linked entries and a tree instead of failing.
  const bool indexed =
      count >= EntryIndex::kFrom &&
      FitArray(room.items, room.items_capacity, count) &&
      FitArray(room.data, room.data_capacity, EntryIndex::DataWords(count));
  const Entry::Shape shape =
      indexed ? Entry::Shape::kRun : Entry::Shape::kLinked;
  std::size_t bytes = 0;
  // Sized for the shape of the copy, not of the source entry, as the two may differ.
  source.ForEach([&bytes, shape](const Entry* e) { bytes += e->size(shape); });
  arena_.Reserve(bytes);
  ChainBuilder chain;
  std::size_t made = 0;
  source.ForEach([&](const Entry* e) {
    // Cannot fail: the reserved block has room for every entry.
    Entry* copy =
        Entry::Make(arena_.Allocate(e->size(shape)), Entry::Home::kArena, shape,
                    e->key(), e->key_size, e->value(), e->value_size);
    if (indexed) {
      room.items[made++] = MakeSortItem(copy);
    } else {
      chain.Append(copy);
    }
  });
  if (indexed) {
    LinkIndex(room, count, source.counts_);
  } else {
    LinkSorted(chain.head(), count, source.counts_, 0);
  }
}

// Empties the store into a chain of entries that each own their memory, in no key order. If an
// allocation throws, the store and count are unchanged.
Entry* EntryStore::TakeAsChain(std::size_t& count) {
  // Arena entries are copied first, while the tree is whole, so that a
  // failure leaves it so.
  Entry* copies = nullptr;
  const auto copy_out = [&copies](const Entry* e) {
    Entry* copy = Entry::Make(::operator new(e->size(Entry::Shape::kLinked)),
                              Entry::Home::kOwn, e->key(), e->key_size,
                              e->value(), e->value_size);
    ChainLink(copy) = copies;
    copies = copy;
  };
  try {
    const SortItem* items = index_.items();
    for (std::size_t i = 0, n = index_.size(); i < n; ++i) {
      if (const Entry* e = EntryIndex::Live(items[i])) copy_out(e);
    }
    for (const Entry* e = tree_.first(); e != nullptr; e = EntryTree::next(e)) {
      if (e->in_arena()) copy_out(e);
    }
  } catch (...) {
    while (copies != nullptr) {
      Entry* next = ChainNext(copies);
      Destroy(copies);
      copies = next;
    }
    throw;
  }
  // Then the entries of their own join them; the arena's are dropped.
  count = size();
  index_.Reset();
  Entry* chain = copies;
  EntryTree::ForEachLinked(tree_.TakeAll(), [&chain](Entry* e) {
    if (e->in_arena()) {
      Destroy(e);
      return;
    }
    ChainLink(e) = chain;
    chain = e;
  });
  counts_ = TextCounts();
  own_entries_ = 0;
  // Comes last, because the walk above still reads the links of arena entries.
  arena_.clear();
  return chain;
}

// The chain must be in key order and hold exactly count linked entries. The totals are stored as
// given; only Check recounts them.
void EntryStore::LinkSorted(Entry* chain, std::size_t count,
                            const TextCounts& counts,
                            std::size_t own_entries) noexcept {
  assert(empty());
  counts_ = counts;
  own_entries_ = own_entries;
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

// Takes over the arrays in room. own_entries_ needs no update, since run entries lie in the arena.
void EntryStore::LinkIndex(IndexRoom& room, std::size_t count,
                           const TextCounts& counts) noexcept {
  assert(empty() && !index_.active());
  counts_ = counts;
  index_.Build(room, count);
}

// Adds a chain of distinct keys beside a fresh index, whose live entries win over the chain's. A
// key that is dead in the index is not found, so its chain entry is kept.
void EntryStore::AddUnlessIndexed(Entry* chain) noexcept {
  assert(tree_.empty());
  while (chain != nullptr) {
    Entry* e = chain;
    // Read first, because e is destroyed or linked into the tree below.
    chain = ChainNext(e);
    if (index_.Find(KeyProbe(e)) != nullptr) {
      Destroy(e);
      continue;
    }
    CountIn(e);
    Entry* none = tree_.InsertOrReplace(e);
    assert(none == nullptr);
    (void)none;
  }
}

// The arena must go along with the tree and the index, whose entries lie in its blocks; no entry
// moves.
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
  ForEach([&counts](const Entry* e) {
    counts.Add(e->key(), e->key_size, e->value_size);
  });
  for (const Entry* e = tree_.first(); e != nullptr; e = EntryTree::next(e)) {
    if (e->in_arena()) {
      arena_bytes += e->size(Entry::Shape::kLinked);
    } else {
      ++own;
    }
  }
  // Dead run entries keep their room too.
  for (std::size_t i = 0; i < index_.size(); ++i) {
    // Held rather than Live, so that the flag of a dead item is masked off and its room is
    // counted.
    const Entry* e = EntryIndex::Held(index_.items()[i]);
    assert(arena_.Holds(e));
    arena_bytes += e->size(Entry::Shape::kRun);
  }
  assert(counts.bytes == counts_.bytes);
  assert(counts.cmd_entries == counts_.cmd_entries);
  assert(counts.cmd_bytes == counts_.cmd_bytes);
  assert(own == own_entries_);
  // Every live arena entry is among the arena's live bytes.
  assert(arena_bytes <= arena_.used_bytes() - arena_.dead_bytes());
#endif
}

}  // namespace kelocommon
