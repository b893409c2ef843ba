// Internal: what a Record owns, behind its one pointer.

#ifndef KELOCOMMON_RECORD_RECORD_STORE_H_
#define KELOCOMMON_RECORD_RECORD_STORE_H_

#include <string>

#include "kelocommon.h"
#include "record/entry_store.h"
#include "sync/section.h"

struct Record::Store {
  Store() { kelocommon::InitSection(&lock); }
  // The lock goes first, before any entry is freed.
  ~Store() { kelocommon::DeleteSection(&lock); }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  kelocommon::EntryStore entries;
  // The buffers of the key and value parse copies (split by a dropped
  // quote), kept up to kKeptTextRoom each. Used under the lock only.
  std::string parse_texts[2];
  CRITICAL_SECTION lock;
};

#endif  // KELOCOMMON_RECORD_RECORD_STORE_H_
