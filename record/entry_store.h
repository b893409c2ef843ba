// Internal: the entries of one record with the memory they live in: the
// tree that orders them, the arena that holds parsed and copied entries,
// the entries of their own that set makes, and the text form's counts,
// kept in step.
//
// Where an entry lives:
//   - parse and copying put entries in the arena (EntryArena);
//   - set puts its entry in the arena's unused room when it fits, and in an
//     allocation of its own otherwise, so set never grows the arena;
//   - an arena entry that is replaced stays in the arena, dead, until the
//     arena is recycled or freed (pointers into other entries must stay
//     valid, so nothing is moved); an entry of its own is freed at once.
//
// A long parse or copy puts its entries in the arena as run entries, which
// its index (record/entry_index.h) orders instead of the tree; the tree then
// holds the keys set since. Lookups try the index first, and walks merge
// the two.
//
// Not thread-safe: the owning record locks, or owns the store alone.

#ifndef KELOCOMMON_RECORD_ENTRY_STORE_H_
#define KELOCOMMON_RECORD_ENTRY_STORE_H_

#include <cstddef>
#include <memory>

#include "record/chain_sort.h"
#include "record/entry.h"
#include "record/entry_arena.h"
#include "record/entry_index.h"
#include "record/entry_tree.h"
#include "record/text_order.h"

namespace kelocommon {

class EntryStore {
 public:
  EntryStore() = default;
  // The index and the arena free themselves; entries of their own need the
  // tree's walk.
  ~EntryStore() {
    if (!tree_.empty()) ClearKeepingArena();
  }
  EntryStore(const EntryStore&) = delete;
  EntryStore& operator=(const EntryStore&) = delete;

  const Entry* Find(const char* key, std::size_t size) const noexcept {
    if (index_.active()) {
      const KeyProbe probe(key, size);
      if (const Entry* e = index_.Find(probe)) return e;
    }
    return tree_.Find(key, size);
  }

  // Calls f(entry) for each entry in key order. Without an index this is
  // the tree's walk, f inlined in it; with an index alone (no key set
  // since), a pass over its live items. With both, the index's live
  // entries are merged with the tree's out of line, a batch at a time, so
  // that neither the merge nor f's state grows the callers: the walk of a
  // small record stays as small and as fast as the tree's. Each walk has
  // its own copy of f: one loop that tested at every entry which walk it
  // was in cost a typical message a twentieth of its time.
  template <typename F>
  KELOCOMMON_FORCE_INLINE void ForEach(F&& f) const {
    if (!index_.active()) {
      tree_.ForEachInOrder(f);
      return;
    }
    if (tree_.empty()) {
      // A long parse's or copy's entries alone: the index's live items.
      const SortItem* items = index_.items();
      for (std::size_t i = 0, n = index_.size(); i < n; ++i) {
        if (const Entry* e = EntryIndex::Live(items[i])) f(e);
      }
      return;
    }
    MergeCursor cursor{tree_.first(), index_.items(),
                       index_.items() + index_.size()};
    const Entry* batch[kMergeBatch];
    for (;;) {
      const std::size_t n = NextMerged(cursor, batch);
      if (n == 0) return;
      for (std::size_t i = 0; i < n; ++i) f(batch[i]);
    }
  }

  std::size_t size() const noexcept {
    return tree_.size() + index_.size() - index_.dead();
  }

  // A new entry for set, not yet in the store. Throws std::bad_alloc, also
  // for sizes that do not fit in a size_t; nothing changes then.
  Entry* MakeEntry(const char* key, std::size_t key_size, const char* value,
                   std::size_t value_size);

  // Puts an entry made by MakeEntry in, in place of any with an equal key,
  // which is freed (or its room given up).
  void Put(Entry* entry) noexcept;

  // Frees a linked entry that is in no tree: its allocation, or its arena
  // room.
  void Discard(Entry* entry) noexcept;
  // Gives up the arena room of a run entry in no index.
  void DiscardRun(Entry* entry) noexcept {
    arena_.Release(entry, entry->size(Entry::Shape::kRun));
  }

  // Whether `p` points into this store's memory: its arena or an entry of
  // its own. Linear in the entries when it has entries of their own.
  bool Holds(const char* p) const noexcept;

  // Visits running on this store's entries (on the thread that holds the
  // owner's lock, the only one that can see a count above 0). Not swapped:
  // the count belongs to the record, not to the entries.
  void BeginVisit() noexcept { ++visits_; }
  void EndVisit() noexcept { --visits_; }
  bool in_visit() const noexcept { return visits_ != 0; }

