// CSync and the critical section beneath it.
//
// Entries and releases are observed through behaviour only, so the same tests
// run over the POSIX stand-in and over Windows' own sections: a probe thread
// tries to enter the section, and a thread's count of entries is found by
// leaving the section step by step and probing after each step.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "kelocommon.h"

#if defined(_WIN32)
#include <windows.h>  // the critical-section calls
#else
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include "test_threads.h"

#if defined(__SANITIZE_THREAD__)
#define KELO_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KELO_TEST_TSAN 1
#endif
#endif

namespace {

using kelocommon_test::RunOnThreads;
using std::chrono::milliseconds;

// A probe that must get through a free section may take this long; it only
// bounds a failure, a passing check returns as soon as the probe is through.
constexpr milliseconds kFree{5000};
// A probe blocked this long counts the section as held. A slow probe can
// only make such a check pass when it should fail, never the reverse.
constexpr milliseconds kHeld{50};
// The bound on a whole test body, so that a deadlock fails instead of hangs.
constexpr milliseconds kBody{30000};

bool Ready(std::future<void>& f, milliseconds limit) {
  return f.wait_for(limit) == std::future_status::ready;
}

// A thread that enters and leaves a section once.
class Probe {
 public:
  explicit Probe(CRITICAL_SECTION* cs) {
    auto done = std::make_shared<std::promise<void>>();
    done_ = done->get_future();
    thread_ = std::thread([cs, done] {
      EnterCriticalSection(cs);
      LeaveCriticalSection(cs);
      done->set_value();
    });
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  ~Probe() {
    if (thread_.joinable()) thread_.detach();
  }

  bool ThroughWithin(milliseconds limit) {
    if (!Ready(done_, limit)) return false;
    if (thread_.joinable()) thread_.join();
    return true;
  }

 private:
  std::future<void> done_;
  std::thread thread_;
};

// Another thread that takes a section, through a guard or directly, says so
// once it holds it, and keeps it until released (or until kBody passes).
class OtherThread {
 public:
  enum How { kGuard, kDirect };

  OtherThread(CRITICAL_SECTION* cs, How how) {
    auto entered = std::make_shared<std::promise<void>>();
    auto finished = std::make_shared<std::promise<void>>();
    entered_ = entered->get_future();
    finished_ = finished->get_future();
    std::shared_future<void> release = release_.get_future().share();
    thread_ = std::thread([cs, how, entered, finished, release] {
      if (how == kGuard) {
        CSync guard(cs);
        entered->set_value();
        release.wait_for(kBody);
      } else {
        EnterCriticalSection(cs);
        entered->set_value();
        release.wait_for(kBody);
        LeaveCriticalSection(cs);
      }
      finished->set_value();
    });
  }
  OtherThread(const OtherThread&) = delete;
  OtherThread& operator=(const OtherThread&) = delete;
  ~OtherThread() {
    Release();
    if (Ready(finished_, kFree)) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }

  bool EnteredWithin(milliseconds limit) { return Ready(entered_, limit); }
  void Release() {
    if (!released_) release_.set_value();
    released_ = true;
  }
  bool FinishedWithin(milliseconds limit) { return Ready(finished_, limit); }

 private:
  std::promise<void> release_;
  bool released_ = false;
  std::future<void> entered_;
  std::future<void> finished_;
  std::thread thread_;
};

// Sections made for one test, and the probes that looked at them. At the end
// every section must be free; it is deleted only once every probe got
// through, and otherwise leaked, since a blocked probe still uses it.
class SectionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto& cs : sections_) {
      EXPECT_TRUE(OthersCanEnter(cs.get())) << "a section is still held";
    }
    // One bound for all probes: a section still held keeps each of them out.
    const auto deadline = std::chrono::steady_clock::now() + kFree;
    bool all_through = true;
    for (auto& p : probes_) {
      const auto now = std::chrono::steady_clock::now();
      const auto left =
          deadline > now
              ? std::chrono::duration_cast<milliseconds>(deadline - now)
              : milliseconds(0);
      all_through = p->ThroughWithin(left) && all_through;
    }
    if (!all_through) {
      for (auto& cs : sections_) static_cast<void>(cs.release());
      return;
    }
    for (auto& cs : sections_) DeleteCriticalSection(cs.get());
  }

  CRITICAL_SECTION* NewSection() {
    sections_.push_back(std::make_unique<CRITICAL_SECTION>());
    InitializeCriticalSection(sections_.back().get());
    return sections_.back().get();
  }

  // Runs the test body on a thread of its own and waits for it, bounded.
  // A body that never returns is deadlocked: report it and end the process,
  // rather than hang or free what the stuck thread still uses.
  template <typename Body>
  void Run(Body body) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread thread([body, done] {
      body();
      done->set_value();
    });
    if (!Ready(finished, kBody)) {
      std::fprintf(stderr, "test body still running after %lld ms: deadlock\n",
                   static_cast<long long>(kBody.count()));
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(1);
    }
    thread.join();
  }

  // Whether another thread gets into `cs` (within kFree).
  bool OthersCanEnter(CRITICAL_SECTION* cs) {
    probes_.push_back(std::make_unique<Probe>(cs));
    return probes_.back()->ThroughWithin(kFree);
  }

  // Whether another thread stays out of `cs` for kHeld.
  bool OthersBlocked(CRITICAL_SECTION* cs) {
    return !StartProbe(cs)->ThroughWithin(kHeld);
  }

  // A probe of `cs`, left to run.
  Probe* StartProbe(CRITICAL_SECTION* cs) {
    probes_.push_back(std::make_unique<Probe>(cs));
    return probes_.back().get();
  }

  // Whether the calling thread holds exactly `n` entries of `cs`: after each
  // of n-1 leaves others are still kept out, after the n-th they get in.
  // Every entry it left is made again before it returns, and it never leaves
  // more than it found held, so the guards' own state is left untouched.
  ::testing::AssertionResult HoldsEntries(CRITICAL_SECTION* cs, int n) {
    int left = 0;
    bool fewer = false;
    for (; left < n; ++left) {
      if (!OthersBlocked(cs)) {
        fewer = true;
        break;
      }
      LeaveCriticalSection(cs);
    }
    const bool others_got_in = !fewer && OthersCanEnter(cs);
    for (int i = 0; i < left; ++i) EnterCriticalSection(cs);
    if (fewer) {
      return ::testing::AssertionFailure()
             << "held " << left << " entries, expected " << n;
    }
    if (!others_got_in) {
      return ::testing::AssertionFailure()
             << "held more than the " << n << " entries expected";
    }
    return ::testing::AssertionSuccess();
  }

 private:
  std::vector<std::unique_ptr<CRITICAL_SECTION>> sections_;
  std::vector<std::unique_ptr<Probe>> probes_;
};

