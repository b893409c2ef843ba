// The result text of Record::str belongs to the calling thread. It stays
// valid after its thread has ended, until the next str call on any thread,
// and texts of ended threads are freed rather than kept (a risk with
// thread-local objects inside a DLL).

#include <atomic>
#include <cstddef>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "kelocommon.h"

TEST(ResultText, IsFreedWhenItsThreadEnds) {
  // Each thread leaves a text of 1 MiB behind: 4 GiB in all, more than a
  // 32-bit address space holds. If the texts of finished threads were kept,
  // even in part, str or the next thread would run out of memory here;
  // elsewhere a leak checker reports them.
  const std::string value(std::size_t{1} << 20, 'v');
  Record record;
  record.set("k", value.c_str());
  const std::size_t text_size = value.size() + 3;  // "k=" value ";"

  constexpr int kThreads = 4096;
  constexpr int kAtOnce = 8;
  std::atomic<int> wrong_size{0};
  std::atomic<int> out_of_memory{0};
  for (int started = 0; started < kThreads && out_of_memory == 0;
       started += kAtOnce) {
    std::vector<std::thread> threads;
    try {
      for (int i = 0; i < kAtOnce; ++i) {
        threads.emplace_back([&] {
          try {
            if (record.str().size() != text_size) ++wrong_size;
          } catch (const std::bad_alloc&) {
            ++out_of_memory;
          }
        });
      }
    } catch (const std::system_error&) {  // no memory left for a thread
      ++out_of_memory;
    }
    for (std::thread& t : threads) t.join();
  }
  EXPECT_EQ(out_of_memory, 0) << "texts of finished threads were not freed";
  EXPECT_EQ(wrong_size, 0);
}

// A worker hands its text to another thread and ends. The text is large, so
// that freeing it gives its pages back and a read of freed text faults even
// without a sanitizer.
TEST(ResultText, OutlivesItsThreadUntilTheNextStr) {
  const std::string value(std::size_t{4} << 20, 'v');
  Record record;
  record.set("k", value.c_str());
  const std::string* text = nullptr;
  std::thread([&] { text = &record.str(); }).join();
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(*text == "k=" + value + ";");
}

TEST(ResultText, OtherThreadsEndingLeaveThisThreadsTextAlone) {
  Record record;
  record.set("mine", "1");
  std::string& mine = record.str();

  Record other;
  other.set("theirs", "2");
  for (int i = 0; i < 16; ++i) {
    std::thread([&] { EXPECT_EQ(other.str(), "theirs=2;"); }).join();
  }
  EXPECT_EQ(mine, "mine=1;");
  // cppcheck-suppress knownConditionTrueFalse ; what the test checks
  EXPECT_EQ(&record.str(), &mine);
}
