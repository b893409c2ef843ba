// Internal: the points where a test build of the lock's sources
// (KELOCOMMON_TEST_SEAMS defined, see tests/record_seams_test.cpp) steps in.
// In the library they are the plain behaviour and cost nothing.

#ifndef KELOCOMMON_SYNC_TEST_SEAMS_H_
#define KELOCOMMON_SYNC_TEST_SEAMS_H_

#ifdef KELOCOMMON_TEST_SEAMS
#include <atomic>
#endif

namespace kelocommon {
namespace seams {

#ifdef KELOCOMMON_TEST_SEAMS
inline std::atomic<bool> fence_refused{false};  // the kernel refuses the fence
// Every leave is one that found the lock uncontended and then missed the
// sleepers' count: what the fence is there for.
inline std::atomic<bool> stale_leaves{false};

// Called by a thread that found a lock biased to it, before it marks
// itself in: the moment when another thread may take the bias away.
inline std::atomic<void (*)()> before_biased_mark{nullptr};
// Called by that thread after its mark, before its second look at the bias.
inline std::atomic<void (*)()> after_biased_mark{nullptr};

inline bool FenceRefused() { return fence_refused.load(); }
inline bool StaleLeaves() { return stale_leaves.load(); }
inline void BeforeBiasedMark() {
  if (void (*step)() = before_biased_mark.load()) step();
}
inline void AfterBiasedMark() {
  if (void (*step)() = after_biased_mark.load()) step();
}
#else
inline bool FenceRefused() { return false; }
inline bool StaleLeaves() { return false; }
inline void BeforeBiasedMark() {}
inline void AfterBiasedMark() {}
#endif

}  // namespace seams
}  // namespace kelocommon

#endif  // KELOCOMMON_SYNC_TEST_SEAMS_H_
