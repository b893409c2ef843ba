// Benchmark support: the fastest block of calls in a benchmark's loop.
//
// A call of a few nanoseconds, or a message of a few hundred, takes in every
// moment that a neighbour on the same core slowed it, and a repetition's mean
// over a tenth of a second swings with what the neighbours do. The fastest
// block of kBlock calls (a few microseconds) is the call's cost undisturbed,
// for both sides of a ratio alike. Reported as the counter floor_ns, per call.

#ifndef KELOCOMMON_BENCH_BLOCK_FLOOR_H_
#define KELOCOMMON_BENCH_BLOCK_FLOOR_H_

#include <benchmark/benchmark.h>

#include <chrono>
#include <limits>

namespace bench {

template <int kBlock>
class BlockFloor {
 public:
  // After each call.
  void Tick() {
    if (++calls_ != kBlock) return;
    const Clock::time_point now = Clock::now();
    const double ns =
        std::chrono::duration<double, std::nano>(now - start_).count() / kBlock;
    if (ns < best_) best_ = ns;
    start_ = now;
    calls_ = 0;
  }

  void Report(benchmark::State& state) const {
    if (best_ < std::numeric_limits<double>::infinity()) {
      state.counters["floor_ns"] = best_;
    }
  }

 private:
  using Clock = std::chrono::steady_clock;
  int calls_ = 0;
  Clock::time_point start_ = Clock::now();
  double best_ = std::numeric_limits<double>::infinity();
};

}  // namespace bench

#endif  // KELOCOMMON_BENCH_BLOCK_FLOOR_H_
