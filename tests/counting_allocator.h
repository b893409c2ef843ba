// Test support: a replacement of the global operator new and delete that
// counts the heap blocks live at any moment, and fails allocations of one
// thread as told. Linked into a test executable, it serves every allocation
// of the process; on ELF platforms the shared library's too, which
// LibraryAllocationsComeToThisAllocator confirms. (A Windows DLL keeps its
// own, so tests that need it are built for other platforms only.)

#ifndef KELOCOMMON_TESTS_COUNTING_ALLOCATOR_H_
#define KELOCOMMON_TESTS_COUNTING_ALLOCATOR_H_

#include <cstdint>
#include <limits>
#include <ostream>

namespace kelocommon_test {

// Heap blocks handed out and not yet freed, by any thread, and their bytes
// (as malloc_usable_size counts them).
std::int64_t LiveBlocks();
std::int64_t LiveBytes();

enum class FailMode {
  kOnce,        // the allocation numbered fail_at fails
  kFromThenOn,  // it and every one after it fail
  kRandomly,    // each fails with a chance of 1 in fail_at
};

void PrintTo(FailMode mode, std::ostream* os);

constexpr std::int64_t kNever = (std::numeric_limits<std::int64_t>::max)();

// Counts, and fails as told, the allocations of this thread while alive.
// Calls hook(context) once, on this thread, from its next release of a heap
// block, before the block is freed: a test's way to act at the moment a
// library call frees, between two holds of a record's lock for instance. The
// hook may allocate and free.
void OnNextRelease(void (*hook)(void* context), void* context);

class Armed {
 public:
  struct Result {
    std::int64_t allocations;
    bool injected;
  };

  Armed(std::int64_t fail_at, FailMode mode, std::uint32_t seed = 1);
  ~Armed();
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;

  Result Stop();
};

}  // namespace kelocommon_test

#endif  // KELOCOMMON_TESTS_COUNTING_ALLOCATOR_H_
