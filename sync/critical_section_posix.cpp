// The critical section on systems other than Windows: a recursive pthread
// mutex behind the Windows names, so that client code written for Windows
// works unchanged. Like the platform's calls these report no error; a failure
// here would mean a corrupt section or a leave by a thread that does not hold
// it, both outside the contract.
//
// The exported calls are for clients only; the library itself goes through
// sync/section.h, whose calls no other definition in the process can replace.

#include <pthread.h>

#include "kelocommon.h"
#include "sync/section.h"

namespace kelocommon {

void InitSection(CRITICAL_SECTION* section) noexcept {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&section->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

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
