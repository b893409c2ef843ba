/*
 * Replaces the global operator new and delete with versions over malloc and free that add to
 * thread-local counters. Nothing resets the totals, so a caller takes a snapshot before and after
 * the work and subtracts. A scoped object switches the tracking of held bytes on and off.
 */
#include "alloc_counter.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace {

thread_local bench::AllocCount counts;
thread_local bool count_held = false;

void* CountedAlloc(std::size_t size) {
  // Counted before malloc runs, so a failed attempt counts too.
  ++counts.calls;
  counts.bytes += size;
  // malloc(0) may return null; operator new must not.
  void* p = std::malloc(size != 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  if (count_held) {
    // The usable size can exceed the request; CountedFree subtracts the same measure, so a block's
    // two entries cancel out.
    counts.held += static_cast<std::int64_t>(malloc_usable_size(p));
  }
  return p;
}

void CountedFree(void* p) {
  if (count_held && p != nullptr) {
    // Read before free, while the block is still valid. A block allocated before counting began is
    // subtracted too, so held can go negative.
    counts.held -= static_cast<std::int64_t>(malloc_usable_size(p));
  }
  std::free(p);
}

}  // namespace

namespace bench {

AllocCount ThreadAllocCount() { return counts; }

HeldBytesCounted::HeldBytesCounted() { count_held = true; }
HeldBytesCounted::~HeldBytesCounted() { count_held = false; }

}  // namespace bench

void* operator new(std::size_t size) { return CountedAlloc(size); }
void* operator new[](std::size_t size) { return CountedAlloc(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // An exception leaving a noexcept function would end the program, so bad_alloc becomes null
  // here.
  try {
    return CountedAlloc(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return CountedAlloc(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
// The size passed in is ignored, since free needs only the pointer.
void operator delete(void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept {
  CountedFree(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  CountedFree(p);
}
