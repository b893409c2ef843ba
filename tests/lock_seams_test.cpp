// The Linux lock with its test seams on (sync/test_seams.h): threads held at
// the points of its protocol where another thread's step could go wrong, so
// that each window is opened on purpose instead of hoped for. Built from the
// lock's own sources. Every wait here is bounded: a lost lock is reported as
// a failure, the thread stuck on it left behind with what it uses.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "kelocommon.h"
#include "sync/test_seams.h"

namespace {

namespace seams = kelocommon::seams;
using seams::Point;
using std::chrono::milliseconds;

// A thread that must get in may take this long; it bounds a failure only.
constexpr milliseconds kDeadline{5000};
// Long enough for a thread past its last step before a futex wait to be
// asleep in it. Too short a time only tests a thread not yet asleep, which
// must get in too.
constexpr milliseconds kFallAsleep{50};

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

// Where the calling thread stops, once: at `point` it marks `arrived` and
// waits for `resume`. Each thread sets its own.
struct Stop {
  Point point;
  int arrived;
  int resume;
};
Steps* g_steps = nullptr;  // the running test's
thread_local const Stop* t_stop = nullptr;

void StopHere(Point point) {
  const Stop* stop = t_stop;
  if (stop == nullptr || stop->point != point) return;
  t_stop = nullptr;
  g_steps->Mark(stop->arrived);
  g_steps->WaitFor(stop->resume);
}

// One test's steps and seams, and its sections: deleted at the end unless a
// thread is stuck on one, which then keeps them (leaked).
class LockSeams : public ::testing::Test {
 protected:
  void SetUp() override {
    g_steps = steps_;
    seams::at_point = &StopHere;
  }
  void TearDown() override {
    seams::at_point = nullptr;
    bool stuck = false;
    for (auto& t : threads_) {
      if (t.joinable()) stuck = true;
    }
    if (stuck) {
      for (auto& t : threads_) {
        if (t.joinable()) t.detach();
      }
      return;  // steps_ and the sections stay, in use
    }
    for (CRITICAL_SECTION* cs : sections_) {
      DeleteCriticalSection(cs);
      delete cs;
    }
    delete steps_;
    g_steps = nullptr;
  }

  // For each case of a table: the steps and sections of the last case let
  // go as at the end of a test, and new ones made.
  void Afresh() {
    TearDown();
    steps_ = new Steps;
    threads_.clear();
    sections_.clear();
    SetUp();
  }

  CRITICAL_SECTION* NewSection() {
    sections_.push_back(new CRITICAL_SECTION);
    InitializeCriticalSection(sections_.back());
    return sections_.back();
  }

  // Starts `body` on a thread that stops at `stop` (null: nowhere) and marks
  // `finished` when it returns.
  template <typename Body>
  void Start(const Stop* stop, int finished, Body body) {
    threads_.emplace_back([this, stop, finished, body] {
      t_stop = stop;
      body();
      steps_->Mark(finished);
    });
  }
  // Joins the thread started `index`-th if it finished by now.
  bool Finished(int step, std::size_t index) {
    if (!steps_->WaitFor(step)) return false;
    threads_[index].join();
    return true;
  }

