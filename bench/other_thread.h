// One more thread, idle while it lives. glibc's locks and allocator, and the
// library's lock, skip their atomic operations while a process has one
// thread. A client of a thread-safe record has threads, so the benchmarks
// and the instruction counts run as in such a process.

#ifndef KELOCOMMON_BENCH_OTHER_THREAD_H_
#define KELOCOMMON_BENCH_OTHER_THREAD_H_

#include <condition_variable>
#include <mutex>
#include <thread>

namespace bench {

class OtherThread {
 public:
  // Returns once the thread waits, so that every run takes the same way
  // through its start and its end (an instruction count's too).
  OtherThread()
      : idle_([this] {
          std::unique_lock<std::mutex> lock(mutex_);
          waiting_ = true;
          done_.notify_one();
          done_.wait(lock, [this] { return finished_; });
        }) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return waiting_; });
  }
  ~OtherThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    done_.notify_one();
    idle_.join();
  }
  OtherThread(const OtherThread&) = delete;
  OtherThread& operator=(const OtherThread&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool waiting_ = false;
  bool finished_ = false;
  std::thread idle_;  // last: starts once the members it uses exist
};

}  // namespace bench

#endif  // KELOCOMMON_BENCH_OTHER_THREAD_H_
