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
// Defined by the test.
extern std::atomic<bool> fence_refused;  // the kernel refuses the fence
// Every wake lost, as one in a race can be.
extern std::atomic<bool> wakes_lost;

inline bool FenceRefused() { return fence_refused.load(); }
inline bool WakesLost() { return wakes_lost.load(); }
#else
inline bool FenceRefused() { return false; }
inline bool WakesLost() { return false; }
#endif

}  // namespace seams
}  // namespace kelocommon

#endif  // KELOCOMMON_SYNC_TEST_SEAMS_H_
