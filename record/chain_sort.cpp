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

// The sorts below tell whether any of their comparisons found two words
// equal. Each pair of items that ends up side by side was compared on the
// way (an insertion stops at the item it then follows, and moved past the
// one it then precedes; a merge compares each item it takes with the head
// of the other run, and runs already in order were compared at their ends),
// so without such a tie no two neighbours have equal words, and so no two
// items have equal keys.

// ItemBefore, which also sets `tie` when the words are equal.
inline bool BeforeNotingTie(const SortItem& a, const SortItem& b,
                            bool& tie) noexcept {
  if (a.word < b.word) return true;
  if (a.word != b.word) return false;
  tie = true;
  return CompareKeys(a.entry, b.entry) < 0;
}

// For items of equal words: whether a's key comes before b's. Out of the
// loops that call it, which keys of equal words seldom reach.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
bool KeyBeforeNotingTie(const SortItem& a, const SortItem& b,
                        bool& tie) noexcept {
  tie = true;
  return CompareKeys(a.entry, b.entry) < 0;
}

// Sorts a few items stably by key. An item that goes before the first is
// put there at once; any other stops at an item it follows, so the step
// needs no test for the start.
bool InsertionSort(SortItem* items, std::size_t count) noexcept {
  bool tie = false;
  for (std::size_t i = 1; i < count; ++i) {
    const SortItem item = items[i];
    std::size_t j = i;
    if (BeforeNotingTie(item, items[0], tie)) {
      for (; j > 0; --j) items[j] = items[j - 1];
    } else {
      while (BeforeNotingTie(item, items[j - 1], tie)) {
        items[j] = items[j - 1];
        --j;
      }
    }
    items[j] = item;
  }
  return tie;
}

// Copies the items of [from, end) to `to`, in order.
void CopyItems(const SortItem* from, const SortItem* end,
               SortItem* to) noexcept {
  while (from != end) *to++ = *from++;
}

// Merges the sorted runs [a, a_end) and [b, b_end), neither empty, into
// `out`, stably: of equal keys, a's first. kAEndsFirst tells which run is
// used up first (the one whose last item comes first), so that a step tests
// for the end of that run only. Each run's next word is kept at hand.
template <bool kAEndsFirst>
void MergeUntilOneEnds(const SortItem* a, const SortItem* a_end,
                       const SortItem* b, const SortItem* b_end, SortItem* out,
                       bool& tie) noexcept {
  std::uint64_t wa = a->word;
  std::uint64_t wb = b->word;
  for (;;) {
    if (wb < wa || (wb == wa && KeyBeforeNotingTie(*b, *a, tie))) {
      *out++ = *b++;
      if (!kAEndsFirst && b == b_end) break;
      wb = b->word;
    } else {
      *out++ = *a++;
      if (kAEndsFirst && a == a_end) break;
      wa = a->word;
    }
  }
  CopyItems(a, a_end, out);
  CopyItems(b, b_end, out + (a_end - a));
}

// MergeUntilOneEnds for any two runs.
void MergeRuns(const SortItem* a, const SortItem* a_end, const SortItem* b,
               const SortItem* b_end, SortItem* out, bool& tie) noexcept {
  // Runs already in order (keys that came sorted): one comparison.
  if (!BeforeNotingTie(*b, a_end[-1], tie)) {
    CopyItems(a, a_end, out);
    CopyItems(b, b_end, out + (a_end - a));
    return;
  }
  if (BeforeNotingTie(b_end[-1], a_end[-1], tie)) {
    MergeUntilOneEnds<false>(a, a_end, b, b_end, out, tie);
  } else {
    MergeUntilOneEnds<true>(a, a_end, b, b_end, out, tie);
  }
}

}  // namespace

SortItem* SortFewItems(SortItem* items, SortItem* scratch, std::size_t count,
                       bool& tie) noexcept {
  tie = false;
  for (std::size_t at = 0; at < count; at += kFewRun) {
    const std::size_t n = count - at < kFewRun ? count - at : kFewRun;
    tie |= InsertionSort(items + at, n);
  }
  // Runs of kFewRun, then of twice as many, each pass from one array into
  // the other.
  SortItem* from = items;
  SortItem* to = scratch;
  for (std::size_t width = kFewRun; width < count; width *= 2) {
    for (std::size_t lo = 0; lo < count; lo += 2 * width) {
      const std::size_t mid = count - lo < width ? count : lo + width;
      const std::size_t hi = count - mid < width ? count : mid + width;
      if (mid == hi) {
        CopyItems(from + lo, from + hi, to + lo);
      } else {
        MergeRuns(from + lo, from + mid, from + mid, from + hi, to + lo, tie);
      }
    }
    SortItem* const sorted = to;
    to = from;
    from = sorted;
  }
  return from;
}

