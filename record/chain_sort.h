// Internal: chains of entries, as parse makes them, put in key order.
//
// A chain is a run of entries linked through their left links, the last
// one's left link null; their other links mean nothing while they are
// chained. Parse chains its pairs in the order they come; SortChain and
// KeepLastOfEqualKeys make that a chain in strict key order, in which the
// pair that came last is the one kept of each key.

#ifndef KELOCOMMON_RECORD_CHAIN_SORT_H_
#define KELOCOMMON_RECORD_CHAIN_SORT_H_

#include <cstddef>

#include "record/entry.h"
#include "record/key_order.h"

namespace kelocommon {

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
    if (e->left != nullptr && CompareKeys(e, e->left) == 0) {
      *link = e->left;
      drop(e);
      continue;
    }
    ++count;
    link = &e->left;
  }
  return count;
}

}  // namespace kelocommon

#endif  // KELOCOMMON_RECORD_CHAIN_SORT_H_
