#include "record/parse_session.h"

#include <cassert>

#include "record/chain_sort.h"

namespace kelocommon {

ParseSession::Taken::Taken(LockedEntries& record) noexcept {
  {
    SectionHold hold(record.lock);
    record.entries.swap(store);
  }
  store.ClearKeepingArena();
  store.arena().Recycle();
}

// The analysis does not look into constructors and destructors: the holds
// here are what the declarations promise.
ParseSession::ParseSession(LockedEntries& record)
    : entries_(record.entries), taken_(record), hold_(record.lock) {
  if (entries_.empty()) return;
  // Another thread stored entries between the two holds. Taken over, they
  // come before the text's pairs, which replace them on equal keys.
  std::size_t count = 0;
  Entry* chain = entries_.TakeAsChain(count);
  if (chain == nullptr) return;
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
