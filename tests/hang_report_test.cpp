// The report that a test prints when its deadline passes shows every thread
// of the process: a thread blocked on a lock is in it, with the place it is
// blocked at, and so is the reporting thread.

#include "hang_report.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "gtest/gtest.h"

namespace {

std::string ThreadName(unsigned long id) {
  char name[32];
  std::snprintf(name, sizeof name, "thread %04lx", id);
  return name;
}

TEST(HangReport, ShowsEveryThreadOfTheProcess) {
  std::mutex lock;
  lock.lock();
  std::atomic<unsigned long> blocked_id{0};
  std::thread blocked([&] {
    blocked_id = GetCurrentThreadId();
    const std::lock_guard<std::mutex> hold(lock);
  });
  while (blocked_id == 0) std::this_thread::yield();
  Sleep(200);  // into the lock's wait

  testing::internal::CaptureStdout();
  kelocommon_test::ReportThreads("a test of the report");
  const std::string report = testing::internal::GetCapturedStdout();
  lock.unlock();
  blocked.join();

  EXPECT_NE(report.find("--- a test of the report: the process's threads"),
            std::string::npos);
  EXPECT_NE(report.find("--- end of the threads"), std::string::npos);
  const bool winedbg = report.find("(winedbg: ") != std::string::npos;
  for (const unsigned long id : {blocked_id.load(), GetCurrentThreadId()}) {
    // winedbg's "Backtracing for thread 0123 in process ...", or the list's
    // "thread 0123: at ...".
    EXPECT_NE(report.find(ThreadName(id) + (winedbg ? " in process" : ":")),
              std::string::npos)
        << ThreadName(id) << " is missing from:\n"
        << report;
  }
  if (winedbg) {
    // The blocked thread's backtrace goes down to its wait.
    EXPECT_NE(report.find("Backtrace:"), std::string::npos) << report;
  }
}

}  // namespace
