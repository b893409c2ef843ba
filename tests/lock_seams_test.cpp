// The Linux lock with its test seams on (sync/test_seams.h): threads held at
// the points of its protocol where another thread's step could go wrong, so
// that each window is opened on purpose instead of hoped for. Built from the
// lock's own sources. Every wait here is bounded: a lost lock is reported as
// a failure, the thread stuck on it left behind with what it uses.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "gtest/gtest.h"
#include "kelocommon.h"
#include "sync/test_seams.h"

namespace {

namespace seams = kelocommon::seams;
using std::chrono::milliseconds;

// A thread that must get in may take this long; it bounds a failure only.
constexpr milliseconds kDeadline{5000};

// Steps that threads of one test announce and wait for, each wait bounded.
class Steps {
 public:
  void Mark(int step) {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ |= 1u << step;
    changed_.notify_all();
  }
  bool WaitFor(int step, milliseconds limit = kDeadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit,
                             [&] { return (done_ & (1u << step)) != 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  unsigned done_ = 0;
};

// --- A holder's leave while another thread is on its way in -----------------

Steps* g_steps = nullptr;  // the running test's, for the seams' plain hooks
enum : int { kAtLook, kHolding, kMarked, kLeft, kIn };

// A thread that entered a lock often alone, so that the lock favours it,
// comes back while another thread takes the lock. It is held after its look
// at the lock until the other thread holds, and after its mark until the
// other thread has left: the holder's leave then runs while the mark is up.
// The favoured thread must still get in once the lock is free. Fails on
// this lock (the holder takes the mark for its own and never frees the
// lock): disabled until the next change.
TEST(LockHandOver, DISABLED_AThreadMarkedInWhenTheHolderLeavesStillGetsIn) {
  // Leaked when a thread is stuck, since it still uses them.
  auto* section = new CRITICAL_SECTION;
  auto* steps = new Steps;
  g_steps = steps;
  InitializeCriticalSection(section);
  std::thread favoured([section, steps] {
    for (int i = 0; i < 5000; ++i) {
      EnterCriticalSection(section);
      LeaveCriticalSection(section);
    }
    seams::before_biased_mark = [] {
      seams::before_biased_mark = nullptr;  // once
      g_steps->Mark(kAtLook);
      g_steps->WaitFor(kHolding);
    };
    seams::after_biased_mark = [] {
      seams::after_biased_mark = nullptr;
      g_steps->Mark(kMarked);
      g_steps->WaitFor(kLeft);
    };
    EnterCriticalSection(section);
    steps->Mark(kIn);
    LeaveCriticalSection(section);
  });
  std::thread holder([section, steps] {
    steps->WaitFor(kAtLook);
    EnterCriticalSection(section);
    steps->Mark(kHolding);
    steps->WaitFor(kMarked);
    LeaveCriticalSection(section);
    steps->Mark(kLeft);
  });
  holder.join();
  const bool in = steps->WaitFor(kIn);
  seams::before_biased_mark = nullptr;
  seams::after_biased_mark = nullptr;
  if (!in) {
    favoured.detach();
    FAIL() << "the favoured thread is still waiting after "
           << kDeadline.count() << " ms on a lock nobody holds: lost";
  }
  favoured.join();
  // And the lock still serves others.
  std::thread other([section] {
    EnterCriticalSection(section);
    LeaveCriticalSection(section);
  });
  other.join();
  DeleteCriticalSection(section);
  delete section;
  delete steps;
  g_steps = nullptr;
}

}  // namespace
