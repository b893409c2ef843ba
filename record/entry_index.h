// Internal: an index of a long parse's entries, for lookups that miss the
// caches less than a walk down the tree does.
//
// The entries lie in the arena in the order their pairs came, a tree level a
// cache miss apart. The index holds the parse's sorted items (a key's first
// word beside its entry, record/chain_sort.h) and, over them, levels of
// every kFanout-th word of the level below, up to a level of at most kFanout
// words. A lookup reads a block of kFanout words a level, all but the lowest
// levels small enough to stay cached, and then the one entry it finds.
//
// The tree still holds every entry and stays the record's order for walks;
// the index only speeds up finding those it holds. set keeps it true: an
// entry replaced in the tree is replaced in the index too, and a new key
// makes it incomplete, so that a key the index lacks is then looked for in
// the tree as well.
//
// Invariants:
//   1. The items strictly ascend in key order; each item's word is its
//      entry's first word.
//   2. Word j of level k (the lowest is 0) is the word of item
//      j * kFanout^(k+1); the top level has at most kFanout words.
//   3. Each item's entry is in the tree; when complete, every entry of the
//      tree is in the index.
// Check asserts them in debug builds.
//
// Not thread-safe: the owning store's record locks.

#ifndef KELOCOMMON_RECORD_ENTRY_INDEX_H_
#define KELOCOMMON_RECORD_ENTRY_INDEX_H_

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
  // The words of the levels (and their header) of an index of `count` items.
  static std::size_t DataWords(std::size_t count) noexcept;

  // Takes `count` items in strict key order (an array of new[]) as the
  // index of every entry of a tree. Without memory for the levels there is
  // no index; lookups then go to the tree alone.
  void Build(std::unique_ptr<SortItem[]> items, std::size_t count) noexcept;
  // The same for the first `count` items of room.items, taking them as they
  // are, and room.data for the levels when it Fits. What it does not take
  // stays in `room`.
  void Build(IndexRoom& room, std::size_t count) noexcept;

  // Frees the index.
  void Reset() noexcept;
  // Takes the arrays out for reuse, leaving no index.
  IndexRoom TakeRoom() noexcept;

  bool active() const noexcept { return room_.items != nullptr; }
  // Whether every entry of the tree is in the index.
  bool complete() const noexcept { return complete_; }
  void MarkIncomplete() noexcept { complete_ = false; }

  // The entry with the probe's key, or null when the index has none.
  const Entry* Find(const KeyProbe& probe) const noexcept {
    const std::size_t at = Position(probe);
    return at != kNone ? room_.items[at].entry : nullptr;
  }

  // `entry` in place of `old_entry`, its equal key, when the index holds it.
  void Replace(const Entry* old_entry, Entry* entry) noexcept;

  void swap(EntryIndex& other) noexcept;

  std::size_t size() const noexcept {
    return room_.data ? static_cast<std::size_t>(room_.data[0]) : 0;
  }
  // Bytes of the arrays: the items and the levels.
  std::size_t memory_usage() const noexcept;

  // Asserts the invariants against the tree (debug builds); linear.
  void Check(const EntryTree& tree) const noexcept;

 private:
  static constexpr std::size_t kNone = ~std::size_t{0};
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
  bool complete_ = false;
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

}  // namespace kelocommon

#endif  // KELOCOMMON_RECORD_ENTRY_INDEX_H_
