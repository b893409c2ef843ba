// Internal: chains of entries, as parse makes them, put in key order.
//
// A chain is a run of entries linked through their chain links, the last
// one's null. A chained entry is in no tree, so the link is the tree's left
// link, free then; ChainLink and ChainNext name it, and ChainBuilder builds a
// chain at its end. The other tree links mean nothing while an entry is
// chained. Parse chains its pairs in the order they come; SortChain and
// KeepLastOfEqualKeys make that a chain in strict key order, in which the
// pair that came last is the one kept of each key.
//
// Short and long parses sort an array instead: one SortItem a pair, its
// key's first word beside its entry, so that most comparisons read the
// array alone and never the entries, which lie cold in the order they came.
// A long parse's entries are run entries (record/entry.h), never chained.
// SortFewItems (a few hundred, on the stack) or SortItemsInPlace (the long
// ones, in the index's array), and KeepLastOfEqualItems, do for such an
// array what the chain functions do for a chain.

#ifndef KELOCOMMON_RECORD_CHAIN_SORT_H_
#define KELOCOMMON_RECORD_CHAIN_SORT_H_

#include <cstddef>
#include <cstdint>

#include "record/entry.h"
#include "record/key_order.h"

namespace kelocommon {

inline Entry*& ChainLink(Entry* e) noexcept { return e->left(); }
inline Entry* ChainNext(const Entry* e) noexcept { return e->left(); }

// A chain built at its end, as parse stores its pairs.
class ChainBuilder {
 public:
  ChainBuilder() = default;
  ChainBuilder(const ChainBuilder&) = delete;
  ChainBuilder& operator=(const ChainBuilder&) = delete;

  void Append(Entry* e) noexcept {
    ChainLink(e) = nullptr;
    *tail_ = e;
    tail_ = &ChainLink(e);
    ++count_;
  }
  Entry* head() const noexcept { return head_; }
  std::size_t count() const noexcept { return count_; }

 private:
  Entry* head_ = nullptr;
  Entry** tail_ = &head_;
  std::size_t count_ = 0;
};

// True when each key of the chain is above the one before.
bool InStrictOrder(const Entry* chain) noexcept;

// Sorts a chain in key order, keeping the order of equal keys (stable).
Entry* SortChain(Entry* chain) noexcept;

// Takes out of a sorted chain every entry followed by one with an equal key,
// so that of each key only the one that came last stays, and hands each
// taken entry to `drop`. Returns the number of entries left.
template <typename Drop>
std::size_t KeepLastOfEqualKeys(Entry*& chain, Drop&& drop) noexcept {
  std::size_t count = 0;
  for (Entry** link = &chain; *link != nullptr;) {
    Entry* e = *link;
    Entry* next = ChainNext(e);
    if (next != nullptr && CompareKeys(e, next) == 0) {
      *link = next;
      drop(e);
      continue;
    }
    ++count;
    link = &ChainLink(e);
  }
  return count;
}

// An entry and its key's first word (key_order_internal::FirstWord).
struct SortItem {
  std::uint64_t word;
  Entry* entry;
};

inline SortItem MakeSortItem(Entry* e) noexcept {
  // Every entry has kMinBytes from its key on: the word is read whole.
  return {bytes::BigEndian(bytes::Load64(e->key())) &
              key_order_internal::MaskFor(e->key_size),
          e};
}

// Whether item a's key comes before item b's.
inline bool ItemBefore(const SortItem& a, const SortItem& b) noexcept {
  if (a.word != b.word) return a.word < b.word;
  return CompareKeys(a.entry, b.entry) < 0;
}

// Two keys of equal first words are equal when their sizes are and, beyond
// 8 bytes, their other bytes too. A key shorter than 8 bytes is its word.
inline bool ItemsEqual(const SortItem& a, const SortItem& b) noexcept {
  return a.word == b.word && a.entry->key_size == b.entry->key_size &&
         (a.entry->key_size <= 8 || CompareKeys(a.entry, b.entry) == 0);
}

// The runs that SortFewItems sorts by insertion before it merges them.
constexpr std::size_t kFewRun = 16;

// Sorts `count` items in key order, keeping the order of equal keys
// (stable), for a few items: runs of kFewRun by insertion, then merges of
// runs from one array into the other, `items` and `scratch` (room for
// `count` items); returns the one that holds the sorted items. `tie` is
// false when no two of the items have equal keys, true when two may have
// (two first words were found equal).
SortItem* SortFewItems(SortItem* items, SortItem* scratch, std::size_t count,
                       bool& tie) noexcept;

// Sorts `count` items in key order, of equal keys the one of the lower
// place first, in place, with no room beside: places[i] is item i's place
// among the pairs (its index as they came), which orders equal keys; the
// places are spent afterwards (a run of one word sorts them in its items'
// words instead of moving them). The words' bytes from the most
// significant one in which some differ, each into its buckets by swaps; a
// bucket of few items by comparisons, and a run of equal words by the rest
// of its keys.
void SortItemsInPlace(SortItem* items, std::uint32_t* places,
                      std::size_t count) noexcept;

// Takes out of sorted items every item followed by one with an equal key,
// handing its entry to `drop`, and closes up the rest. Returns how many are
// left.
template <typename Drop>
std::size_t KeepLastOfEqualItems(SortItem* items, std::size_t count,
                                 Drop&& drop) noexcept {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (i + 1 < count && ItemsEqual(items[i], items[i + 1])) {
      drop(items[i].entry);
      continue;
    }
    items[kept++] = items[i];
  }
  return kept;
}

}  // namespace kelocommon

#endif  // KELOCOMMON_RECORD_CHAIN_SORT_H_
