// The benchmark program's main: Google Benchmark's, run while one more
// thread exists. glibc's locks and allocator, and the library's lock, skip
// their atomic operations while a process has one thread, and the first
// benchmark on several threads would end that halfway through the run. A
// client of a thread-safe record has threads, so every benchmark runs as in
// such a process, both sides of each ratio alike.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

int main(int argc, char** argv) {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::thread idle([&] {
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [&] { return finished; });
  });
  benchmark::Initialize(&argc, argv);
  int status = 0;
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    status = 1;
  } else {
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    finished = true;
  }
  done.notify_one();
  idle.join();
  return status;
}
