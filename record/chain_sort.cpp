#include "record/chain_sort.h"

namespace kelocommon {
namespace {

// Merges two chains, neither empty, in key order; of equal keys, those of
// `a` come first.
Entry* MergeChains(Entry* a, Entry* b) noexcept {
  Entry* first = nullptr;
  Entry** tail = &first;
  for (;;) {
    const bool take_b = CompareKeys(b, a) < 0;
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

}  // namespace

bool InStrictOrder(const Entry* e) noexcept {
  if (e == nullptr) return true;
  for (; e->left != nullptr; e = e->left) {
    if (CompareKeys(e, e->left) >= 0) return false;
  }
  return true;
}

// Runs of 2^i entries are merged as the digits of a binary counter carry.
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

}  // namespace kelocommon
