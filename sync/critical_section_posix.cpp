// The critical section on systems other than Windows: a recursive pthread
// mutex behind the Windows names, so that client code written for Windows
// works unchanged. Like the platform's calls these report no error; a failure
// here would mean a corrupt section or a leave by a thread that does not hold
// it, both outside the contract.

#include <pthread.h>

#include "kelocommon.h"

#if defined(__GNUC__) && defined(__ELF__) && !defined(__clang__)
// Enter and leave go straight to the C library through its GOT entry rather
// than by way of this library's PLT: one indirect jump less on every call.
extern "C" int pthread_mutex_lock(pthread_mutex_t*) __attribute__((noplt));
extern "C" int pthread_mutex_unlock(pthread_mutex_t*) __attribute__((noplt));
#endif

extern "C" {

void InitializeCriticalSection(CRITICAL_SECTION* section) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&section->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

void EnterCriticalSection(CRITICAL_SECTION* section) {
  pthread_mutex_lock(&section->mutex);
}

void LeaveCriticalSection(CRITICAL_SECTION* section) {
  pthread_mutex_unlock(&section->mutex);
}

void DeleteCriticalSection(CRITICAL_SECTION* section) {
  pthread_mutex_destroy(&section->mutex);
}

}  // extern "C"
