// Internal: one call of Record::parse, from the emptying of the record to
// the linking of the pairs it read, whichever way the call ends.
//
//   1. Under one hold of the record's lock its entries are taken out, and
//      the record is left empty. Outside the lock (this call alone owns
//      them then) they are freed, and their arena's blocks are kept for the
//      new pairs.
//   2. The lock is taken again and held until the session ends. Entries that
//      other threads stored meanwhile (sets, or another parse) are taken
//      over first, as if they came before the text's pairs, each as an
//      entry of its own: those that the text replaces are freed at once.
//   3. Each pair read goes into the session's arena and onto a chain.
//   4. At the end, on success or when an exception leaves the parse alike,
//      the chain is sorted, the last of equal keys kept, and linked into the
//      record at once as a balanced tree; the blocks not reached are freed.
//
// So a parse leaves no more room in the record than its own pairs take,
// however parses overlap or fail.

#ifndef KELOCOMMON_RECORD_PARSE_SESSION_H_
#define KELOCOMMON_RECORD_PARSE_SESSION_H_

#include <cstddef>

#include "record/entry.h"
#include "record/entry_store.h"
#include "record/record_store.h"
#include "sync/section.h"
#include "sync/thread_annotations.h"

namespace kelocommon {

// Holds the record's lock from the end of its construction (step 2) to the
// end of its destruction (step 4).
class KELO_SCOPED_CAPABILITY ParseSession {
 public:
  // Steps 1 and 2. Throws std::bad_alloc when taking over entries fails;
  // the record then keeps them and the lock is released.
  explicit ParseSession(LockedEntries& record) KELO_ACQUIRE(record.lock);
  // Step 4.
  ~ParseSession() KELO_RELEASE();
  ParseSession(const ParseSession&) = delete;
  ParseSession& operator=(const ParseSession&) = delete;

  // Step 3, for a pair of a text of at most 2^31 - 1 bytes. Throws
  // std::bad_alloc; the pairs stored before stay.
  void Store(const char* key, std::size_t key_size, const char* value,
             std::size_t value_size) {
    void* room = arena().Allocate(EntrySize(key_size, value_size));
    Entry* entry = Entry::Make(room, Entry::Home::kArena, key, key_size, value,
                               value_size);
    *tail_ = entry;  // its left link is null
    tail_ = &entry->left;
    ++count_;
  }

 private:
  // The record's entries as they were: emptied out of it under one hold,
  // freed outside it, their arena's blocks kept for recycling.
  struct Taken {
    explicit Taken(LockedEntries& record) noexcept;
    EntryStore store;
  };

  EntryArena& arena() noexcept { return taken_.store.arena(); }

  EntryStore& entries_;
  Taken taken_;
  SectionHold hold_;
  Entry* chain_ = nullptr;
  Entry** tail_ = &chain_;
  std::size_t count_ = 0;
};

}  // namespace kelocommon

#endif  // KELOCOMMON_RECORD_PARSE_SESSION_H_
