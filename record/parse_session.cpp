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
  {
    SectionHold hold(record.lock);
    if (record.entries.in_visit()) {
      throw std::logic_error("kelocommon: a record parsed in its own visit");
    }
    record.entries.swap(store);
  }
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
  if (entries_.empty()) return;
  // Another thread stored entries between the two holds. Taken over, they
  // come before the text's pairs, which replace them on equal keys.
  std::size_t count = 0;
  Entry* chain = entries_.TakeAsChain(count);
  assert(chain != nullptr);
  chain_.Adopt(chain, count);
}

bool ParseSession::LinkAsArray() noexcept {
  EntryStore& session = taken_.store;
  IndexRoom& room = taken_.index_room;
  std::size_t count = chain_.count();
  if (!FitArray(room.items, room.items_capacity, count)) return false;
  SortItem* items = room.items.get();
  // The chain runs through the arena in the order the pairs came: one pass
  // in memory order collects the items and the counts.
  TextCounts counts;
  std::size_t own = 0;
  bool in_order = true;
  std::size_t i = 0;
  for (Entry* e = chain_.head(); e != nullptr; e = ChainNext(e), ++i) {
    items[i] = MakeSortItem(e);
    counts.Add(e->key(), e->key_size, e->value_size);
    if (!e->in_arena()) ++own;
    if (i != 0 && in_order) in_order = ItemBefore(items[i - 1], items[i]);
  }
  assert(i == count);
  // The sort's room stays with the index for the next parse; one that is
  // far larger than this parse's pairs need goes.
  if (!EntryIndex::Fits(room.spare_capacity, count)) {
    room.spare.reset();
    room.spare_capacity = 0;
  }
  if (!in_order) {
    if (!FitArray(room.spare, room.spare_capacity, count)) return false;
    if (SortItems(items, room.spare.get(), count) == room.spare.get()) {
      std::swap(room.items, room.spare);
      std::swap(room.items_capacity, room.spare_capacity);
      items = room.items.get();
    }
    count = KeepLastOfEqualItems(
        items, count, [&session, &counts, &own](Entry* dropped) {
          counts.Remove(dropped->key(), dropped->key_size, dropped->value_size);
          if (!dropped->in_arena()) --own;
          session.Discard(dropped);
        });
  }
  assert(entries_.arena().memory_usage() == 0);
  entries_.arena().swap(session.arena());
  entries_.arena().ReleaseUnused();
  entries_.LinkSorted(room, count, counts, own);
  entries_.Check();
  return true;
}

ParseSession::~ParseSession() {
  if (chain_.count() >= kArrayFrom && LinkAsArray()) return;
  EntryStore& session = taken_.store;
  Entry* chain = chain_.head();
  std::size_t count = chain_.count();
  if (!InStrictOrder(chain)) {
    chain = SortChain(chain);
    count = KeepLastOfEqualKeys(
        chain, [&session](Entry* dropped) { session.Discard(dropped); });
  }
  // The record's arena is empty: its old one went with the emptying, and
  // the one of any entries taken over was freed; set never adds a block.
  assert(entries_.arena().memory_usage() == 0);
  entries_.arena().swap(session.arena());
  entries_.arena().ReleaseUnused();
  entries_.LinkSorted(chain, count);
  entries_.Check();
}

}  // namespace kelocommon
