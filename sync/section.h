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

#include <functional>

#include "kelocommon.h"
#include "sync/thread_annotations.h"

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

// A section that the library owns, made with the object and deleted with it:
// the lock type that clang's thread-safety analysis follows (what a Section
// guards is marked KELO_GUARDED_BY it). Taken through SectionHold.
class KELO_CAPABILITY("section") Section {
 public:
  Section() noexcept { InitSection(&section_); }
  // No thread may hold it.
  ~Section() { DeleteSection(&section_); }
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;

  void Enter() noexcept KELO_ACQUIRE() { EnterSection(&section_); }
  void Leave() noexcept KELO_RELEASE() { LeaveSection(&section_); }

 private:
  CRITICAL_SECTION section_;
};

// One entry of a section for the lifetime of the object; released on every
// way out of the scope, an exception included.
class KELO_SCOPED_CAPABILITY SectionHold {
 public:
  explicit SectionHold(Section& section) noexcept KELO_ACQUIRE(section)
      : section_(section) {
    section_.Enter();
  }
  ~SectionHold() KELO_RELEASE() { section_.Leave(); }

  SectionHold(const SectionHold&) = delete;
  SectionHold& operator=(const SectionHold&) = delete;

 private:
  Section& section_;
};

// One entry of each of two different sections for the lifetime of the
// object, taken in one fixed order for any pair (by address), so that two
// threads holding the same two sections in opposite roles cannot deadlock.
class KELO_SCOPED_CAPABILITY SectionHoldPair {
 public:
  SectionHoldPair(Section& a, Section& b) noexcept KELO_ACQUIRE(a, b)
      : first_(std::less<const Section*>()(&a, &b) ? a : b),
        second_(&first_ == &a ? b : a) {
    first_.Enter();
    second_.Enter();
  }
  ~SectionHoldPair() KELO_RELEASE() {
    second_.Leave();
    first_.Leave();
  }

  SectionHoldPair(const SectionHoldPair&) = delete;
  SectionHoldPair& operator=(const SectionHoldPair&) = delete;

 private:
  Section& first_;
  Section& second_;
};

}  // namespace kelocommon

#endif  // KELOCOMMON_SYNC_SECTION_H_
