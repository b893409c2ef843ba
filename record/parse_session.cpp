#include "record/parse_session.h"

#include <cassert>
#include <stdexcept>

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
  chain_ = chain;
  Entry* last = chain;
  while (last->left != nullptr) last = last->left;
  tail_ = &last->left;
  count_ = count;
}

ParseSession::~ParseSession() {
  EntryStore& session = taken_.store;
  Entry* chain = chain_;
  std::size_t count = count_;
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
