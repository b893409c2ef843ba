// Internal: what a Record owns, behind its one pointer.

#ifndef KELOCOMMON_RECORD_RECORD_STORE_H_
#define KELOCOMMON_RECORD_RECORD_STORE_H_

#include "kelocommon.h"
#include "record/entry_store.h"
#include "sync/section.h"

// On a cache line of its own: records made one after the other would
// otherwise share lines, and threads working on neighbours would contend for
// them through the lock and the counts that every call writes.
struct alignas(64) Record::Store {
  Store() { kelocommon::InitSection(&lock); }
  // The lock goes first, before any entry is freed.
  ~Store() { kelocommon::DeleteSection(&lock); }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  kelocommon::EntryStore entries;
  CRITICAL_SECTION lock;
};

#endif  // KELOCOMMON_RECORD_RECORD_STORE_H_
