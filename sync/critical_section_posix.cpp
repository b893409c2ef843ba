// The critical section on systems other than Windows, behind the Windows
// names, so that client code written for Windows works unchanged: on Linux
// the library's own re-entrant lock (sync/section.h), elsewhere a recursive
// pthread mutex. Like the platform's calls these report no error; a failure
// here would mean a corrupt section or a leave by a thread that does not hold
// it, both outside the contract.
//
// The exported calls are for clients only; the library itself goes through
// sync/section.h, whose calls no other definition in the process can replace.

#include <pthread.h>

#include "kelocommon.h"
#include "sync/section.h"
#include "sync/test_seams.h"

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <new>
#endif

namespace kelocommon {

#if defined(__linux__)

void InitSection(CRITICAL_SECTION* section) noexcept {
  new (&section->mutex) ReentrantLock;
}

// A thread that finds the lock taken marks it kWaited and sleeps while it
// stays so marked (3). Once woken it takes the lock marked kWaited again,
// since it cannot know whether others still sleep: at worst one leave wakes
// a thread for nothing. It does not spin first: measured, a spin of a
// hundred reads made hand-overs, fights and their longest waits worse.
void ReentrantLock::Wait() noexcept {
  seams::At(seams::Point::kTakeFailed);
  int* word = reinterpret_cast<int*>(&state_);
  while (state_.exchange(kWaited, std::memory_order_acquire) != kFree) {
    seams::At(seams::Point::kMarkedBeforeSleep);
    // Sleeps only if the word still holds kWaited, as one step against
    // wakes (3); a spurious or interrupted return only goes round again.
    syscall(SYS_futex, word, FUTEX_WAIT | FUTEX_PRIVATE_FLAG, kWaited, nullptr,
            nullptr, 0);
  }
}

// The lock may be taken, left and deleted by others by now, so only the
// word's address is used, never what it holds (4).
void ReentrantLock::Wake() noexcept {
  syscall(SYS_futex, reinterpret_cast<int*>(&state_),
          FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr, nullptr, 0);
}

#else

void InitSection(CRITICAL_SECTION* section) noexcept {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&section->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

#endif

}  // namespace kelocommon

extern "C" {

void InitializeCriticalSection(CRITICAL_SECTION* section) {
  kelocommon::InitSection(section);
}

void EnterCriticalSection(CRITICAL_SECTION* section) {
  kelocommon::EnterSection(section);
}

void LeaveCriticalSection(CRITICAL_SECTION* section) {
  kelocommon::LeaveSection(section);
}

void DeleteCriticalSection(CRITICAL_SECTION* section) {
  kelocommon::DeleteSection(section);
}

}  // extern "C"
