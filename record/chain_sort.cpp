#include "record/chain_sort.h"

#include <algorithm>
#include <cstdint>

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
    Entry* rest = ChainNext(least);
    *tail = least;
    tail = &ChainLink(least);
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

bool RestBefore(const SortItem& a, const SortItem& b) noexcept {
  return CompareKeys(a.entry, b.entry) < 0;
}

// Sorts `count` items stably by `before`, with `scratch` (room for `count`
// items) for the merges: std::stable_sort would allocate its buffer.
template <typename Before>
void StableSort(SortItem* items, SortItem* scratch, std::size_t count,
                Before before) noexcept {
  constexpr std::size_t kInsertionUpTo = 16;
  if (count <= kInsertionUpTo) {
    for (std::size_t i = 1; i < count; ++i) {
      const SortItem item = items[i];
      std::size_t j = i;
      for (; j > 0 && before(item, items[j - 1]); --j) {
        items[j] = items[j - 1];
      }
      items[j] = item;
    }
    return;
  }
  const std::size_t half = count / 2;
  StableSort(items, scratch, half, before);
  StableSort(items + half, scratch + half, count - half, before);
  if (!before(items[half], items[half - 1])) return;
  // The first half moves out; the merge then never writes past what it
  // has read of the second.
  std::copy(items, items + half, scratch);
  std::size_t a = 0;
  std::size_t b = half;
  std::size_t out = 0;
  while (a < half && b < count) {
    items[out++] = before(items[b], scratch[a]) ? items[b++] : scratch[a++];
  }
  while (a < half) items[out++] = scratch[a++];
}

}  // namespace

bool InStrictOrder(const Entry* e) noexcept {
  if (e == nullptr) return true;
  for (; ChainNext(e) != nullptr; e = ChainNext(e)) {
    if (CompareKeys(e, ChainNext(e)) >= 0) return false;
  }
  return true;
}

// Runs of 2^i entries are merged as the digits of a binary counter carry.
Entry* SortChain(Entry* chain) noexcept {
  Entry* runs[8 * sizeof(std::size_t)];  // runs[i]: 2^i entries, or null
  std::size_t used = 0;                  // runs[0 .. used) are set
  while (chain != nullptr) {
    Entry* run = chain;
    chain = ChainNext(chain);
    ChainLink(run) = nullptr;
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

SortItem* SortItems(SortItem* items, SortItem* spare,
                    std::size_t count) noexcept {
  if (count == 0) return items;
  constexpr int kBytes = 8;
  // One pass counts the bytes of every position at once.
  std::size_t counts[kBytes][256] = {};
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t w = items[i].word;
    for (int b = 0; b < kBytes; ++b) ++counts[b][(w >> (8 * b)) & 0xff];
  }
  SortItem* from = items;
  SortItem* to = spare;
  for (int b = 0; b < kBytes; ++b) {
    std::size_t* bucket = counts[b];
    const std::uint64_t any = (from[0].word >> (8 * b)) & 0xff;
    if (bucket[any] == count) continue;  // all items share this byte
    std::size_t start = 0;
    for (int v = 0; v < 256; ++v) {
      const std::size_t n = bucket[v];
      bucket[v] = start;
      start += n;
    }
    for (std::size_t i = 0; i < count; ++i) {
      const SortItem item = from[i];
      to[bucket[(item.word >> (8 * b)) & 0xff]++] = item;
    }
    std::swap(from, to);
  }
  // Runs of equal words: keys of at least 8 bytes that differ further on
  // (shorter keys of one word are all the same key).
  for (std::size_t i = 0; i < count;) {
    std::size_t end = i + 1;
    while (end < count && from[end].word == from[i].word) ++end;
    // The other array is free by now: the scratch for the merges.
    if (end - i > 1)
      StableSort(from + i, to + i, end - i,
                 [](const SortItem& a, const SortItem& b) {
                   return RestBefore(a, b);
                 });
    i = end;
  }
  return from;
}

void SortFewItems(SortItem* items, SortItem* scratch,
                  std::size_t count) noexcept {
  StableSort(items, scratch, count, [](const SortItem& a, const SortItem& b) {
    return ItemBefore(a, b);
  });
}

}  // namespace kelocommon