  // Whether emptying the store keeping its arena (ClearKeepingArena, then
  // the arena's Recycle) is a few steps: no entry of its own, no index,
  // and a few blocks at most.
  bool CheapToEmpty() const noexcept {
    return own_entries_ == 0 && index_.memory_usage() == 0 &&
           arena_.memory_usage() <= kCheapArena;
  }

  // Frees every entry and the arena.
  void clear() noexcept;

  // Frees every entry of its own and empties the tree, keeping the arena,
  // whose room is then all dead, for EntryArena::Recycle.
  void ClearKeepingArena() noexcept;

  // Makes this store, which must be empty, a copy of `source`: its entries
  // in one block of the arena. Throws std::bad_alloc; this stays empty.
  void CopyFrom(const EntryStore& source);

  // Takes every entry out, into a chain (in no order), each as a linked
  // entry of its own: arena entries are copied. The store is left empty, its
  // arena freed. Throws std::bad_alloc with nothing changed.
  Entry* TakeAsChain(std::size_t& count);

  // Links a chain of `count` entries in strict key order, each in the arena
  // or of its own, whose texts' counts are `counts`, `own_entries` of them
  // of their own, into this empty store. Cannot fail.
  void LinkSorted(Entry* chain, std::size_t count, const TextCounts& counts,
                  std::size_t own_entries) noexcept;

  // The same for the entries of `count` items in strict key order.
  void LinkSorted(const SortItem* items, std::size_t count,
                  const TextCounts& counts, std::size_t own_entries) noexcept;

  // Makes the first `count` items of room.items, in strict key order, whose
  // entries are run entries of the arena with text counts `counts`, this
  // empty store's index; it takes the room as EntryIndex::Build does.
  void LinkIndex(IndexRoom& room, std::size_t count,
                 const TextCounts& counts) noexcept;

  // Puts in a chain of linked entries of their own, in no order, of keys
  // that differ, in a store that has only an index: those whose keys the
  // index holds are freed.
  void AddUnlessIndexed(Entry* chain) noexcept;

  // Takes the index's arrays out for reuse; the store then has no index.
  IndexRoom TakeIndexRoom() noexcept { return index_.TakeRoom(); }

  void swap(EntryStore& other) noexcept;

  const EntryTree& tree() const noexcept { return tree_; }
  const EntryIndex& index() const noexcept { return index_; }
  const TextCounts& text_counts() const noexcept { return counts_; }
  EntryArena& arena() noexcept { return arena_; }
  const EntryArena& arena() const noexcept { return arena_; }
  bool empty() const noexcept { return tree_.empty() && !index_.active(); }

  // Asserts the invariants of the tree, the arena, the entries and the
  // counts (debug builds); linear in the entries.
  void Check() const noexcept;

 private:
  void CountIn(const Entry* entry) noexcept {
    counts_.Add(entry->key(), entry->key_size, entry->value_size);
    if (!entry->in_arena()) ++own_entries_;
  }
  void CountOut(const Entry* entry) noexcept {
    counts_.Remove(entry->key(), entry->key_size, entry->value_size);
    if (!entry->in_arena()) --own_entries_;
  }

  // Ends an entry's life, and frees it when it has an allocation of its
  // own; an arena entry's room stays with the arena.
  static void Destroy(Entry* entry) noexcept {
    const bool own = !entry->in_arena();
    void* start = entry->start(Entry::Shape::kLinked);
    entry->~Entry();
    if (own) ::operator delete(start);
  }
  // The index's entries all dead: its arena room given up, and the index
  // freed.
  void DropDeadIndex() noexcept;

  // Where a merged walk of the index and the tree stands.
  struct MergeCursor {
    const Entry* tree;     // the tree's next entry, or null
    const SortItem* item;  // the index's next item
    const SortItem* end;
  };
  static constexpr std::size_t kMergeBatch = 32;
  // Puts the next entries in key order, up to kMergeBatch, into `batch`;
  // returns how many, 0 after the last.
  std::size_t NextMerged(MergeCursor& cursor,
                         const Entry** batch) const noexcept;

  static constexpr std::size_t kCheapArena = 2 * EntryArena::kLargestBlock;

  EntryTree tree_;
  EntryIndex index_;
  EntryArena arena_;
  TextCounts counts_;
  std::size_t own_entries_ = 0;  // entries with an allocation of their own
  int visits_ = 0;
};

}  // namespace kelocommon

#endif  // KELOCOMMON_RECORD_ENTRY_STORE_H_
