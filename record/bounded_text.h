// Internal: a record's text form written into a caller's buffer, as snprintf
// writes, for the C interface's kelo_record_str.

#ifndef KELOCOMMON_RECORD_BOUNDED_TEXT_H_
#define KELOCOMMON_RECORD_BOUNDED_TEXT_H_

#include <cstddef>

#include "kelocommon.h"

namespace kelocommon {

// Writes what Record::str gives, at most size - 1 bytes of it and a NUL, into
// `buffer` (nothing when `size` is 0, and `buffer` may then be null), and
// returns the text's full length. One state of the record, read under its
// lock. Uses no per-thread text and allocates nothing.
std::size_t WriteText(Record& record, char* buffer, std::size_t size) noexcept;

}  // namespace kelocommon

#endif  // KELOCOMMON_RECORD_BOUNDED_TEXT_H_
