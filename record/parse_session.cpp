#include "record/parse_session.h"

#include <cassert>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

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
      hold_(record.lock) {
  if (taken_.in_place) {
    // Emptied in place under the hold taken then, which hold_ entered
    // again: one entry is left, hold_'s.
    record.lock.Leave();
    return;
  }
  if (entries_.empty()) return;
  // Another thread stored entries between the two holds. Taken over, they
  // come before the text's pairs, which replace them on equal keys.
  std::size_t count = 0;
  Entry* chain = entries_.TakeAsChain(count);
  assert(chain != nullptr);
  chain_.Adopt(chain, count);
}

ParseSession::Collected ParseSession::CollectItems(
    SortItem* items, bool with_places) const noexcept {
  // The chain runs through the arena in the order the pairs came: one pass
  // in memory order collects the items and the counts.
  Collected c;
  std::size_t i = 0;
  for (Entry* e = chain_.head(); e != nullptr; e = ChainNext(e), ++i) {
    if (with_places) SetChainPlace(e, i);
    items[i] = MakeSortItem(e);
    c.counts.Add(e->key(), e->key_size, e->value_size);
    if (!e->in_arena()) ++c.own;
    if (i != 0 && c.in_order) c.in_order = ItemBefore(items[i - 1], items[i]);
  }
  assert(i == chain_.count());
  return c;
}

std::size_t ParseSession::KeepLastOfEqual(SortItem* items, std::size_t count,
                                          Collected& c) noexcept {
  EntryStore& session = session_store();
  return KeepLastOfEqualItems(items, count, [&session, &c](Entry* dropped) {
    c.counts.Remove(dropped->key(), dropped->key_size, dropped->value_size);
    if (!dropped->in_arena()) --c.own;
    session.Discard(dropped);
  });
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

bool ParseSession::LinkAsArray() noexcept {
  IndexRoom& room = taken_.index_room;
  std::size_t count = chain_.count();
  if (!FitArray(room.items, room.items_capacity, count)) return false;
  Collected c = CollectItems(room.items.get(), true);
  if (!c.in_order) {
    // In place: the index keeps no room beside its items for the next sort.
    SortItemsInPlace(room.items.get(), count);
    count = KeepLastOfEqual(room.items.get(), count, c);
  }
  MoveArena();
  entries_.LinkSorted(room, count, c.counts, c.own);
  entries_.Check();
  return true;
}

void ParseSession::LinkOnStack() noexcept {
  SortItem items[kStackItems];
  SortItem scratch[kStackItems];
  std::size_t count = chain_.count();
  assert(count <= kStackItems);
  Collected c = CollectItems(items, false);
  if (!c.in_order) {
    SortFewItems(items, scratch, count);
    count = KeepLastOfEqual(items, count, c);
  }
  MoveArena();
  entries_.LinkSorted(items, count, c.counts, c.own);
  entries_.Check();
}

ParseSession::~ParseSession() {
  const std::size_t pairs = chain_.count();
  if (pairs <= kStackItems) {
    LinkOnStack();
    return;
  }
  if (pairs >= kArrayFrom && LinkAsArray()) return;
  EntryStore& session = session_store();
  Entry* chain = chain_.head();
  std::size_t count = pairs;
  if (!InStrictOrder(chain)) {
    chain = SortChain(chain);
    count = KeepLastOfEqualKeys(
        chain, [&session](Entry* dropped) { session.Discard(dropped); });
  }
  MoveArena();
  entries_.LinkSorted(chain, count);
  entries_.Check();
}

}  // namespace kelocommon