class CSyncGuard : public SectionTest {};
class SyncSection : public SectionTest {};

// --- The guard on its own ---------------------------------------------------

// One guard, made holding, then each step in turn, the thread's entries of
// the section checked after it: 'L' guard.lock(), 'U' guard.unlock(), 'E' an
// entry the thread makes directly (which shows whether a guard that no longer
// holds leaves the section once more than it entered). The guard's
// destruction leaves the direct entries alone.
const struct {
  const char* name;
  const char* steps;
  const char* entries;  // after each step
} kSingleGuardCases[] = {
    {"construct enters once, destroy releases", "", ""},
    {"unlock releases, later unlocks do nothing", "UEU", "011"},
    {"lock while holding makes no second entry", "LL", "11"},
    {"unlock and lock alternate", "ULULUL", "010101"},
    {"lock beside a direct entry takes one of its own", "UEL", "012"},
};

TEST_F(CSyncGuard, EachStepOfOneGuardKeepsItsEntryCount) {
  CRITICAL_SECTION* cs = NewSection();
  Run([&] {
    for (const auto& c : kSingleGuardCases) {
      SCOPED_TRACE(c.name);
      int direct = 0;
      {
        CSync guard(cs);
        EXPECT_TRUE(HoldsEntries(cs, 1)) << "when made";
        for (int i = 0; c.steps[i] != '\0'; ++i) {
          switch (c.steps[i]) {
            case 'L':
              guard.lock();
              break;
            case 'U':
              guard.unlock();
              break;
            default:
              EnterCriticalSection(cs);
              ++direct;
              break;
          }
          EXPECT_TRUE(HoldsEntries(cs, c.entries[i] - '0'))
              << "after step " << i + 1 << ", " << c.steps[i];
        }
      }
      EXPECT_TRUE(HoldsEntries(cs, direct)) << "after the destructor";
      for (; direct > 0; --direct) LeaveCriticalSection(cs);
    }
  });
}

// A null guard makes no call: one would crash on the null pointer, or take
// an entry of the section this thread holds.
TEST_F(CSyncGuard, NullSectionNeverCallsThePlatform) {
  CRITICAL_SECTION* cs = NewSection();
  Run([&] {
    EnterCriticalSection(cs);
    {
      CSync guard(nullptr);
      guard.lock();
      guard.unlock();
      guard.unlock();
      guard.lock();
      CSync copy(guard);
      CSync other(nullptr);
      other.unlock();
      other = guard;
      guard = other;
    }
    EXPECT_TRUE(HoldsEntries(cs, 1));
    LeaveCriticalSection(cs);
  });
}

// --- Several entries on one thread -------------------------------------------

TEST_F(CSyncGuard, NestedGuardsEachHoldOneEntry) {
  CRITICAL_SECTION* cs = NewSection();
  Run([&] {
    {
      CSync outer(cs);
      {
        CSync inner(cs);
        EXPECT_TRUE(HoldsEntries(cs, 2));
      }
      EXPECT_TRUE(HoldsEntries(cs, 1));
    }
    EXPECT_TRUE(HoldsEntries(cs, 0));

    // Released out of order.
    std::optional<CSync> first(std::in_place, cs);
    CSync second(cs);
    first.reset();
    EXPECT_TRUE(HoldsEntries(cs, 1));
    second.unlock();
    EXPECT_TRUE(HoldsEntries(cs, 0));
  });
}

