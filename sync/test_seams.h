// Internal: the points where a test build of the lock's sources
// (KELOCOMMON_TEST_SEAMS defined, see tests/lock_seams_test.cpp) steps in.
// In the library they are the plain behaviour and cost nothing.

#ifndef KELOCOMMON_SYNC_TEST_SEAMS_H_
#define KELOCOMMON_SYNC_TEST_SEAMS_H_

#ifdef KELOCOMMON_TEST_SEAMS
#include <atomic>
#endif

namespace kelocommon {
namespace seams {

// The points of the Linux lock's protocol between two of its steps, where
// another thread's step may come.
enum class Point {
  kTakeFailed,         // a thread found the lock taken, before it marks it
  kMarkedBeforeSleep,  // a sleeper marked the lock, before its futex wait
  kLeaveBeforeWake,    // a leave freed a marked lock, before its wake
};

#ifdef KELOCOMMON_TEST_SEAMS
// Set by the test: called at each point.
inline std::atomic<void (*)(Point)> at_point{nullptr};
inline void At(Point point) {
  if (void (*step)(Point) = at_point.load()) step(point);
}
#else
inline void At(Point) {}
#endif

}  // namespace seams
}  // namespace kelocommon

#endif  // KELOCOMMON_SYNC_TEST_SEAMS_H_
