// Internal: a record's text form written into a caller's buffer, as snprintf
// writes, for the C interface's kelo_record_str.

#ifndef KELOCOMMON_RECORD_BOUNDED_TEXT_H_
#define KELOCOMMON_RECORD_BOUNDED_TEXT_H_

#include <cstddef>

#include "record/entry_store.h"

namespace kelocommon {

// Writes what Record::str gives for `entries`, at most size - 1 bytes of it
// and a NUL, into `buffer` (nothing when `size` is 0, and `buffer` may then
// be null), and returns the text's full length. REQUIRES: the record's lock
// held. Allocates nothing.
std::size_t WriteText(const EntryStore& entries, char* buffer,
                      std::size_t size) noexcept;

}  // namespace kelocommon

#endif  // KELOCOMMON_RECORD_BOUNDED_TEXT_H_
