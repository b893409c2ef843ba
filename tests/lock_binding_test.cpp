// A program that defines its own functions with the critical-section names
// (a Windows compatibility layer, say) must not replace the records' locks,
// which belong to the library. Its definitions still serve its own calls,
// CSync's on its sections included.
//
// This program's definitions do nothing but count, so a record that used
// them would have no lock at all.

#include <atomic>
#include <chrono>

#include "gtest/gtest.h"
#include "kelocommon.h"
#include "record_checks.h"

namespace {

std::atomic<int> g_calls{0};

}  // namespace

extern "C" {
void InitializeCriticalSection(CRITICAL_SECTION*) { ++g_calls; }
void EnterCriticalSection(CRITICAL_SECTION*) { ++g_calls; }
void LeaveCriticalSection(CRITICAL_SECTION*) { ++g_calls; }
void DeleteCriticalSection(CRITICAL_SECTION*) { ++g_calls; }
}

namespace {

TEST(LockBinding, RecordsDoNotCallTheProgramsDefinitions) {
  g_calls = 0;
  {
    Record record;
    record.set("a", "1");
    EXPECT_STREQ(record.get("a"), "1");
    record.parse("b=2;CMD=x", 9);
    EXPECT_EQ(record.str(), "CMD=x;b=2;");
    Record copy(record);
    record = copy;
    record.clear();
  }
  EXPECT_EQ(g_calls, 0);
}

// A record over this program's definitions would lose sets.
TEST(LockBinding, RecordsStayLockedAgainstConcurrentSets) {
  g_calls = 0;
  EXPECT_EQ(kelocommon_test::LostSetsOfDifferentKeys(
                8, 2000, std::chrono::milliseconds(30000)),
            0);
  EXPECT_EQ(g_calls, 0);
}

TEST(LockBinding, CSyncUsesTheProgramsDefinitionsOnItsSections) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  g_calls = 0;
  {
    CSync guard(&section);
    guard.unlock();
  }
  EXPECT_EQ(g_calls, 2);  // one enter, one leave
  DeleteCriticalSection(&section);
}

}  // namespace
