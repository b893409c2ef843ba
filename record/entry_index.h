// Internal: the index of a long parse's or copy's entries, which orders
// them without tree links and finds them with fewer cache misses than a
// walk down a tree does.
//
// The entries are run entries (record/entry.h) in the arena, in the order
// their pairs came. The index holds the sorted items (a key's first word
// beside its entry, record/chain_sort.h) and, over them, levels of every
// kFanout-th word of the level below, up to a level of at most kFanout
// words. A lookup reads a block of kFanout words a level, all but the
// lowest levels small enough to stay cached, and then the one entry it
// finds.
//
// An entry that set replaces stays among the items as a dead one (TakeOut):
// its key still guides lookups, its value is gone, and the new entry goes to
// the tree, which holds every key set after the index was made. So a key
// has at most one live entry between the two, and walks merge them.
//
// Invariants:
//   1. The items strictly ascend in key order; each item's word is its
//      entry's first word.
//   2. Word j of level k (the lowest is 0) is the word of item
//      j * kFanout^(k+1); the top level has at most kFanout words.
//   3. No live item's key is in the tree; dead() counts the dead items.
// Check asserts them in debug builds.
//
// Not thread-safe: the owning store's record locks.

#ifndef KELOCOMMON_RECORD_ENTRY_INDEX_H_
#define KELOCOMMON_RECORD_ENTRY_INDEX_H_

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "record/chain_sort.h"
#include "record/entry.h"
#include "record/entry_tree.h"
#include "record/key_order.h"

namespace kelocommon {

// The arrays of an index taken out of it, for the next long parse to reuse:
// its items and its levels, each with its capacity (0 without the array).
// A parse sorts its items with their places in the levels' array.
struct IndexRoom {
  std::unique_ptr<SortItem[]> items;
  std::size_t items_capacity = 0;
  std::unique_ptr<std::uint64_t[]> data;
  std::size_t data_capacity = 0;

  // Frees the arrays that no index of at most `pairs` items could reuse.
  void KeepAtMostFor(std::size_t pairs) noexcept;
};

class EntryIndex {
 public:
  static constexpr std::size_t kFanout = 8;
  // Parses and copies of fewer entries make no index: their trees are
  // shallow, and they stay free of allocations beside their arenas.
  static constexpr std::size_t kFrom = 1024;

  EntryIndex() = default;
  EntryIndex(const EntryIndex&) = delete;
  EntryIndex& operator=(const EntryIndex&) = delete;

  // Whether an array of `capacity` elements is reused for `need`: it holds
  // them and is not more than an eighth larger, so that reused arrays keep
  // the record's memory close to what its last parse needs.
  static bool Fits(std::size_t capacity, std::size_t need) noexcept {
    return need <= capacity && capacity - need <= need / 8;
  }
  // The words of the levels' array of an index of `count` items: the
  // levels and their header, or the places of that many items (32 bits
  // each) while a parse sorts them, whichever is more.
  static std::size_t DataWords(std::size_t count) noexcept;

  // Takes the first `count` items of room.items, in strict key order, as
  // they are, and room.data, which holds at least DataWords(count) words,
  // for the levels. REQUIRES: no index, count > 0.
  void Build(IndexRoom& room, std::size_t count) noexcept;

  // Takes the arrays out for reuse, leaving no index.
  IndexRoom TakeRoom() noexcept;
  // Frees the index.
  void Reset() noexcept { TakeRoom(); }

  bool active() const noexcept { return room_.items != nullptr; }

  // The live entry with the probe's key, or null.
  const Entry* Find(const KeyProbe& probe) const noexcept {
    const std::size_t at = Position(probe);
    return at != kNone ? Live(room_.items[at]) : nullptr;
  }
  // The same, marked dead: set replaces it with an entry in the tree.
  Entry* TakeOut(const KeyProbe& probe) noexcept;

  // An item's entry, or null when it is dead.
  static Entry* Live(const SortItem& item) noexcept {
    const auto bits = reinterpret_cast<std::uintptr_t>(item.entry);
    return (bits & kDead) != 0 ? nullptr : item.entry;
  }
  // An item's entry, dead or alive.
  static const Entry* Held(const SortItem& item) noexcept {
    // Through an integer: the flag is a bit of the pointer.
    return reinterpret_cast<const Entry*>(  // NOLINT(performance-no-int-to-ptr)
        reinterpret_cast<std::uintptr_t>(item.entry) & ~kDead);
  }
  const SortItem* items() const noexcept { return room_.items.get(); }

  void swap(EntryIndex& other) noexcept;

  // The items, dead ones included, and how many are dead.
  std::size_t size() const noexcept {
    return room_.data ? static_cast<std::size_t>(room_.data[0]) : 0;
  }
  std::size_t dead() const noexcept { return dead_; }
  // Bytes of the arrays: the items and the levels.
  std::size_t memory_usage() const noexcept;

  // Asserts the invariants against the tree (debug builds); linear.
  void Check(const EntryTree& tree) const noexcept;

 private:
  static constexpr std::size_t kNone = ~std::size_t{0};
  // Set in a dead item's entry pointer (entries are aligned).
  static constexpr std::uintptr_t kDead = 1;
  static constexpr int kMaxLevels = 24;  // kFanout^24 items are beyond reach

  // How many items have a first word below `word`.
  std::size_t CountBelow(std::uint64_t word) const noexcept;
  // The item with the probe's key, or kNone.
  std::size_t Position(const KeyProbe& probe) const noexcept;

  int levels() const noexcept {
    return room_.data ? static_cast<int>(room_.data[1]) : 0;
  }
  // Level k (the lowest is 0): its words and their number.
  const std::uint64_t* level(int k) const noexcept {
    return room_.data.get() +
           static_cast<std::size_t>(
               room_.data[2 + 2 * static_cast<std::size_t>(k)]);
  }
  std::size_t level_size(int k) const noexcept {
    return static_cast<std::size_t>(
        room_.data[3 + 2 * static_cast<std::size_t>(k)]);
  }

  // Its arrays: the items and the levels. The levels' array holds the number
  // of items and of levels, each level's offset in it and its size, then
  // the levels' words, the lowest first.
  IndexRoom room_;
  std::size_t dead_ = 0;
};

// Leaves `array` with room for `need` elements as EntryIndex::Fits wants
// it: the array it holds when that fits, else a new one, the old freed
// first. False, with no array, when memory runs out.
template <typename T>
bool FitArray(std::unique_ptr<T[]>& array, std::size_t& capacity,
              std::size_t need) noexcept {
  if (array && EntryIndex::Fits(capacity, need)) return true;
  array.reset();
  capacity = 0;
  array.reset(new (std::nothrow) T[need]);
  if (!array) return false;
  capacity = need;
  return true;
}

// Moves the first `keep` elements of an array into one of `size` (more or
// fewer), which it then is; false, with nothing changed, when memory runs
// out.
template <typename T>
bool ResizeArray(std::unique_ptr<T[]>& array, std::size_t& capacity,
                 std::size_t keep, std::size_t size) noexcept {
  assert(keep <= capacity && keep <= size);
  T* moved = new (std::nothrow) T[size];
  if (moved == nullptr) return false;
  std::copy(array.get(), array.get() + keep, moved);
  array.reset(moved);
  capacity = size;
  return true;
}

}  // namespace kelocommon

#endif  // KELOCOMMON_RECORD_ENTRY_INDEX_H_
