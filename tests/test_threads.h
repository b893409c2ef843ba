// Test support: run work on several threads with a deadline, so that a
// deadlock fails a test, with every thread's backtrace, instead of hanging
// it.

#ifndef KELOCOMMON_TESTS_TEST_THREADS_H_
#define KELOCOMMON_TESTS_TEST_THREADS_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "hang_report.h"

namespace kelocommon_test {

// Runs body(0) .. body(count - 1), each on its own thread, all released at
// once. Returns true when every call returned within `limit`; the threads
// are then joined. On false, with what every thread is doing printed
// (hang_report.h), the threads are detached and may still be
// running: the caller must keep alive (leak) everything they use.
inline bool RunOnThreads(int count, std::function<void(int)> body,
                         std::chrono::milliseconds limit) {
  struct Shared {
    std::function<void(int)> body;
    std::atomic<bool> go{false};
    std::atomic<int> started{0};
    std::mutex mutex;
    std::condition_variable finished_cv;
    int finished = 0;
  };
  auto shared = std::make_shared<Shared>();
  shared->body = std::move(body);

  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([shared, i] {
      ++shared->started;
      while (!shared->go.load(std::memory_order_acquire)) {
        std::this_thread::yield();
      }
      shared->body(i);
      std::lock_guard<std::mutex> lock(shared->mutex);
      ++shared->finished;
      shared->finished_cv.notify_all();
    });
  }
  shared->go.store(true, std::memory_order_release);

  bool all_done;
  {
    std::unique_lock<std::mutex> lock(shared->mutex);
    all_done = shared->finished_cv.wait_for(
        lock, limit, [&] { return shared->finished == count; });
  }
  if (!all_done) {
    // A thread that never started is not the code under test hanging.
    kelocommon_test::ReportThreads(
        shared->started.load() == count
            ? "the threads did not finish in time"
            : "some threads made for the calls did not start in time");
  }
  for (auto& t : threads) {
    if (all_done) {
      t.join();
    } else {
      t.detach();
    }
  }
  return all_done;
}

// The end of a test whose threads RunOnThreads ran over `state`: true when
// they all finished. Otherwise it records a failure that says `what` and
// leaks the state, which the threads may still use, and returns false: the
// test then returns at once.
template <typename State>
bool FinishedElseLeak(bool finished, std::unique_ptr<State>& state,
                      const char* what) {
  if (finished) return true;
  (void)state.release();
  ADD_FAILURE() << what;
  return false;
}

}  // namespace kelocommon_test

#endif  // KELOCOMMON_TESTS_TEST_THREADS_H_
