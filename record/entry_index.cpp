/*
 * Finds entries by key in a sorted array of items, each a key's first word beside its entry
 * pointer. Above the items lie levels of sampled words, one for each kFanout words below, and a
 * search goes down them to one block of items before it compares whole keys. Build takes over
 * arrays that are already filled and sorted, and TakeRoom gives them back for another use. Taking
 * an entry out only flags its item, so positions and levels hold until then.
 */
#include "record/entry_index.h"

#include <cassert>
#include <new>
#include <utility>

namespace kelocommon {
namespace {

// How many of words[from, min(from + kFanout, size)) are below `word`.
std::size_t CountInBlock(const std::uint64_t* words, std::size_t from,
                         std::size_t size, std::uint64_t word) noexcept {
  std::size_t end = from + EntryIndex::kFanout;
  if (end > size) end = size;
  std::size_t below = 0;
  // Counts through the whole block with no early exit. As the words are sorted, the count is also
  // the offset of the first word not below.
  for (std::size_t i = from; i < end; ++i) below += words[i] < word;
  return below;
}

}  // namespace

void IndexRoom::KeepAtMostFor(std::size_t pairs) noexcept {
  // An eighth of slack avoids freeing for small changes: for 800 pairs, up to 900 items are kept.
  // A larger array is dropped whole, not shrunk, and the two arrays are judged separately.
  const std::size_t most = pairs + pairs / 8;
  if (items_capacity > most) {
    items.reset();
    items_capacity = 0;
  }
  const std::size_t words = EntryIndex::DataWords(pairs);
  if (data_capacity > words + words / 8) {
    data.reset();
    data_capacity = 0;
  }
}

std::size_t EntryIndex::DataWords(std::size_t count) noexcept {
  // Two words for the counts, then each level's offset, size and words. Were kFanout 4, 100 items
  // would give levels of 25, 7 and 2 words, 42 in all; the floor of count / 2 + 1 makes that 51.
  std::size_t words = 2;
  for (std::size_t below = count; below > kFanout;) {
    below = (below + kFanout - 1) / kFanout;
    words += 2 + below;
  }
  const std::size_t place_words = count / 2 + 1;
  return words > place_words ? words : place_words;
}

// REQUIRES: the first `count` items are sorted by word, then key. It allocates nothing, so it
// cannot fail; on return the caller's room is empty.
void EntryIndex::Build(IndexRoom& room, std::size_t count) noexcept {
  assert(!active() && count > 0);
  assert(room.items_capacity >= count &&
         room.data_capacity >= DataWords(count));
  std::size_t sizes[kMaxLevels];
  std::size_t total = 0;
  int level_count = 0;
  // The sizes come first because the level words start after the header, whose length depends on
  // the number of levels. Level 0 is the lowest, and the top one has at most kFanout words.
  for (std::size_t below = count; below > kFanout; ++level_count) {
    below = (below + kFanout - 1) / kFanout;
    sizes[level_count] = below;
    total += below;
  }
  const std::size_t header = 2 + 2 * static_cast<std::size_t>(level_count);
  assert(header + total <= room.data_capacity);
  (void)total;
  std::uint64_t* data = room.data.get();
  const SortItem* sorted = room.items.get();
  data[0] = count;
  data[1] = static_cast<std::uint64_t>(level_count);
  std::size_t offset = header;
  const std::uint64_t* below = nullptr;  // the level below, if a level
  for (std::size_t k = 0; k < static_cast<std::size_t>(level_count); ++k) {
    data[2 + 2 * k] = offset;
    data[3 + 2 * k] = sizes[k];
    std::uint64_t* level_words = data + offset;
    for (std::size_t j = 0; j < sizes[k]; ++j) {
      // The first word of each block below, so every level is sorted as the items are.
      level_words[j] = k == 0 ? sorted[j * kFanout].word : below[j * kFanout];
    }
    below = level_words;
    offset += sizes[k];
  }
  // The counts and offsets lie inside the data array, and offsets are relative to its start, so
  // moving the arrays moves the whole index.
  room_ = std::exchange(room, IndexRoom());
  dead_ = 0;
}

IndexRoom EntryIndex::TakeRoom() noexcept {
  dead_ = 0;
  // The items go back as they are, with the flags of dead ones still in their pointers.
  return std::exchange(room_, IndexRoom());
}

std::size_t EntryIndex::memory_usage() const noexcept {
  return room_.items_capacity * sizeof(SortItem) +
         room_.data_capacity * sizeof(std::uint64_t);
}

// From the top level down: the count of words below `word` at one level
// names the block of the level below that holds its boundary.
std::size_t EntryIndex::CountBelow(std::uint64_t word) const noexcept {
  const std::size_t count = size();
  const int level_count = this->levels();
  std::size_t below = 0;
  if (level_count != 0) {
    const int top = level_count - 1;
    // Were kFanout 4, words 10, 20 to 90 would have the level 10, 50, 90. For 60, two of those are
    // below, so the scan starts at item 4, passes 50 and returns 5.
    below = CountInBlock(level(top), 0, level_size(top), word);
    for (int k = top - 1; k >= 0; --k) {
      // Not even the smallest word is below, so the answer is 0; going on would wrap below - 1.
      if (below == 0) return 0;
      const std::size_t from = (below - 1) * kFanout;
      below = from + CountInBlock(level(k), from, level_size(k), word);
    }
    if (below == 0) return 0;
    below = (below - 1) * kFanout;
  }
  std::size_t end = below + kFanout;
  if (end > count) end = count;
  // Stops at the first word not below, so among items with equal words the result is the first.
  for (std::size_t i = below; i < end && room_.items[i].word < word; ++i)
    ++below;
  return below;
}

// Finds dead items as well as live ones; the caller has to tell them apart.
std::size_t EntryIndex::Position(const KeyProbe& probe) const noexcept {
  const std::size_t count = size();
  if (count == 0) return kNone;
  std::size_t lo = CountBelow(probe.word);
  if (lo == count || room_.items[lo].word != probe.word) return kNone;
  // A key shorter than 8 bytes is its first word.
  if (probe.size < 8) return lo;
  int c = CompareKeys(probe, Held(room_.items[lo]));
  if (c <= 0) return c == 0 ? lo : kNone;
  // Keys that share the word: bounded by doubling steps, then halved. Items
  // past the run of the word are all above the probe.
  std::size_t hi = lo;
  // Item lo is below the probe throughout. From 10, the items tried are 11, 13, 17 and 25, so a
  // short run of equal words costs few key comparisons.
  for (std::size_t step = 1;; step *= 2) {
    hi = lo + step;
    if (hi >= count) {
      hi = count;
      break;
    }
    if (room_.items[hi].word != probe.word) break;
    c = CompareKeys(probe, Held(room_.items[hi]));
    if (c == 0) return hi;
    if (c < 0) break;
    lo = hi;
  }
  // Here item lo is below the probe and hi is above it or the end, so once they are neighbours the
  // key is absent.
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    c = room_.items[mid].word != probe.word
            ? -1
            : CompareKeys(probe, Held(room_.items[mid]));
    if (c == 0) return mid;
    if (c < 0) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return kNone;
}

Entry* EntryIndex::TakeOut(const KeyProbe& probe) noexcept {
  const std::size_t at = Position(probe);
  if (at == kNone) return nullptr;
  SortItem& item = room_.items[at];
  Entry* entry = Live(item);
  // Already taken out: a second call for the same key gets null and dead_ is not counted twice.
  if (entry == nullptr) return nullptr;
  // Through an integer: the flag is a bit of the pointer.
  item.entry = reinterpret_cast<Entry*>(  // NOLINT(performance-no-int-to-ptr)
      reinterpret_cast<std::uintptr_t>(entry) | kDead);
  // The item stays in the order, and later searches may still compare with its key, so the entry's
  // bytes must remain readable while the index is in use.
  ++dead_;
  return entry;
}

void EntryIndex::swap(EntryIndex& other) noexcept {
  std::swap(room_, other.room_);
  std::swap(dead_, other.dead_);
}

void EntryIndex::Check(const EntryTree& tree) const noexcept {
#ifndef NDEBUG
  const std::size_t count = size();
  const int level_count = this->levels();
  std::size_t dead_items = 0;
  // The items with their entries' pointers, dead or alive.
  const auto held = [this](std::size_t i) {
    return SortItem{room_.items[i].word,
                    const_cast<Entry*>(Held(room_.items[i]))};
  };
  for (std::size_t i = 0; i < count; ++i) {
    const Entry* e = Held(room_.items[i]);
    CheckEntry(e);
    assert(room_.items[i].word == MakeSortItem(held(i).entry).word);
    assert(i == 0 || ItemBefore(held(i - 1), held(i)));
    if (Live(room_.items[i]) == nullptr) {
      ++dead_items;
    } else {
      // A live key is in the index or in the tree, not both. A dead one is not looked up, as its
      // key may have been set again in the tree.
      assert(tree.Find(e->key(), e->key_size) == nullptr);
    }
  }
  assert(dead_items == dead_);
  assert(active() == (room_.data != nullptr));
  assert(count <= room_.items_capacity);
  assert(!active() || DataWords(count) <= room_.data_capacity);
  // Recomputes each level from the one below, with the same rounding up as Build: 9 words at a
  // fanout of 4 need 3.
  for (int k = 0; k < level_count; ++k) {
    const std::size_t below = k == 0 ? count : level_size(k - 1);
    assert(level_size(k) == (below + kFanout - 1) / kFanout);
    for (std::size_t j = 0; j < level_size(k); ++j) {
      assert(level(k)[j] == (k == 0 ? room_.items[j * kFanout].word
                                    : level(k - 1)[j * kFanout]));
    }
  }
  assert(level_count == 0 || level_size(level_count - 1) <= kFanout);
#else
  (void)tree;
#endif
}

}  // namespace kelocommon
