// Internal: the lock layer that the rest of the library builds on.
//
// The library's only lock is a critical section (see kelocommon.h): the
// platform's own on Windows, a re-entrant pthread mutex elsewhere. Code
// outside sync/ uses only the functions below and SectionHold, never the
// exported names, and relies on this contract:
//   - a section is re-entrant: the holding thread may enter again, and every
//     entry needs one leave;
//   - only the thread that entered leaves;
//   - none of the calls fails.
//
// These functions are the library's own and bind inside it. The exported
// stand-in calls are for clients: a program that defines functions of those
// names (a compatibility layer, say) must not replace the records' locks.

#ifndef KELOCOMMON_SYNC_SECTION_H_
#define KELOCOMMON_SYNC_SECTION_H_

#include "kelocommon.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace kelocommon {

#if defined(_WIN32)
inline void InitSection(CRITICAL_SECTION* section) noexcept {
  InitializeCriticalSection(section);
}
inline void EnterSection(CRITICAL_SECTION* section) noexcept {
  EnterCriticalSection(section);
}
inline void LeaveSection(CRITICAL_SECTION* section) noexcept {
  LeaveCriticalSection(section);
}
inline void DeleteSection(CRITICAL_SECTION* section) noexcept {
  DeleteCriticalSection(section);
}
#else
// In sync/critical_section_posix.cpp.
void InitSection(CRITICAL_SECTION* section) noexcept;
inline void EnterSection(CRITICAL_SECTION* section) noexcept {
  pthread_mutex_lock(&section->mutex);
}
inline void LeaveSection(CRITICAL_SECTION* section) noexcept {
  pthread_mutex_unlock(&section->mutex);
}
inline void DeleteSection(CRITICAL_SECTION* section) noexcept {
  pthread_mutex_destroy(&section->mutex);
}
#endif

// One entry of a section for the lifetime of the object; released on every
// way out of the scope, an exception included.
class SectionHold {
 public:
  explicit SectionHold(CRITICAL_SECTION* section) : section_(section) {
    EnterSection(section_);
  }
  ~SectionHold() { LeaveSection(section_); }

  SectionHold(const SectionHold&) = delete;
  SectionHold& operator=(const SectionHold&) = delete;

 private:
  CRITICAL_SECTION* section_;
};

}  // namespace kelocommon

#endif  // KELOCOMMON_SYNC_SECTION_H_
