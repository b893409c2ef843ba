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
#include <time.h>

#include <atomic>
#include <cstddef>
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
#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>  // glibc 2.32 and later
#define KELO_HAS_SINGLE_THREADED 1
#else
#define KELO_HAS_SINGLE_THREADED 0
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
// The threads that sleep on a lock count themselves here, in a bucket
// chosen by the lock's address, and a leave looks there: memory that is
// never freed, unlike the lock's own, which another thread may take, leave
// and delete as soon as this one has let it go. A leave that finds its
// bucket's count above 0 makes a system call to wake a sleeper, whether or
// not one sleeps on its own lock; with this many buckets that is seldom.
constexpr std::size_t kSleeperBuckets = 256;
extern std::atomic<int> g_sleepers[kSleeperBuckets];  // in its .cpp

// The lock of a section on Linux, made in the bytes of CRITICAL_SECTION's
// pthread_mutex_t (which no longer holds a mutex), so that the structure and
// the four exported calls stay as they are. Taking it when no other thread
// holds it is one atomic operation, and entering it again none; only a
// thread that must wait goes to the kernel (a futex). While the process has
// one thread, as glibc tells, taking it is a plain load and store, as in
// glibc's own mutexes: no other thread can look, and the thread that starts
// another hands it what it wrote.
//
// Leaving it takes one of two ways. Until a thread first has to sleep on the
// lock, a leave stores the lock free, then reads whether any thread sleeps
// on it: no atomic operation. Without a fence between the two, a processor
// may make the read before others see the store, and miss a thread that
// just began to sleep; that first sleeper makes the fence instead, for every
// thread of the process at once (membarrier), after it has counted itself
// and before it looks at the lock, so that either a leave's store is seen
// or its read sees the count. Where the kernel refuses that, the sleeper
// looks again every millisecond. From then on the lock is contended, and
// every leave is an exchange that tells whether a waiter marked the lock,
// so that later sleepers need no fence: a lock that threads fight over is
// left as any futex lock is, and one that they do not, which is what most
// records are, pays no atomic operation to be left.
//
// Most records are used by one thread at a time, and for long by the same
// one, so a lock that one thread has entered many times in a row the
// normal way is biased to it: that thread then marks itself in and looks
// again at the bias, and takes no atomic operation at all. A thread that
// finds the lock biased to another takes the bias away for good: it holds
// the lock the normal way, changes the bias, makes every thread pass a
// fence (membarrier again) and waits for the biased thread to be out. That
// costs a system call once in the life of a lock, and never comes to a lock
// handed on after fewer entries than it takes to bias it.
class ReentrantLock {
 public:
  KELO_ALWAYS_INLINE void Enter() noexcept {
    const std::uintptr_t self = ThisThread();
    // Only this thread ever stores its own id, so a relaxed load that finds
    // it means this thread holds the lock.
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return;
    }
    // With one thread in the process there is nobody to bias the lock
    // against, and taking it costs no atomic operation anyway.
    const bool alone = OneThread();
    if (alone || bias_.load(std::memory_order_relaxed) != self ||
        !EnterBiased(self)) {
      if (!TakeFree()) Wait();
      // Under the lock: only holders change the bias.
      if (!alone && bias_.load(std::memory_order_relaxed) != kNeverBiased) {
        Taken(self);
      }
    }
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
  }

  void Leave() noexcept {
    if (--depth_ != 0) return;
    owner_.store(0, std::memory_order_relaxed);
    if (biased_in_.load(std::memory_order_relaxed)) {  // this thread's own
      biased_in_.store(false, std::memory_order_release);
      return;
    }
    if (OneThread()) {
      state_.store(kFree, std::memory_order_release);  // nobody to wake
      return;
    }
    // Read while the lock is still held: after the release the lock may be
    // deleted by the next holder.
    if (contended_.load(std::memory_order_relaxed) && !seams::StaleLeaves()) {
      if (state_.exchange(kFree, std::memory_order_release) == kWaited) {
        Wake();
      }
      return;
    }
    state_.store(kFree, std::memory_order_release);
    // The first sleeper's fence stands in for one here; the compiler must
    // still keep the read after the store.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (SleepersOf(this).load(std::memory_order_relaxed) != 0 &&
        !seams::StaleLeaves()) {
      Wake();
    }
  }

 private:
  enum : int { kFree = 0, kHeld = 1, kWaited = 2 };  // kWaited: maybe waiters
  // bias_ holds one of these or the id of the thread the lock is biased to
  // (thread ids are never 0 or 1).
  enum : std::uintptr_t { kUnbiased = 0, kNeverBiased = 1 };
  // Entries in a row by one thread, the normal way, before the lock is
  // biased to it: enough that a record handed to another thread after a few
  // messages is never biased, and its first use there costs no fence.
  static constexpr unsigned char kEntriesToBias = 200;

  // The biased way in: the mark, then a second look at the bias, which the
  // thread that takes the bias away changes before its fence. Either that
  // thread sees the mark after its fence, and waits for this one to leave,
  // or this load comes after the fence and sees the change.
  bool EnterBiased(std::uintptr_t self) noexcept {
    seams::BeforeBiasedMark();
    biased_in_.store(true, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    seams::AfterBiasedMark();
    if (bias_.load(std::memory_order_relaxed) == self) return true;
    biased_in_.store(false, std::memory_order_release);
    return false;
  }

  // Under the lock, taken the normal way while it may still be biased:
  // takes away a bias to another thread, or counts this thread's entries in
  // a row and biases the lock to it after enough of them.
  __attribute__((noinline)) void Taken(std::uintptr_t self) noexcept {
    if (bias_.load(std::memory_order_relaxed) != kUnbiased) {
      Unbias();
    } else if (streak_owner_ != self) {
      streak_owner_ = self;
      streak_ = 1;
    } else if (++streak_ == kEntriesToBias) {
      Bias(self);
    }
  }

  // Takes the lock if it is free.
  bool TakeFree() noexcept {
    if (OneThread()) {
      if (state_.load(std::memory_order_acquire) != kFree) return false;
      state_.store(kHeld, std::memory_order_release);
      return true;
    }
    int expected = kFree;
    return state_.compare_exchange_strong(
        expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed);
  }

  static std::atomic<int>& SleepersOf(const ReentrantLock* lock) noexcept {
    return g_sleepers[(reinterpret_cast<std::uintptr_t>(lock) / 64) %
                      kSleeperBuckets];
  }

  // Whether this is the process's only thread. glibc clears the flag before
  // it starts a second thread and never sets it again.
  static bool OneThread() noexcept {
#if KELO_HAS_SINGLE_THREADED
    return __libc_single_threaded != 0;
#else
    return false;
#endif
  }

  // A number that no other running thread has and that is never 0 or 1:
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
  // The first sleep on the lock, with the fence.
  __attribute__((noinline, cold)) void FirstSleep() noexcept;
  // Marks the lock kWaited and sleeps, `timeout` at a time (null: until
  // woken), until it takes the lock so marked.
  void SleepUntilTaken(const timespec* timeout) noexcept;
  // Under the lock: biases it to `self` where the kernel has the fence that
  // taking the bias away needs; otherwise it is never biased.
  __attribute__((noinline, cold)) void Bias(std::uintptr_t self) noexcept;
  // Under the lock: takes the bias away for good, and waits until the
  // thread it was biased to is out.
  __attribute__((noinline, cold)) void Unbias() noexcept;

  std::atomic<int> state_{kFree};
  unsigned depth_ = 0;                    // the holder's entries
  std::atomic<std::uintptr_t> owner_{0};  // ThisThread() of the holder, or 0
  std::atomic<std::uintptr_t> bias_{kUnbiased};
  std::uintptr_t streak_owner_ = 0;     // under the lock, with streak_
  std::atomic<bool> contended_{false};  // a thread has slept on it
  std::atomic<bool> biased_in_{false};  // the biased thread is in
  unsigned char streak_ = 0;
};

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
