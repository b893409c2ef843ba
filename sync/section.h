// Internal: the lock layer that the rest of the library builds on.
//
// The library's only lock is a critical section (see kelocommon.h): the
// platform's own on Windows, a lock of the library's own on Linux (below), a
// re-entrant pthread mutex on other systems. Code outside sync/ uses only the
// functions below and SectionHold, never the exported names, and relies on
// this contract:
//   - a section is re-entrant: the holding thread may enter again, and every
//     entry needs one leave;
//   - only the thread that entered leaves;
//   - none of the calls fails.
//
// These functions are the library's own and bind inside it. The exported
// stand-in calls are for clients: a program that defines functions of those
// names (a compatibility layer, say) must not replace the records' locks.
//
// The Linux lock (ReentrantLock below) keeps these invariants; each path of
// Enter and Leave names the ones it keeps, by number. The model in
// sync/model/ checks 1 to 5 on the protocol, under 8.
//  1. The state word is kFree (0), kHeld (1: held, no sleeper marked) or
//     kWaited (2: held, sleepers maybe). A thread holds the lock only after
//     it changed the word from kFree itself: Enter's compare-and-swap 0 -> 1,
//     or a waiter's exchange to 2 that returned 0. A failed compare-and-swap
//     and every plain read take nothing.
//  2. Ordering: Leave frees the word with a release exchange; each way in
//     reads that 0 with an acquire operation (the compare-and-swap, or the
//     waiter's exchange). So everything a holder did happens before the next
//     holder's entry. owner_ and depth_ need no ordering of their own: see 5.
//  3. No lost wake: a thread sleeps only in FUTEX_WAIT on the word with 2,
//     after its own exchange wrote 2, and the kernel compares and sleeps as
//     one step against FUTEX_WAKE on the word. A leave whose exchange
//     returned 2 makes one FUTEX_WAKE. A woken thread takes the lock only by
//     the exchange to 2, never by the compare-and-swap to 1: others may
//     still sleep, and its own leave must wake one. A thread that must
//     wait sleeps at once: nothing spins.
//  4. After its release exchange a leave touches no byte of the lock: the
//     next holder may leave, delete and free it at once. Its wake passes the
//     word's address to the kernel and reads nothing there; a wake that
//     lands on reused memory is a spurious wake for whatever waits there,
//     which every futex waiter (this lock's among them) goes round again for.
//  5. owner_ holds the id of the holder, or 0: only the holder stores into
//     it, its own id after taking the lock, 0 before its release. The
//     release orders that 0 before the next holder's id, so it never lands
//     over it. So a thread that reads its own id there holds the lock (it
//     reads its own last store, and no other thread ever stores that id);
//     a relaxed load is enough. depth_ is the holder's count of entries, read
//     and written only by the holder: 1 or more while held, 0 when free; Leave
//     only by the holder, and never below 0 (asserted in debug builds).
//  6. Nothing of the lock changes mode or goes back: no flag, bias or
//     contended mode; every lock takes the same ways at all times, from the
//     state word alone. The only system calls are FUTEX_WAIT, in a thread
//     that holds nothing of this lock, and FUTEX_WAKE, which does not block,
//     after the release: no call that can stall runs while the lock is held.
//  7. Of glibc: a thread's id is its thread pointer, never 0 and unique
//     among running threads; a thread that reuses the pointer of one that
//     ended starts after that one's last store (glibc reuses a thread's
//     memory only after the kernel reports it gone), and finds owner_ 0 or
//     another's id, since a thread leaves every lock before it ends. fork:
//     the child's one thread has the forking thread's pointer, so the locks
//     that thread held stay held by it, re-entered and left as before; locks
//     that other threads held stay held for good, as with any mutex. The
//     lock reads no process-wide flag (__libc_single_threaded is not used),
//     so it works the same in a child, and on any glibc.
//  8. Of the kernel (futex(2), private futexes): FUTEX_WAIT returns at once
//     when the word is not the value given, and may return spuriously or on
//     a signal; FUTEX_WAKE wakes at most the number asked, and on an address
//     with no waiter, or unmapped, does nothing.

#ifndef KELOCOMMON_SYNC_SECTION_H_
#define KELOCOMMON_SYNC_SECTION_H_

#include <functional>

#include "kelocommon.h"
#include "sync/test_seams.h"
#include "sync/thread_annotations.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#elif defined(__linux__)
#include <atomic>
#include <cassert>
#include <cstdint>
#include <new>
#if defined(__has_builtin)
#if __has_builtin(__builtin_thread_pointer)
#define KELO_HAS_THREAD_POINTER 1
#endif
#endif
#ifndef KELO_HAS_THREAD_POINTER
#define KELO_HAS_THREAD_POINTER 0
#endif
#else
#include <pthread.h>
#endif

