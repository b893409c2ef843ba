// Counts the calls of the global operator new made by the calling thread, so
// a benchmark can report allocations per call and bytes per entry. The
// counting operators replace the global ones for the whole benchmark
// program, the library's own allocations included; the counters are per
// thread, so the threaded benchmarks pay no shared cache line for them.

#ifndef KELOCOMMON_BENCH_ALLOC_COUNTER_H_
#define KELOCOMMON_BENCH_ALLOC_COUNTER_H_

#include <cstdint>

namespace bench {

struct AllocCount {
  std::uint64_t calls = 0;
  std::uint64_t bytes = 0;  // as requested, without the allocator's overhead
};

// This thread's totals since it started.
AllocCount ThreadAllocCount();

}  // namespace bench

#endif  // KELOCOMMON_BENCH_ALLOC_COUNTER_H_
