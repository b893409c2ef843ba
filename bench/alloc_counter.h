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
  // Bytes held now, as the allocator counts them (malloc_usable_size), of
  // what this thread allocated less what it freed while HeldBytesCounted
  // is alive: a measure for one thread that frees what it allocated.
  std::int64_t held = 0;
};

// Counts `held` on this thread while it lives; off otherwise, so that the
// timed benchmarks pay nothing for it.
class HeldBytesCounted {
 public:
  HeldBytesCounted();
  ~HeldBytesCounted();
  HeldBytesCounted(const HeldBytesCounted&) = delete;
  HeldBytesCounted& operator=(const HeldBytesCounted&) = delete;
};

// This thread's totals since it started.
AllocCount ThreadAllocCount();

}  // namespace bench

#endif  // KELOCOMMON_BENCH_ALLOC_COUNTER_H_