TEST_F(CSyncGuard, GuardOnDirectlyEnteredSectionAddsOneEntry) {
  CRITICAL_SECTION* cs = NewSection();
  Run([&] {
    EnterCriticalSection(cs);
    {
      CSync guard(cs);
      EXPECT_TRUE(HoldsEntries(cs, 2));
    }
    EXPECT_TRUE(HoldsEntries(cs, 1));
    LeaveCriticalSection(cs);
  });
}

// --- Another thread
// -----------------------------------------------------------

TEST_F(CSyncGuard, OtherThreadWaitsInConstructorUntilGuardLetsGo) {
  enum LetGo { kUnlock, kDestroy };
  for (LetGo how : {kUnlock, kDestroy}) {
    CRITICAL_SECTION* cs = NewSection();
    Run([&] {
      SCOPED_TRACE(how == kUnlock ? "by unlock" : "by destruction");
      std::optional<CSync> mine(std::in_place, cs);
      OtherThread other(cs, OtherThread::kGuard);
      EXPECT_FALSE(other.EnteredWithin(milliseconds(100)));
      if (how == kUnlock) {
        mine->unlock();
      } else {
        mine.reset();
      }
      ASSERT_TRUE(other.EnteredWithin(kFree));
      EXPECT_TRUE(OthersBlocked(cs));  // now the other thread holds it
      other.Release();
      ASSERT_TRUE(other.FinishedWithin(kFree));
      ASSERT_TRUE(OthersCanEnter(cs));  // the other guard let go
      if (mine) {
        mine->lock();
        EXPECT_TRUE(HoldsEntries(cs, 1));
      }
    });
  }
}

TEST_F(CSyncGuard, LockWaitsWhileAnotherThreadHolds) {
  CRITICAL_SECTION* cs = NewSection();
  Run([&] {
    // The guard lives on a thread of its own, since its lock blocks.
    std::promise<void> unlocked, go, locked, done;
    std::future<void> unlocked_f = unlocked.get_future();
    std::future<void> locked_f = locked.get_future();
    std::shared_future<void> go_f = go.get_future().share();
    std::shared_future<void> done_f = done.get_future().share();
    std::thread owner([&, go_f, done_f] {
      CSync guard(cs);
      guard.unlock();
      unlocked.set_value();
      go_f.wait_for(kBody);
      guard.lock();
      locked.set_value();
      done_f.wait_for(kBody);
    });
    ASSERT_TRUE(Ready(unlocked_f, kFree));
    {
      OtherThread other(cs, OtherThread::kDirect);
      ASSERT_TRUE(other.EnteredWithin(kFree));
      go.set_value();
      EXPECT_FALSE(Ready(locked_f, milliseconds(100)));
      other.Release();
      EXPECT_TRUE(Ready(locked_f, kFree));
    }
    EXPECT_TRUE(OthersBlocked(cs));  // the guard holds again
    done.set_value();
    owner.join();
    EXPECT_TRUE(OthersCanEnter(cs));
  });
}

// --- Copies and assignment
// ----------------------------------------------------

TEST_F(CSyncGuard, CopyOfHoldingGuardHoldsAnEntryOfItsOwn) {
  CRITICAL_SECTION* cs = NewSection();
  Run([&] {
    {
      CSync source(cs);
      {
        CSync copy(source);
        EXPECT_TRUE(HoldsEntries(cs, 2));
        source.unlock();
        EXPECT_TRUE(HoldsEntries(cs, 1));  // the copy still holds
        // The copy is the point: it enters the section for itself.
        // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
        CSync copy_of_copy(copy);
        EXPECT_TRUE(HoldsEntries(cs, 2));
      }
      EXPECT_TRUE(HoldsEntries(cs, 0));
      source.lock();
      EXPECT_TRUE(HoldsEntries(cs, 1));
    }
    EXPECT_TRUE(HoldsEntries(cs, 0));
  });
}

TEST_F(CSyncGuard, CopyOfNonHoldingGuardDoesNotHold) {
  CRITICAL_SECTION* cs = NewSection();
  Run([&] {
    CSync source(cs);
    source.unlock();
    CSync copy(source);
    EXPECT_TRUE(HoldsEntries(cs, 0));
    copy.lock();  // the copy has the source's section
    EXPECT_TRUE(HoldsEntries(cs, 1));
    copy.unlock();
    EXPECT_TRUE(HoldsEntries(cs, 0));
  });
}

