/*
 * Routes the global new and delete through a few helpers: the forms of new end in Allocate or
 * AllocateAligned, the forms of delete in Release. An allocation first asks InjectFailure whether
 * it must fail, then takes a block from the C library and counts it. Release runs a pending hook,
 * takes the block off the counters and frees it. The counters are shared by all threads, while the
 * failure state and the hook belong to one thread.
 */
#include "counting_allocator.h"

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace kelocommon_test {
namespace {

std::atomic<std::int64_t> g_live_blocks{0};
std::atomic<std::int64_t> g_live_bytes{0};

// Needs a live block, not null. The usable size is counted because it can be asked again at
// release: both times it is the same number, so the bytes added come off exactly.
void Count(void* p, std::int64_t sign) {
  g_live_blocks.fetch_add(sign, std::memory_order_relaxed);
  g_live_bytes.fetch_add(
      sign * static_cast<std::int64_t>(malloc_usable_size(p)),
      std::memory_order_relaxed);
}

// Failure injection is per thread, so that only the thread under test sees
// it (and a helper thread checking a lock is never failed).
thread_local bool t_armed = false;
thread_local FailMode t_mode = FailMode::kOnce;
thread_local bool t_injected = false;
thread_local std::int64_t t_count = 0;
thread_local std::int64_t t_fail_at = 0;
thread_local std::uint32_t t_random = 1;

thread_local void (*t_release_hook)(void*) = nullptr;
thread_local void* t_release_context = nullptr;

// Numbers start at 1 and failed allocations count too: with fail_at 3, kOnce fails the third
// alone, kFromThenOn the third and those after it.
bool InjectFailure() noexcept {
  if (!t_armed) return false;
  ++t_count;
  bool fail;
  switch (t_mode) {
    case FailMode::kOnce:
      fail = t_count == t_fail_at;
      break;
    case FailMode::kFromThenOn:
      fail = t_count >= t_fail_at;
      break;
    default:
      // Xorshift steps, repeatable from the seed: seed 1 gives 270369 first, which 3 divides, so
      // with fail_at 3 the first allocation fails.
      t_random ^= t_random << 13;
      t_random ^= t_random >> 17;
      t_random ^= t_random << 5;
      fail = t_random % static_cast<std::uint64_t>(t_fail_at) == 0;
      break;
  }
  if (fail) t_injected = true;
  return fail;
}

void* Allocate(std::size_t size) noexcept {
  if (InjectFailure()) return nullptr;
  // malloc(0) may return null, which would pass for a failure.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p != nullptr) Count(p, 1);
  return p;
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
  if (InjectFailure()) return nullptr;
  const auto align = static_cast<std::size_t>(alignment);
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t rounded = (size + align - 1) / align * align;
  // Size 20 at alignment 16 becomes 32; size 0 rounds to 0 and takes 16 instead.
  void* p = std::aligned_alloc(align, rounded == 0 ? align : rounded);
  if (p != nullptr) Count(p, 1);
  return p;
}

void Release(void* p) noexcept {
  // Deleting null neither uses up the hook nor changes the counters.
  if (p == nullptr) return;
  if (t_release_hook != nullptr) {
    void (*hook)(void*) = t_release_hook;
    t_release_hook = nullptr;  // first, so that the hook may free
    hook(t_release_context);
  }
  // Comes before free, since the usable size can be asked only of a live block.
  Count(p, -1);
  std::free(p);
}

void* AllocateOrThrow(std::size_t size) {
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* AllocateAlignedOrThrow(std::size_t size, std::align_val_t alignment) {
  void* p = AllocateAligned(size, alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

std::int64_t LiveBlocks() { return g_live_blocks.load(); }
std::int64_t LiveBytes() { return g_live_bytes.load(); }

void OnNextRelease(void (*hook)(void* context), void* context) {
  t_release_context = context;
  t_release_hook = hook;
}

void PrintTo(FailMode mode, std::ostream* os) {
  switch (mode) {
    case FailMode::kOnce:
      *os << "fail once";
      break;
    case FailMode::kFromThenOn:
      *os << "fail from then on";
      break;
    default:
      *os << "fail at random";
      break;
  }
}

// The state is the thread's, not the object's: a second Armed on the same thread restarts the
// count, and the first of them to end disarms both.
Armed::Armed(std::int64_t fail_at, FailMode mode, std::uint32_t seed) {
  t_count = 0;
  t_fail_at = fail_at;
  t_mode = mode;
  // Xorshift would stay at 0 forever.
  t_random = seed == 0 ? 1 : seed;
  t_injected = false;
  t_armed = true;
}

Armed::~Armed() { t_armed = false; }

// Disarms first, so that what the test allocates afterwards neither counts nor fails.
Armed::Result Armed::Stop() {
  t_armed = false;
  return {t_count, t_injected};
}

}  // namespace kelocommon_test

using kelocommon_test::Allocate;
using kelocommon_test::AllocateAligned;
using kelocommon_test::AllocateAlignedOrThrow;
using kelocommon_test::AllocateOrThrow;
using kelocommon_test::Release;

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return AllocateAlignedOrThrow(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return AllocateAlignedOrThrow(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment,
                   const std::nothrow_t&) noexcept {
  return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
  return AllocateAligned(size, alignment);
}

void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
// The size passed is not needed, as Count asks the block itself.
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
// Blocks from aligned_alloc are returned with free as well, so one Release serves both kinds.
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  Release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  Release(p);
}
void operator delete(void* p, std::align_val_t,
                     const std::nothrow_t&) noexcept {
  Release(p);
}
void operator delete[](void* p, std::align_val_t,
                       const std::nothrow_t&) noexcept {
  Release(p);
}