namespace {

// Whether a comes before b by key, then by place: items whose words hold
// their places, in a run of one word.
bool PlacedBefore(const SortItem& a, const SortItem& b) noexcept {
  const int c = CompareKeys(a.entry, b.entry);
  if (c != 0) return c < 0;
  return a.word < b.word;
}

// Sorts a few items by key, then place, by insertion: stable, the places
// moving with their items.
void InsertionSortPlaced(SortItem* items, std::uint32_t* places,
                         std::size_t count) noexcept {
  for (std::size_t i = 1; i < count; ++i) {
    const SortItem item = items[i];
    const std::uint32_t place = places[i];
    std::size_t j = i;
    for (; j > 0; --j) {
      const SortItem& prior = items[j - 1];
      if (item.word != prior.word) {
        if (item.word > prior.word) break;
      } else {
        const int c = CompareKeys(item.entry, prior.entry);
        if (c > 0 || (c == 0 && place > places[j - 1])) break;
      }
      items[j] = prior;
      places[j] = places[j - 1];
    }
    items[j] = item;
    places[j] = place;
  }
}

// SortItemsInPlace over the bytes of the words that `open` leaves.
void SortBucket(SortItem* items, std::uint32_t* places, std::size_t count,
                std::uint64_t open) noexcept {
  constexpr std::size_t kCompareUpTo = 32;
  if (count <= kCompareUpTo) {
    InsertionSortPlaced(items, places, count);
    return;
  }
  std::uint64_t any = 0;
  std::uint64_t all = ~std::uint64_t{0};
  for (std::size_t i = 0; i < count; ++i) {
    any |= items[i].word;
    all &= items[i].word;
  }
  const std::uint64_t differ = (any ^ all) & open;
  if (differ == 0) {
    // One word: keys of 8 bytes or more, ordered by their other bytes. The
    // word, the same for all, makes room for the place while they sort.
    const std::uint64_t word = items[0].word;
    for (std::size_t i = 0; i < count; ++i) items[i].word = places[i];
    std::sort(items, items + count, PlacedBefore);
    for (std::size_t i = 0; i < count; ++i) items[i].word = word;
    return;
  }
  int shift = 56;
  while ((differ >> shift) == 0) shift -= 8;
  const auto byte_of = [shift](const SortItem& item) {
    return static_cast<unsigned>(item.word >> shift) & 0xffu;
  };
  // next[b]: the first place of bucket b not yet holding one of its items;
  // end[b]: the end of bucket b. Texts hold fewer than 2^32 pairs. Only the
  // buckets from the least byte to the greatest are walked: for keys of
  // digits, ten.
  std::uint32_t next[256];
  std::uint32_t end[256] = {};
  std::fill_n(next, 256, std::uint32_t{0});
  unsigned least = 255;
  unsigned greatest = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned b = byte_of(items[i]);
    ++next[b];
    if (b < least) least = b;
    if (b > greatest) greatest = b;
  }
  std::uint32_t start = 0;
  for (unsigned b = least; b <= greatest; ++b) {
    const std::uint32_t n = next[b];
    next[b] = start;
    start += n;
    end[b] = start;
  }
  // Each item that is not in its bucket is swapped into it, taking the
  // item found there along, until one of this bucket's comes back.
  for (unsigned b = least; b <= greatest; ++b) {
    while (next[b] != end[b]) {
      SortItem item = items[next[b]];
      std::uint32_t place = places[next[b]];
      for (unsigned to = byte_of(item); to != b; to = byte_of(item)) {
        const std::uint32_t at = next[to]++;
        std::swap(item, items[at]);
        std::swap(place, places[at]);
      }
      items[next[b]] = item;
      places[next[b]++] = place;
    }
  }
  const std::uint64_t below =
      shift == 0 ? 0 : open & ((std::uint64_t{1} << shift) - 1);
  std::uint32_t from = 0;
  for (unsigned b = least; b <= greatest; ++b) {
    if (end[b] - from > 1) {
      SortBucket(items + from, places + from, end[b] - from, below);
    }
    from = end[b];
  }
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

void SortItemsInPlace(SortItem* items, std::uint32_t* places,
                      std::size_t count) noexcept {
  SortBucket(items, places, count, ~std::uint64_t{0});
}

}  // namespace kelocommon