// `target = source` over every mix of holding, not holding, one section, two
// sections and none. Counted: entries of sections a and b right after the
// assignment, and after target.unlock(); target.lock(), which shows the
// section the target took.
TEST_F(CSyncGuard, AssignmentReleasesOwnEntryAndTakesSourceState) {
  enum Which { kA, kB, kNone };
  const struct {
    Which source_on;
    bool source_holds;
    Which target_on;
    bool target_holds;
    int after_a, after_b;
    int relocked_a, relocked_b;
  } kCases[] = {
      {kA, true, kA, true, 2, 0, 2, 0},
      {kA, true, kA, false, 2, 0, 2, 0},
      {kA, false, kA, true, 0, 0, 1, 0},
      {kA, false, kA, false, 0, 0, 1, 0},
      {kA, true, kB, true, 2, 0, 2, 0},
      {kA, true, kB, false, 2, 0, 2, 0},
      {kA, false, kB, true, 0, 0, 1, 0},
      {kA, false, kB, false, 0, 0, 1, 0},
      {kNone, true, kB, true, 0, 0, 0, 0},
      {kNone, false, kB, true, 0, 0, 0, 0},
      {kA, true, kNone, true, 2, 0, 2, 0},
      {kA, false, kNone, false, 0, 0, 1, 0},
  };
  for (const auto& c : kCases) {
    // Sections of its own for each case, so that a fault in one cannot
    // block the next.
    CRITICAL_SECTION* a = NewSection();
    CRITICAL_SECTION* b = NewSection();
    auto section = [&](Which w) {
      return w == kA   ? a
             : w == kB ? b
                       : static_cast<CRITICAL_SECTION*>(nullptr);
    };
    Run([&] {
      SCOPED_TRACE(::testing::Message()
                   << "source on "
                   << "ABN"[c.source_on]
                   << (c.source_holds ? " holding" : " not holding")
                   << ", target on "
                   << "ABN"[c.target_on]
                   << (c.target_holds ? " holding" : " not holding"));
      {
        CSync source(section(c.source_on));
        if (!c.source_holds) source.unlock();
        CSync target(section(c.target_on));
        if (!c.target_holds) target.unlock();

        EXPECT_EQ(&(target = source), &target);
        EXPECT_TRUE(HoldsEntries(a, c.after_a));
        EXPECT_TRUE(HoldsEntries(b, c.after_b));

        target.unlock();
        target.lock();
        EXPECT_TRUE(HoldsEntries(a, c.relocked_a));
        EXPECT_TRUE(HoldsEntries(b, c.relocked_b));
      }
      EXPECT_TRUE(HoldsEntries(a, 0));
      EXPECT_TRUE(HoldsEntries(b, 0));
    });
  }
}

TEST_F(CSyncGuard, SelfAssignmentChangesNothing) {
  CRITICAL_SECTION* cs = NewSection();
  Run([&] {
    CSync guard(cs);
    CSync& same = guard;

    guard = same;
    EXPECT_TRUE(HoldsEntries(cs, 1));
    guard.unlock();  // still holding before, so this releases
    EXPECT_TRUE(HoldsEntries(cs, 0));

    guard = same;
    EXPECT_TRUE(HoldsEntries(cs, 0));
    guard.lock();
    EXPECT_TRUE(HoldsEntries(cs, 1));
  });
}

// --- The section's own contract, through the four calls ----------------------

TEST_F(SyncSection, ReentryNeedsOneLeavePerEntry) {
  CRITICAL_SECTION* cs = NewSection();
  Run([&] {
    EXPECT_TRUE(HoldsEntries(cs, 0));
    for (int i = 0; i < 3; ++i) EnterCriticalSection(cs);
    EXPECT_TRUE(HoldsEntries(cs, 3));
    for (int i = 0; i < 3; ++i) LeaveCriticalSection(cs);
    EXPECT_TRUE(HoldsEntries(cs, 0));
  });
}

// Several threads wait at once, asleep by the time the holder leaves; the
// last leave lets every one in, each waiter's leave waking the next. The
// body stays on the test's main thread (nothing in it can block): run alone,
// as ctest runs each test, the entries are made while the process has one
// thread, and the waiters come after.
TEST_F(SyncSection, EveryWaiterGetsInOnlyAfterTheLastLeave) {
  CRITICAL_SECTION* cs = NewSection();
  EnterCriticalSection(cs);
  EnterCriticalSection(cs);
  std::vector<Probe*> waiters;
  for (int i = 0; i < 4; ++i) waiters.push_back(StartProbe(cs));
  EXPECT_FALSE(waiters[0]->ThroughWithin(milliseconds(100)));
  LeaveCriticalSection(cs);
  for (Probe* waiter : waiters) {
    EXPECT_FALSE(
        waiter->ThroughWithin(milliseconds(waiter == waiters[0] ? 100 : 0)));
  }
  LeaveCriticalSection(cs);
  for (Probe* waiter : waiters) EXPECT_TRUE(waiter->ThroughWithin(kFree));
}

TEST_F(SyncSection, HolderOnAnotherThreadKeepsOthersOut) {
  CRITICAL_SECTION* cs = NewSection();
  Run([&] {
    OtherThread holder(cs, OtherThread::kDirect);
    ASSERT_TRUE(holder.EnteredWithin(kFree));
    EXPECT_TRUE(OthersBlocked(cs));
    holder.Release();
    ASSERT_TRUE(holder.FinishedWithin(kFree));
    EXPECT_TRUE(OthersCanEnter(cs));
  });
}

