#include "record/parse_session.h"

#include <cassert>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include "record/bytes.h"
#include "record/chain_sort.h"
#include "record/test_seams.h"

namespace kelocommon {

ParseSession::Taken::Taken(LockedEntries& record, const char*& text,
                           std::size_t size, std::string& copy) {
  EntryStore& entries = record.entries;
  record.lock.Enter();
  if (entries.in_visit()) {
    record.lock.Leave();
    throw std::logic_error("kelocommon: a record parsed in its own visit");
  }
  // A small record whose entries all lie in its arena is emptied under this
  // hold, which the session then keeps: letting its entries go is a few
  // steps, and a parse of a typical message takes the lock once.
  if (entries.CheapToEmpty() && (size == 0 || !entries.Holds(text))) {
    in_place = true;
    entries.ClearKeepingArena();
    entries.arena().Recycle();
    entries.arena().KeepRoomFor(MaxRoomOfPairs(size));
    return;
  }
  entries.swap(store);
  record.lock.Leave();
  if (size != 0 && store.Holds(text)) {
    // A 32-bit record can hold a longer text than a string can: exhausted
    // memory, not a std::length_error.
    if (size > seams::MaxTextSize(copy)) throw std::bad_alloc();
    copy.assign(text, size);
    text = copy.data();
  }
  // The index's arrays too are kept, for the pairs' sort and index, as far
  // as a parse of this text's pairs could reuse them.
  index_room = store.TakeIndexRoom();
  index_room.KeepAtMostFor(MaxPairsOf(size));
  store.ClearKeepingArena();
  store.arena().Recycle();
  // A parse that waits for the lock holds no more blocks than its own pairs
  // can fill, however much the emptied record held.
  store.arena().KeepRoomFor(MaxRoomOfPairs(size));
  seams::AfterEmptying();
}

// The analysis does not look into constructors and destructors: the holds
// here are what the declarations promise.
ParseSession::ParseSession(LockedEntries& record, const char*& text,
                           std::size_t size, std::string& copy)
    : entries_(record.entries),
      taken_(record, text, size, copy),
      arena_(session_store().arena()),
      hold_(record.lock, taken_.in_place) {
  const bool run = MaxPairsOf(size) >= kArrayFrom && PrepareRun(text, size);
  if (taken_.in_place || entries_.empty()) return;
  // Another thread stored entries between the two holds. Taken over, they
  // come before the text's pairs, which replace them on equal keys.
  std::size_t count = 0;
  Entry* chain = entries_.TakeAsChain(count);
  assert(chain != nullptr);
  if (run) {
    run_taken_ = chain;
  } else {
    AdoptTaken(chain);
  }
}

void ParseSession::AdoptTaken(Entry* chain) noexcept {
  while (chain != nullptr) {
    Entry* e = chain;
    chain = ChainNext(e);
    counts_.Add(e->key(), e->key_size, e->value_size);
    ++own_;
    if (stacked_ != kStackItems) {
      items_[stacked_++] = MakeSortItem(e);
    } else {
      chain_.Append(e);
    }
  }
}

void ParseSession::Drop(Entry* dropped) noexcept {
  counts_.Remove(dropped->key(), dropped->key_size, dropped->value_size);
  if (!dropped->in_arena()) --own_;
  session_store().Discard(dropped);
}

bool ParseSession::PrepareRun(const char* text, std::size_t size) noexcept {
  const std::size_t pairs = PairsBoundOf(text, size);
  if (pairs < kArrayFrom) return false;
  IndexRoom& room = taken_.index_room;
  if (!FitArray(room.items, room.items_capacity, pairs) ||
      !FitArray(room.data, room.data_capacity, EntryIndex::DataWords(pairs))) {
    return false;
  }
  long_text_ = true;
  return true;
}

template <bool kJoined>
void ParseSession::StoreRun(const char* key, std::size_t key_size,
                            const char* value, std::size_t value_size) {
  assert(!kJoined || value == key + key_size + 1);
  // The count of ";" bounds the pairs; grown all the same if it did not.
  if (run_count_ == taken_.index_room.items_capacity) GrowRunItems();
  void* room =
      arena().Allocate(EntrySize(key_size, value_size, Entry::Shape::kRun));
  Entry* entry =
      kJoined ? Entry::MakeJoined<Entry::Shape::kRun>(room, Entry::Home::kArena,
                                                      key, key_size, value_size)
              : Entry::Make<Entry::Shape::kRun>(room, Entry::Home::kArena, key,
                                                key_size, value, value_size);
  taken_.index_room.items[run_count_++] = MakeSortItem(entry);
  run_counts_.Add(key, key_size, value_size);
}
template void ParseSession::StoreRun<false>(const char*, std::size_t,
                                            const char*, std::size_t);
template void ParseSession::StoreRun<true>(const char*, std::size_t,
                                           const char*, std::size_t);

void ParseSession::GrowRunItems() {
  IndexRoom& room = taken_.index_room;
  const std::size_t more = room.items_capacity + room.items_capacity / 2 + 16;
  const std::size_t words = EntryIndex::DataWords(more);
  if (!ResizeArray(room.items, room.items_capacity, run_count_, more) ||
      (room.data_capacity < words &&
       !ResizeArray(room.data, room.data_capacity, 0, words))) {
    throw std::bad_alloc();
  }
}

void ParseSession::MoveArena() noexcept {
  if (!taken_.in_place) {
    // The record's arena is empty: its old one went with the emptying, and
    // the one of any entries taken over was freed; set never adds a block.
    assert(entries_.arena().memory_usage() == 0);
    entries_.arena().swap(taken_.store.arena());
  }
  entries_.arena().ReleaseUnused();
}

void ParseSession::LinkRun() noexcept {
  IndexRoom& room = taken_.index_room;
  SortItem* items = room.items.get();
  std::size_t count = run_count_;
  bool in_order = true;
  for (std::size_t i = 1; i < count && in_order; ++i) {
    in_order = ItemBefore(items[i - 1], items[i]);
  }
  if (!in_order) {
    // In place: the index keeps no room beside its arrays for the next
    // sort. The places go where the levels will be.
    auto* places = reinterpret_cast<std::uint32_t*>(room.data.get());
    for (std::size_t i = 0; i < count; ++i) {
      places[i] = static_cast<std::uint32_t>(i);
    }
    SortItemsInPlace(items, places, count);
    EntryStore& session = session_store();
    TextCounts& counts = run_counts_;
    count =
        KeepLastOfEqualItems(items, count, [&session, &counts](Entry* dropped) {
          counts.Remove(dropped->key(), dropped->key_size, dropped->value_size);
          session.DiscardRun(dropped);
        });
  }
  MoveArena();
  if (count != 0) {
    // Arrays sized for far more pairs than the text held (";" inside quotes
    // or ending no pair) are cut down to the pairs it held; they stay as
    // they are when memory runs out.
    const std::size_t read = run_count_;
    if (!EntryIndex::Fits(room.items_capacity, read)) {
      ResizeArray(room.items, room.items_capacity, count, read);
    }
    const std::size_t words = EntryIndex::DataWords(read);
    if (!EntryIndex::Fits(room.data_capacity, words)) {
      ResizeArray(room.data, room.data_capacity, 0, words);
    }
    entries_.LinkIndex(room, count, run_counts_);
  }
  entries_.AddUnlessIndexed(run_taken_);
  entries_.Check();
}

void ParseSession::LinkOnStack() noexcept {
  SortItem scratch[kStackItems];
  std::size_t count = stacked_;
  bool tie = false;
  SortItem* sorted = SortFewItems(items_, scratch, count, tie);
  if (tie) {
    count = KeepLastOfEqualItems(sorted, count,
                                 [this](Entry* dropped) { Drop(dropped); });
  }
  MoveArena();
  entries_.LinkSorted(sorted, count, counts_, own_);
  entries_.Check();
}

void ParseSession::LinkChain() noexcept {
  // The items' entries go first, in the order they came.
  Entry* chain = chain_.head();
  for (std::size_t i = stacked_; i-- != 0;) {
    ChainLink(items_[i].entry) = chain;
    chain = items_[i].entry;
  }
  std::size_t count = stacked_ + chain_.count();
  if (!InStrictOrder(chain)) {
    chain = SortChain(chain);
    count =
        KeepLastOfEqualKeys(chain, [this](Entry* dropped) { Drop(dropped); });
  }
  MoveArena();
  entries_.LinkSorted(chain, count, counts_, own_);
  entries_.Check();
}

ParseSession::~ParseSession() {
  if (long_text_) {
    LinkRun();
  } else if (chain_.count() == 0) {
    LinkOnStack();
  } else {
    LinkChain();
  }
}

}  // namespace kelocommon
