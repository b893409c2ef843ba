// Internal: what a Record owns, behind its one pointer.

#ifndef KELOCOMMON_RECORD_RECORD_STORE_H_
#define KELOCOMMON_RECORD_RECORD_STORE_H_

#include <string>

#include "kelocommon.h"
#include "record/entry_store.h"
#include "sync/section.h"
#include "sync/thread_annotations.h"

namespace kelocommon {

// A record's entries and the lock that guards them. Code that expects the
// lock held says so with KELO_REQUIRES(record.lock) on a LockedEntries&.
struct LockedEntries {
  LockedEntries() = default;
  // Takes `taken` over, leaving it empty: for a record that no other thread
  // can reach yet.
  explicit LockedEntries(EntryStore& taken) noexcept { entries.swap(taken); }
  LockedEntries(const LockedEntries&) = delete;
  LockedEntries& operator=(const LockedEntries&) = delete;

  EntryStore entries KELO_GUARDED_BY(lock);
  // The buffers of the key and value parse copies (split by a dropped
  // quote), kept up to kKeptTextRoom each.
  std::string parse_texts[2] KELO_GUARDED_BY(lock);
  // Declared last, so that it goes first, before any entry is freed.
  Section lock;
};

}  // namespace kelocommon

// On a cache line of its own: records made one after the other would
// otherwise share lines, and threads working on neighbours would contend for
// them through the lock and the counts that every call writes.
struct alignas(64) Record::Store : kelocommon::LockedEntries {
  using LockedEntries::LockedEntries;
};

#endif  // KELOCOMMON_RECORD_RECORD_STORE_H_
