// Internal: the lock layer that the rest of the library builds on.
//
// The library's only lock is a critical section (see kelocommon.h): the
// platform's own on Windows, a re-entrant pthread mutex elsewhere. Which one
// is compiled is chosen by the build; code outside sync/ only uses the four
// calls and SectionHold, and relies on this contract:
//   - a section is re-entrant: the holding thread may enter again, and every
//     entry needs one leave;
//   - only the thread that entered leaves;
//   - none of the calls fails.

#ifndef KELOCOMMON_SYNC_SECTION_HOLD_H_
#define KELOCOMMON_SYNC_SECTION_HOLD_H_

#include "kelocommon.h"

namespace kelocommon {

// One entry of a section for the lifetime of the object; released on every
// way out of the scope, an exception included.
class SectionHold {
 public:
  explicit SectionHold(CRITICAL_SECTION* section) : section_(section) {
    EnterCriticalSection(section_);
  }
  ~SectionHold() { LeaveCriticalSection(section_); }

  SectionHold(const SectionHold&) = delete;
  SectionHold& operator=(const SectionHold&) = delete;

 private:
  CRITICAL_SECTION* section_;
};

}  // namespace kelocommon

#endif  // KELOCOMMON_SYNC_SECTION_HOLD_H_