  Steps* steps_ = new Steps;
  std::vector<std::thread> threads_;
  std::vector<CRITICAL_SECTION*> sections_;
};

void EnterAndLeave(CRITICAL_SECTION* cs) {
  EnterCriticalSection(cs);
  LeaveCriticalSection(cs);
}

// --- A holder's leave while another thread is on its way in -----------------

// Steps of the tests below; each test adds its own after these.
enum : int { kArrived, kHolderLeft, kWaiterIn, kFirstOwn };

// The holder leaves while the next thread is stopped between two steps of
// its way in; that thread must then get in, on a lock nobody holds.
TEST_F(LockSeams, AThreadOnItsWayInWhenTheHolderLeavesGetsIn) {
  const struct {
    const char* name;
    Point point;
  } kCases[] = {
      // The holder's leave sees no mark and wakes nobody.
      {"found it taken, before its mark", Point::kTakeFailed},
      // The leave's wake finds nobody asleep; the futex wait that follows
      // must see the word changed and not sleep.
      {"marked, before its futex wait", Point::kMarkedBeforeSleep},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Afresh();
    CRITICAL_SECTION* cs = NewSection();
    const Stop stop{c.point, kArrived, kHolderLeft};
    EnterCriticalSection(cs);
    Start(&stop, kWaiterIn, [cs] { EnterAndLeave(cs); });
    ASSERT_TRUE(steps_->WaitFor(kArrived)) << "the waiter never came";
    LeaveCriticalSection(cs);
    steps_->Mark(kHolderLeft);
    ASSERT_TRUE(Finished(kWaiterIn, 0))
        << "the waiter is still out after " << kDeadline.count()
        << " ms on a lock nobody holds: the lock is lost";
  }
}

// A leave that freed a marked lock is stopped before its wake while a third
// thread takes the lock: the sleeper must still get in, whether the third
// thread left before the wake (its leave then saw no mark) or holds across
// it (the woken sleeper then finds the lock taken, and sleeps again marked).
TEST_F(LockSeams, ALeaveStoppedBeforeItsWakeStillLetsTheSleeperIn) {
  for (bool third_holds_across_the_wake : {false, true}) {
    SCOPED_TRACE(third_holds_across_the_wake ? "third holds across the wake"
                                             : "third left before the wake");
    Afresh();
    enum : int {
      kSleeping = kFirstOwn,
      kLeaveStopped,
      kResumeLeave,
      kSleeperIn,
      kLeft,
      kThirdHolds,
      kThirdMayLeave,
      kThirdDone
    };
    CRITICAL_SECTION* cs = NewSection();
    const Stop sleeper_stop{Point::kMarkedBeforeSleep, kSleeping, kSleeping};
    const Stop leave_stop{Point::kLeaveBeforeWake, kLeaveStopped, kResumeLeave};
    Steps* steps = steps_;
    // The holder, on a thread of its own so that it can be stopped.
    Start(&leave_stop, kLeft, [cs, steps] {
      EnterCriticalSection(cs);
      steps->Mark(kArrived);
      steps->WaitFor(kSleeping);
      std::this_thread::sleep_for(kFallAsleep);
      LeaveCriticalSection(cs);
    });
    ASSERT_TRUE(steps_->WaitFor(kArrived));
    Start(&sleeper_stop, kSleeperIn, [cs] { EnterAndLeave(cs); });
    ASSERT_TRUE(steps_->WaitFor(kLeaveStopped)) << "the leave woke nobody";
    Start(nullptr, kThirdDone, [cs, steps, third_holds_across_the_wake] {
      EnterCriticalSection(cs);
      steps->Mark(kThirdHolds);
      if (third_holds_across_the_wake) steps->WaitFor(kThirdMayLeave);
      LeaveCriticalSection(cs);
    });
    ASSERT_TRUE(steps_->WaitFor(kThirdHolds)) << "the free lock kept it out";
    if (!third_holds_across_the_wake) {
      ASSERT_TRUE(steps_->WaitFor(kThirdDone));
    }
    steps_->Mark(kResumeLeave);
    ASSERT_TRUE(steps_->WaitFor(kLeft));
    if (third_holds_across_the_wake) {
      std::this_thread::sleep_for(kFallAsleep);  // the sleeper sleeps again
      steps_->Mark(kThirdMayLeave);
    }
    ASSERT_TRUE(Finished(kSleeperIn, 1))
        << "the sleeper is still out after " << kDeadline.count()
        << " ms: the lock is lost";
    ASSERT_TRUE(Finished(kLeft, 0));
    ASSERT_TRUE(Finished(kThirdDone, 2));
  }
}

// A leave stopped before its wake has let the lock go: the next holder may
// take it, leave it and free its memory meanwhile, and the leave must touch
// none of it after (AddressSanitizer reports a read of freed memory).
TEST_F(LockSeams, ALeaveStoppedBeforeItsWakeTouchesNoMoreOfTheLock) {
  enum : int { kMarked = kFirstOwn, kLeaveStopped, kFreed, kLeft, kWaiterDone };
  auto* cs = new CRITICAL_SECTION;  // freed by the waiter
  InitializeCriticalSection(cs);
  const Stop waiter_stop{Point::kMarkedBeforeSleep, kMarked, kLeaveStopped};
  const Stop leave_stop{Point::kLeaveBeforeWake, kLeaveStopped, kFreed};
  Steps* steps = steps_;
  Start(&leave_stop, kLeft, [cs, steps] {
    EnterCriticalSection(cs);
    steps->Mark(kArrived);
    steps->WaitFor(kMarked);
    LeaveCriticalSection(cs);
  });
  ASSERT_TRUE(steps_->WaitFor(kArrived));
  Start(&waiter_stop, kWaiterDone, [cs, steps] {
    EnterAndLeave(cs);
    DeleteCriticalSection(cs);
    // Reused at once, as freed memory is: the old lock's bytes change.
    auto* reused = new (cs) CRITICAL_SECTION;
    InitializeCriticalSection(reused);
    EnterCriticalSection(reused);
    LeaveCriticalSection(reused);
    DeleteCriticalSection(reused);
    delete cs;
    steps->Mark(kFreed);
  });
  ASSERT_TRUE(Finished(kWaiterDone, 1)) << "the waiter never got in";
  ASSERT_TRUE(Finished(kLeft, 0));
}

// Two sleepers: the first one woken must take the lock marked, so that its
// own leave wakes the second.
TEST_F(LockSeams, EverySleeperGetsInOneAfterAnother) {
  enum : int { kFirstAsleep = kFirstOwn, kSecondAsleep, kFirstIn, kSecondIn };
  CRITICAL_SECTION* cs = NewSection();
  const Stop first{Point::kMarkedBeforeSleep, kFirstAsleep, kFirstAsleep};
  const Stop second{Point::kMarkedBeforeSleep, kSecondAsleep, kSecondAsleep};
  EnterCriticalSection(cs);
  Start(&first, kFirstIn, [cs] { EnterAndLeave(cs); });
  Start(&second, kSecondIn, [cs] { EnterAndLeave(cs); });
  ASSERT_TRUE(steps_->WaitFor(kFirstAsleep));
  ASSERT_TRUE(steps_->WaitFor(kSecondAsleep));
  std::this_thread::sleep_for(kFallAsleep);
  LeaveCriticalSection(cs);
  EXPECT_TRUE(Finished(kFirstIn, 0)) << "a sleeper is still out: lost";
  EXPECT_TRUE(Finished(kSecondIn, 1)) << "a sleeper is still out: lost";
}

}  // namespace