TEST_F(SyncSection, SectionsAreIndependent) {
  CRITICAL_SECTION* a = NewSection();
  CRITICAL_SECTION* b = NewSection();
  Run([&] {
    EnterCriticalSection(a);
    EXPECT_TRUE(OthersBlocked(a));
    EXPECT_TRUE(OthersCanEnter(b));
    LeaveCriticalSection(a);
  });
}

#if defined(__linux__) && !defined(NDEBUG)
// The library's own lock checks in a debug build that only the holder
// leaves, once per entry: a leave that breaks that ends the process, where
// it would otherwise free a lock that another thread holds.
TEST(SyncSectionDeathTest, ALeaveByAThreadThatDoesNotHoldItIsCaught) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* name;
    void (*run)(CRITICAL_SECTION* cs);
  } kCases[] = {
      {"a section nobody holds",
       [](CRITICAL_SECTION* cs) { LeaveCriticalSection(cs); }},
      {"one leave more than entries",
       [](CRITICAL_SECTION* cs) {
         EnterCriticalSection(cs);
         EnterCriticalSection(cs);
         LeaveCriticalSection(cs);
         LeaveCriticalSection(cs);
         LeaveCriticalSection(cs);
       }},
      {"a section another thread holds",
       [](CRITICAL_SECTION* cs) {
         std::thread([cs] { EnterCriticalSection(cs); }).join();
         LeaveCriticalSection(cs);
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EXPECT_DEATH(c.run(&cs), "left");
    DeleteCriticalSection(&cs);
  }
}
#endif

// A section that one thread has entered many times in a row, alone, must
// still keep others out while that thread holds it, re-entered, let them in
// at its last leave, and from then on keep that thread out while another
// holds it.
constexpr int kEntriesAlone = 5000;

void EnterAlone(CRITICAL_SECTION* cs) {
  for (int i = 0; i < kEntriesAlone; ++i) {
    EnterCriticalSection(cs);
    LeaveCriticalSection(cs);
  }
}

TEST_F(SyncSection, ThreadThatEnteredItOftenAloneStillKeepsOthersOut) {
  CRITICAL_SECTION* cs = NewSection();
  Run([&] {
    EnterAlone(cs);
    EnterCriticalSection(cs);
    EnterCriticalSection(cs);
    EXPECT_TRUE(HoldsEntries(cs, 2));
    LeaveCriticalSection(cs);
    LeaveCriticalSection(cs);
  });
}

TEST_F(SyncSection, ThreadThatEnteredItOftenAloneWaitsForTheNextHolder) {
  CRITICAL_SECTION* cs = NewSection();
  Run([&] {
    EnterAlone(cs);
    OtherThread holder(cs, OtherThread::kDirect);
    ASSERT_TRUE(holder.EnteredWithin(kFree));
    std::atomic<bool> entered{false};
    bool entered_while_held = true;
    std::thread releaser([&] {
      std::this_thread::sleep_for(kHeld);
      entered_while_held = entered.load();
      holder.Release();
    });
    EnterCriticalSection(cs);
    entered = true;
    LeaveCriticalSection(cs);
    releaser.join();
    EXPECT_FALSE(entered_while_held);
  });
}

// --- Mutual exclusion under contention -------------------------------------

// Work per test, shared out over the threads, so a run with 16 threads
// takes about as long as one with 2.
constexpr int kGuardOperations = 16000;

std::string ThreadCountName(const ::testing::TestParamInfo<int>& param) {
  return std::to_string(param.param) + "Threads";
}

// What threads do inside the section. The count is a plain integer on
// purpose: without mutual exclusion increments get lost (and a thread
// sanitizer reports the race). The occupancy counter catches two threads
// inside at once directly.
struct Counters {
  std::int64_t total = 0;
  std::atomic<int> occupants{0};
  std::atomic<int> overlaps{0};

  void Critical() {
    if (occupants.fetch_add(1) != 0) ++overlaps;
    ++total;
    occupants.fetch_sub(1);
  }
};

struct GuardPattern {
  const char* name;
  int increments;  // Critical() calls per run
  void (*run)(CRITICAL_SECTION* cs, Counters& c);
};

const GuardPattern kGuardPatterns[] = {
    {"one guard", 1,
     [](CRITICAL_SECTION* cs, Counters& c) {
       CSync guard(cs);
       c.Critical();
     }},
    {"nested guards", 3,
     [](CRITICAL_SECTION* cs, Counters& c) {
       CSync outer(cs);
       c.Critical();
       {
         CSync inner(cs);
         c.Critical();
       }
       c.Critical();  // still held by the outer guard
     }},
    {"unlock and lock again", 2,
     [](CRITICAL_SECTION* cs, Counters& c) {
       CSync guard(cs);
       c.Critical();
       guard.unlock();
       guard.unlock();
       guard.lock();
       guard.lock();
       c.Critical();
     }},
    {"copy outlives the original's unlock", 1,
     [](CRITICAL_SECTION* cs, Counters& c) {
       CSync guard(cs);
       CSync copy(guard);
       guard.unlock();
       c.Critical();  // held through the copy's own entry
     }},
    {"assigned guard holds its own entry", 1,
     [](CRITICAL_SECTION* cs, Counters& c) {
       CSync holder(cs);
       CSync other(nullptr);
       other = holder;
       holder.unlock();
       c.Critical();
     }},
    {"guard inside a direct entry", 2,
     [](CRITICAL_SECTION* cs, Counters& c) {
       EnterCriticalSection(cs);
       {
         CSync guard(cs);
         c.Critical();
       }
       c.Critical();  // the direct entry remains
       LeaveCriticalSection(cs);
     }},
    {"direct entries, twice", 1,
     [](CRITICAL_SECTION* cs, Counters& c) {
       EnterCriticalSection(cs);
       EnterCriticalSection(cs);
       c.Critical();
       LeaveCriticalSection(cs);
       LeaveCriticalSection(cs);
     }},
    {"outer relocked, then an inner guard", 1,
     [](CRITICAL_SECTION* cs, Counters& c) {
       CSync outer(cs);
       outer.unlock();
       outer.lock();
       CSync inner(cs);
       c.Critical();
     }},
    {"deep nesting", 5,
     [](CRITICAL_SECTION* cs, Counters& c) {
       CSync g1(cs);
       CSync g2(cs);
       CSync g3(cs);
       c.Critical();
       g2.unlock();
       c.Critical();
       CSync g4(g3);
       g1.unlock();
       c.Critical();
       g3.unlock();
       c.Critical();
       g4.unlock();
       // Nothing held now; take it once more through a fresh guard.
       CSync g5(cs);
       c.Critical();
     }},
};
constexpr int kPatternCount =
    static_cast<int>(sizeof kGuardPatterns / sizeof kGuardPatterns[0]);

// The same hand-over under load, on fresh sections: one thread works alone
// for a while, and goes on while others join in, so that they take the
// section from it at every point of its work.
TEST(SectionHandOver, CountsStayExactWhenOthersJoinAThreadThatWorkedAlone) {
  constexpr int kSections = 40;
  constexpr int kJoining = 3;
  constexpr int kEach = 2000;
  for (int round = 0; round < kSections; ++round) {
    struct State {
      CRITICAL_SECTION cs;
      Counters counters;
      std::atomic<bool> go{false};
    };
    auto state = std::make_unique<State>();
    State* s = state.get();
    InitializeCriticalSection(&s->cs);
    const bool finished = RunOnThreads(
        1 + kJoining,
        [s, round](int t) {
          if (t == 0) {
            for (int i = 0; i < kEntriesAlone + kEach; ++i) {
              if (i == kEntriesAlone - round * 3) s->go = true;
              EnterCriticalSection(&s->cs);
              s->counters.Critical();
              LeaveCriticalSection(&s->cs);
            }
            return;
          }
          while (!s->go) std::this_thread::yield();
          for (int i = 0; i < kEach; ++i) {
            EnterCriticalSection(&s->cs);
            s->counters.Critical();
            LeaveCriticalSection(&s->cs);
          }
        },
        kBody);
    if (!finished) {
      (void)state.release();
      FAIL() << "threads did not finish";
    }
    constexpr std::int64_t kTotal = kEntriesAlone + (1 + kJoining) * kEach;
    EXPECT_EQ(s->counters.total, kTotal);
    EXPECT_EQ(s->counters.overlaps.load(), 0);
    DeleteCriticalSection(&s->cs);
  }
}

class GuardStress : public ::testing::TestWithParam<int> {};

// Every thread cycles through all guard patterns on one section; the total
// is exact and the section is free at the end.
TEST_P(GuardStress, CountsUnderGuardsAreExact) {
  const int threads = GetParam();
  const int iterations = 2 * kGuardOperations / threads;
  struct State {
    CRITICAL_SECTION cs;
    Counters counters;
  };
  auto state = std::make_unique<State>();
  InitializeCriticalSection(&state->cs);

  std::int64_t expected = 0;
  for (int t = 0; t < threads; ++t) {
    for (int n = 0; n < iterations; ++n) {
      expected += kGuardPatterns[(t + n) % kPatternCount].increments;
    }
  }

  State* s = state.get();
  bool finished = RunOnThreads(
      threads,
      [s, iterations](int t) {
        for (int n = 0; n < iterations; ++n) {
          kGuardPatterns[(t + n) % kPatternCount].run(&s->cs, s->counters);
        }
      },
      kBody);
  // A guard that kept an entry would keep another thread out for ever.
  finished = finished && RunOnThreads(
                             1,
                             [s](int) {
                               EnterCriticalSection(&s->cs);
                               LeaveCriticalSection(&s->cs);
                             },
                             std::chrono::milliseconds(5000));
  if (!finished) {
    (void)state.release();
    FAIL() << "a guard left the section held";
  }
  EXPECT_EQ(state->counters.total, expected);
  EXPECT_EQ(state->counters.overlaps.load(), 0);
  DeleteCriticalSection(&state->cs);
}

// Each pattern alone, so a failure names the pattern at fault.
TEST(GuardStress, EachPatternAloneOnEightThreads) {
  for (const GuardPattern& pattern : kGuardPatterns) {
    SCOPED_TRACE(pattern.name);
    const int threads = 8;
    const int iterations = 2000;
    struct State {
      CRITICAL_SECTION cs;
      Counters counters;
    };
    auto state = std::make_unique<State>();
    InitializeCriticalSection(&state->cs);
    State* s = state.get();
    const GuardPattern* p = &pattern;
    const bool finished = RunOnThreads(
        threads,
        [s, p](int) {
          for (int n = 0; n < iterations; ++n) p->run(&s->cs, s->counters);
        },
        kBody);
    if (!finished) {
      (void)state.release();
      FAIL() << "threads did not finish";
    }
    EXPECT_EQ(state->counters.total,
              std::int64_t{threads} * iterations * pattern.increments);
    EXPECT_EQ(state->counters.overlaps.load(), 0);
    DeleteCriticalSection(&state->cs);
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, GuardStress, ::testing::Values(2, 4, 8, 16),
                         ThreadCountName);

// --- Many sections, threads that come and go
// ----------------------------------

// Sections with what each guards: a plain count, and who is inside.
struct GuardedSection {
  CRITICAL_SECTION cs;
  Counters counters;
};

// A small fast generator, one per thread, so that threads pick sections in
// different orders.
std::uint32_t NextRandom(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

// One thread's work on many sections: each step takes one section, or two
// in address order (as a pair of records is locked), enters each again up
// to twice, and changes what they guard. Returns the entries it made into
// each section's count.
void WorkOnSections(std::vector<GuardedSection>& sections, std::uint32_t seed,
                    int steps, std::vector<std::int64_t>& made) {
  std::uint32_t random = seed;
  const auto count = static_cast<std::uint32_t>(sections.size());
  for (int i = 0; i < steps; ++i) {
    GuardedSection* a = &sections[NextRandom(random) % count];
    GuardedSection* b = &sections[NextRandom(random) % count];
    if (b < a) std::swap(a, b);
    const int again = static_cast<int>(NextRandom(random) % 3);
    EnterCriticalSection(&a->cs);
    for (int n = 0; n < again; ++n) EnterCriticalSection(&a->cs);
    if (b != a) EnterCriticalSection(&b->cs);
    a->counters.Critical();
    ++made[static_cast<std::size_t>(a - sections.data())];
    if (b != a) {
      b->counters.Critical();
      ++made[static_cast<std::size_t>(b - sections.data())];
      LeaveCriticalSection(&b->cs);
    }
    for (int n = 0; n < again; ++n) LeaveCriticalSection(&a->cs);
    a->counters.Critical();  // still held by its first entry
    ++made[static_cast<std::size_t>(a - sections.data())];
    LeaveCriticalSection(&a->cs);
  }
}

// Many sections, many threads, re-entered and taken in pairs; threads end
// and new ones start in rounds, as a pool that grows and shrinks does, and
// the new ones mostly get the memory (and so the thread pointer and id) of
// those that ended. Every count is exact and every section free at the end.
TEST(SectionStress, ManySectionsThreadsThatEndAndNewOnesInTheirPlace) {
  constexpr int kSectionCount = 12;
  constexpr int kRounds = 6;
  constexpr int kThreads = 6;
  constexpr int kSteps = 5000;
  auto sections = std::make_unique<std::vector<GuardedSection>>(kSectionCount);
  for (auto& s : *sections) InitializeCriticalSection(&s.cs);
  std::vector<std::int64_t> expected(kSectionCount, 0);
  std::vector<std::vector<std::int64_t>> made(
      kThreads, std::vector<std::int64_t>(kSectionCount, 0));
  std::vector<GuardedSection>* all = sections.get();
  for (int round = 0; round < kRounds; ++round) {
    const bool finished = RunOnThreads(
        kThreads,
        [all, round, &made](int t) {
          WorkOnSections(*all,
                         static_cast<std::uint32_t>(round * kThreads + t + 1),
                         kSteps, made[static_cast<std::size_t>(t)]);
        },
        kBody);
    if (!finished) {
      (void)sections.release();
      FAIL() << "threads of round " << round << " did not finish";
    }
  }
  for (const auto& m : made) {
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] += m[i];
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    GuardedSection& s = (*sections)[i];
    EXPECT_EQ(s.counters.total, expected[i]) << i;
    EXPECT_EQ(s.counters.overlaps.load(), 0) << i;
  }
  const bool free = RunOnThreads(
      1,
      [all](int) {
        for (auto& s : *all) {
          EnterCriticalSection(&s.cs);
          LeaveCriticalSection(&s.cs);
        }
      },
      kBody);
  if (!free) {
    (void)sections.release();
    FAIL() << "a section was left held";
  }
  for (auto& s : *sections) DeleteCriticalSection(&s.cs);
}

#if !defined(_WIN32)
// A thread that entered and left a section, and ended, leaves nothing of
// itself in it: a new thread with the same thread id must wait while
// another holds the section, and not take the section for one it holds.
TEST_F(SyncSection, ANewThreadWithAnEndedThreadsIdIsNoOwner) {
  CRITICAL_SECTION* cs = NewSection();
  Run([&] {
    int reused = 0;
    for (int round = 0; round < 20; ++round) {
      pthread_t ended{};
      std::thread([cs, &ended] {
        ended = pthread_self();
        EnterCriticalSection(cs);
        EnterCriticalSection(cs);
        LeaveCriticalSection(cs);
        LeaveCriticalSection(cs);
      }).join();
      // This thread holds it; the next thread made gets the ended one's
      // memory.
      EnterCriticalSection(cs);
      auto in = std::make_shared<std::promise<pthread_t>>();
      std::future<pthread_t> in_f = in->get_future();
      std::thread next([cs, in] {
        EnterCriticalSection(cs);
        in->set_value(pthread_self());
        LeaveCriticalSection(cs);
      });
      EXPECT_NE(in_f.wait_for(kHeld), std::future_status::ready)
          << "a new thread got in while another held the section";
      LeaveCriticalSection(cs);
      ASSERT_EQ(in_f.wait_for(kFree), std::future_status::ready);
      if (pthread_equal(in_f.get(), ended)) ++reused;
      next.join();
    }
    // Not a condition of the test, only of its strength.
    RecordProperty("thread_ids_reused", reused);
  });
}

// fork() while other threads use sections: in the child, the sections that
// the forking thread held are still its own, entered again and left as
// before, and threads that the child starts share them and new ones. The
// sections the other threads were using are left alone in the child, as
// with any lock.
TEST(SectionFork, TheChildsThreadsShareTheSectionsTheForkingThreadHeld) {
  auto busy = std::make_unique<std::vector<GuardedSection>>(4);
  auto held = std::make_unique<GuardedSection>();
  for (auto& s : *busy) InitializeCriticalSection(&s.cs);
  InitializeCriticalSection(&held->cs);
  std::atomic<bool> stop{false};
  std::vector<GuardedSection>* all = busy.get();
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([all, &stop, t] {
      std::vector<std::int64_t> made(all->size(), 0);
      for (std::uint32_t seed = static_cast<std::uint32_t>(t) + 1; !stop;
           seed += 4) {
        WorkOnSections(*all, seed, 50, made);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EnterCriticalSection(&held->cs);
  EnterCriticalSection(&held->cs);
  const pid_t child = fork();
  if (child == 0) {
    alarm(20);  // a lost lock ends the child, which the parent reports
    LeaveCriticalSection(&held->cs);  // still held once
    auto fresh = std::make_unique<std::vector<GuardedSection>>(3);
    for (auto& s : *fresh) InitializeCriticalSection(&s.cs);
    std::vector<GuardedSection>* mine = fresh.get();
    GuardedSection* h = held.get();
    std::vector<std::thread> threads;
    std::vector<std::vector<std::int64_t>> made(
        4, std::vector<std::int64_t>(mine->size(), 0));
    std::atomic<int> held_entries{0};
    auto work = [mine, h, &made, &held_entries](int t) {
      for (int i = 0; i < 500; ++i) {
        CSync guard(&h->cs);
        h->counters.Critical();
        ++held_entries;
        WorkOnSections(*mine, static_cast<std::uint32_t>(i * 4 + t + 1), 2,
                       made[static_cast<std::size_t>(t)]);
      }
    };
    // ThreadSanitizer cannot follow threads started after a fork of a
    // process with threads: there the child's one thread does their work.
#if defined(KELO_TEST_TSAN)
    constexpr bool kThreadsInChild = false;
#else
    constexpr bool kThreadsInChild = true;
#endif
    for (int t = 0; t < 4 && kThreadsInChild; ++t)
      threads.emplace_back(work, t);
    // The threads wait for the forking thread's last entry.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool kept_out = held_entries.load() == 0;
    LeaveCriticalSection(&held->cs);
    for (int t = 0; t < 4 && !kThreadsInChild; ++t) work(t);
    for (auto& t : threads) t.join();
    bool exact = kept_out && held->counters.total == 2000 &&
                 held->counters.overlaps.load() == 0;
    for (std::size_t i = 0; i < mine->size(); ++i) {
      std::int64_t sum = 0;
      for (const auto& m : made) sum += m[i];
      exact = exact && (*mine)[i].counters.total == sum &&
              (*mine)[i].counters.overlaps.load() == 0;
    }
    _exit(exact ? 0 : 3);
  }
  LeaveCriticalSection(&held->cs);
  LeaveCriticalSection(&held->cs);
  stop = true;
  for (auto& t : workers) t.join();
  ASSERT_GT(child, 0) << "fork failed";
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status))
      << "the child did not finish (a signal: " << WTERMSIG(status)
      << "; 14 is its alarm, a lost lock)";
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "in the child, counts were lost or threads got in together";
  for (auto& s : *busy) DeleteCriticalSection(&s.cs);
  DeleteCriticalSection(&held->cs);
}
#endif

}  // namespace
