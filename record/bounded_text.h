// Internal: a record's text form written into a caller's buffer, as snprintf
// writes, for the C interface's kelo_record_str (through RecordAccess).

#ifndef KELOCOMMON_RECORD_BOUNDED_TEXT_H_
#define KELOCOMMON_RECORD_BOUNDED_TEXT_H_

#include <cstddef>

#include "record/record_store.h"
#include "sync/thread_annotations.h"

namespace kelocommon {

// Writes what Record::str gives for the record's entries, at most size - 1
// bytes of it and a NUL, into `buffer` (nothing when `size` is 0, and
// `buffer` may then be null), and returns the text's full length. Allocates
// nothing.
std::size_t WriteText(const LockedEntries& record, char* buffer,
                      std::size_t size) noexcept KELO_REQUIRES(record.lock);

}  // namespace kelocommon

#endif  // KELOCOMMON_RECORD_BOUNDED_TEXT_H_