// For the few lines of taking a lock: inlined into every caller, where the
// compiler's own measure would make some of them calls.
#if defined(__GNUC__) || defined(__clang__)
#define KELO_ALWAYS_INLINE __attribute__((always_inline)) inline
#elif defined(_MSC_VER)
#define KELO_ALWAYS_INLINE __forceinline
#else
#define KELO_ALWAYS_INLINE inline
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
#elif defined(__linux__)
// The lock of a section on Linux, made in the bytes of CRITICAL_SECTION's
// pthread_mutex_t (which no longer holds a mutex), so that the structure and
// the four exported calls stay as they are: a futex lock with an owner and a
// count of entries. Taking it free is one compare-and-swap, entering it
// again none, leaving it one exchange; only a thread that must wait, and a
// leave that finds one marked, go to the kernel. The numbers in the
// comments name the invariants listed at the top of this file.
class ReentrantLock {
 public:
  KELO_ALWAYS_INLINE void Enter() noexcept {
    const std::uintptr_t self = ThisThread();
    if (owner_.load(std::memory_order_relaxed) == self) {  // (5)
      ++depth_;
      return;
    }
    if (!TakeFree()) Wait();
    owner_.store(self, std::memory_order_relaxed);  // (5)
    depth_ = 1;
  }

  void Leave() noexcept {
    assert(owner_.load(std::memory_order_relaxed) == ThisThread() &&
           "a section is left only by the thread that holds it");
    assert(depth_ > 0 && "a section is left once per entry");
    if (--depth_ != 0) return;                   // (5)
    owner_.store(0, std::memory_order_relaxed);  // (5), before the release
    // (2), (3); after it nothing of the lock but its address (4).
    if (state_.exchange(kFree, std::memory_order_release) == kWaited) {
      seams::At(seams::Point::kLeaveBeforeWake);
      Wake();
    }
  }

 private:
  // kHeld: held, nobody marked asleep; kWaited: held, maybe sleepers (1).
  enum : int { kFree = 0, kHeld = 1, kWaited = 2 };

  // Takes the lock if it is free (1), (2).
  KELO_ALWAYS_INLINE bool TakeFree() noexcept {
    int expected = kFree;
    return state_.compare_exchange_strong(
        expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed);
  }

  // A number that no other running thread has and that is never 0 (5):
  // the thread pointer, one instruction where the compiler has it.
  static std::uintptr_t ThisThread() noexcept {
#if KELO_HAS_THREAD_POINTER
    return reinterpret_cast<std::uintptr_t>(__builtin_thread_pointer());
#else
    alignas(4) static thread_local const char here = 0;
    return reinterpret_cast<std::uintptr_t>(&here);
#endif
  }

  // In sync/critical_section_posix.cpp: the ways through the kernel, kept
  // out of the paths above.
  __attribute__((noinline, cold)) void Wait() noexcept;  // until it is ours
  __attribute__((noinline, cold)) void Wake() noexcept;  // one sleeper

  std::atomic<int> state_{kFree};
  unsigned depth_ = 0;                    // the holder's entries
  std::atomic<std::uintptr_t> owner_{0};  // ThisThread() of the holder, or 0
};

// The public structure's size is part of the library's interface, and the
// lock lives in its bytes.
static_assert(sizeof(CRITICAL_SECTION) == sizeof(pthread_mutex_t),
              "CRITICAL_SECTION's size is fixed");
#if defined(__x86_64__)
static_assert(sizeof(CRITICAL_SECTION) == 40, "CRITICAL_SECTION's size");
#elif defined(__i386__)
static_assert(sizeof(CRITICAL_SECTION) == 24, "CRITICAL_SECTION's size");
#endif
static_assert(sizeof(ReentrantLock) <= sizeof(pthread_mutex_t) &&
                  alignof(ReentrantLock) <= alignof(pthread_mutex_t),
              "the lock must fit where CRITICAL_SECTION keeps its mutex");

// In sync/critical_section_posix.cpp: makes the lock in the section's bytes.
void InitSection(CRITICAL_SECTION* section) noexcept;
// The lock that InitSection made.
inline ReentrantLock& LockOf(CRITICAL_SECTION* section) noexcept {
  return *std::launder(reinterpret_cast<ReentrantLock*>(&section->mutex));
}
KELO_ALWAYS_INLINE void EnterSection(CRITICAL_SECTION* section) noexcept {
  LockOf(section).Enter();
}
inline void LeaveSection(CRITICAL_SECTION* section) noexcept {
  LockOf(section).Leave();
}
inline void DeleteSection(CRITICAL_SECTION* section) noexcept {
  LockOf(section).~ReentrantLock();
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

  KELO_ALWAYS_INLINE void Enter() noexcept KELO_ACQUIRE() {
    EnterSection(&section_);
  }
  void Leave() noexcept KELO_RELEASE() { LeaveSection(&section_); }

 private:
  CRITICAL_SECTION section_;
};

// One entry of a section for the lifetime of the object; released on every
// way out of the scope, an exception included.
class KELO_SCOPED_CAPABILITY SectionHold {
 public:
  KELO_ALWAYS_INLINE explicit SectionHold(Section& section) noexcept
      KELO_ACQUIRE(section)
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
