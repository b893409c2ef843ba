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
#include <linux/membarrier.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <new>
#endif

namespace kelocommon {

#if defined(__linux__)

void InitSection(CRITICAL_SECTION* section) noexcept {
  new (&section->mutex) ReentrantLock;
}

std::atomic<int> g_sleepers[kSleeperBuckets];

namespace {

// Whether this process may ask the kernel for the fence below: it must
// register once first.
bool FenceRegistered() noexcept {
  static const bool registered =
      syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0,
              0) == 0;
  return registered;
}

// Makes every running thread of the process pass a full memory fence
// before this returns (a thread that is not running passed one when it
// stopped), once registered. False where the kernel refuses it.
bool FenceRegisteredThreads() noexcept {
  return syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0;
}

// The same, registering first. False where the kernel does not offer it, or
// refuses it.
bool FenceEveryThread() noexcept {
  if (seams::FenceRefused()) return false;
  return FenceRegistered() && FenceRegisteredThreads();
}

}  // namespace

// A lock is biased only where its bias can be taken away, which needs the
// fence; once registered, the kernel does not refuse it.
void ReentrantLock::Bias(std::uintptr_t self) noexcept {
  bias_.store(FenceRegistered() && !seams::FenceRefused() ? self : kNeverBiased,
              std::memory_order_relaxed);
}

// The biased thread marks itself in, then looks at the bias again, with no
// fence between; the fence here stands in for one there. After it, the
// biased thread is either seen marked in, and waited for, or sees the bias
// gone and takes the lock the normal way, which this thread holds. It may be
// in for long, so the wait backs off to a sleep. This happens once in a
// lock's life: a lock that two threads have used is never biased again.
void ReentrantLock::Unbias() noexcept {
  bias_.store(kNeverBiased, std::memory_order_relaxed);
  // Registered before the lock was biased; the kernel then does not refuse.
  while (!FenceRegisteredThreads()) {
  }
  for (int i = 0; biased_in_.load(std::memory_order_acquire); ++i) {
    if (i < 100) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    } else if (i < 200) {
      sched_yield();
    } else {
      const timespec pause = {0, 50000};
      nanosleep(&pause, nullptr);
    }
  }
}

// A thread that finds an uncontended lock taken tries again a while, since
// most holds are short; then it marks the lock contended, and sleeps. A
// thread that finds a contended lock taken marks it kWaited, so that the
// holder's leave (an exchange) wakes a waiter, and sleeps while it stays so
// marked. Once woken it takes the lock marked kWaited again, since it cannot
// know whether others still wait: at worst one leave wakes a thread for
// nothing.
void ReentrantLock::Wait() noexcept {
  if (!contended_.load(std::memory_order_relaxed)) {
    constexpr int kTries = 100;
    for (int i = 0; i < kTries; ++i) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
      if (state_.load(std::memory_order_relaxed) == kFree && TakeFree()) {
        return;
      }
    }
    FirstSleep();
    return;
  }
  SleepUntilTaken(nullptr);
}

void ReentrantLock::SleepUntilTaken(const timespec* timeout) noexcept {
  int* word = reinterpret_cast<int*>(&state_);
  while (state_.exchange(kWaited, std::memory_order_acquire) != kFree) {
    // Returns at once if the word is no longer kWaited; a spurious, timed
    // out or interrupted return only goes round again.
    syscall(SYS_futex, word, FUTEX_WAIT | FUTEX_PRIVATE_FLAG, kWaited, timeout,
            nullptr, 0);
  }
}

// The holder, and any thread that took the lock before the mark below could
// be seen, may leave the plain way, which reads the sleepers' count after
// its store with no fence between. One fence of every thread, after this
// thread is counted, covers all its sleeps: a leave whose store it might
// miss reads the count after that fence. Where there is no such fence a
// sleep lasts at most a millisecond, and a missed wake costs that. Those
// leaves may also have overwritten another sleeper's kWaited; this thread
// takes the lock marked kWaited, so that its own leave, an exchange, wakes
// that one.
void ReentrantLock::FirstSleep() noexcept {
  std::atomic<int>& sleepers = SleepersOf(this);
  sleepers.fetch_add(1, std::memory_order_seq_cst);
  contended_.store(true, std::memory_order_relaxed);
  const timespec poll = {0, 1000000};
  SleepUntilTaken(FenceEveryThread() ? nullptr : &poll);
  sleepers.fetch_sub(1, std::memory_order_relaxed);
}

// The lock may be taken, left and deleted by others by now, so only the
// word's address is used, never what it holds; a wake that lands on memory
// used for something else is a spurious wake, which every futex waiter
// (this one's too) goes round again for.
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
