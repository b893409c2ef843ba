// Internal: the one way into a Record's store from outside record/, for the
// C interface. Record names this class its only friend; its functions take
// the record's lock themselves, so a caller needs nothing of the store, and
// this header includes nothing of it either: capi/ includes it beside the
// public headers, and no other header of record/.

#ifndef KELOCOMMON_RECORD_RECORD_ACCESS_H_
#define KELOCOMMON_RECORD_RECORD_ACCESS_H_

#include <cstddef>

#include "kelocommon.h"

namespace kelocommon {

class RecordAccess {
 public:
  RecordAccess() = delete;

  // Whether the calling thread is inside the record's visit, asked under
  // the lock: the C interface refuses a change there by its result, since
  // an exception thrown inside a MinGW DLL may not be caught there.
  static bool InOwnVisit(const Record& record) noexcept;

  // The record's text form, as str gives it, written under the lock into
  // `buffer` as snprintf writes: at most size - 1 bytes and a NUL (nothing
  // when `size` is 0, and `buffer` may then be null). Returns the text's
  // full length; allocates nothing.
  static std::size_t WriteText(const Record& record, char* buffer,
                               std::size_t size) noexcept;
};

}  // namespace kelocommon

#endif  // KELOCOMMON_RECORD_RECORD_ACCESS_H_
