// What the record promises where a test needs a seam to reach it: parses
// held between their two holds, a std::string's length limit (1 GiB in a
// 32-bit program) made small enough to fill. Built from the library's
// sources with KELOCOMMON_TEST_SEAMS on (record/test_seams.h), over the
// counting allocator.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "counting_allocator.h"
#include "gtest/gtest.h"
#include "kelocommon.h"
#include "kelocommon_c.h"
#include "record/entry_arena.h"
#include "record/parse_session.h"
#include "record/test_seams.h"

namespace kelocommon {
namespace seams {
void (*after_emptying)() = nullptr;
std::size_t text_limit = static_cast<std::size_t>(-1);
}  // namespace seams
}  // namespace kelocommon

namespace {

using kelocommon::EntryArena;
using kelocommon_test::LiveBlocks;
using kelocommon_test::LiveBytes;
namespace seams = kelocommon::seams;

void Parse(Record& r, const std::string& text) {
  r.parse(text.data(), static_cast<std::int32_t>(text.size()));
}

// --- A string's limit --------------------------------------------------------

class TextLimit : public ::testing::Test {
 protected:
  void SetUp() override { seams::text_limit = 1000; }
  void TearDown() override { seams::text_limit = static_cast<std::size_t>(-1); }
};

// A key or value split by a dropped quote is copied; beyond what a string
// holds, that is exhausted memory: std::bad_alloc in C++, the pairs before
// it kept, and KELO_ERROR_NO_MEMORY from C, never an exception.
TEST_F(TextLimit, ParseOfACopiedTextBeyondItIsExhaustedMemory) {
  const std::string beyond(1500, 'x');
  const struct {
    const char* name;
    std::string text;
  } kCases[] = {
      {"a value", "a=1;v=x\"" + beyond + "\";"},
      {"a key", "a=1;\"k\"" + beyond + "=v;"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Record r;
    r.set("old", "gone");
    EXPECT_THROW(Parse(r, c.text), std::bad_alloc);
    EXPECT_EQ(r.str(), "a=1;");
    kelo_record* handle = kelo_record_new();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(kelo_record_parse(handle, c.text.data(),
                                static_cast<std::int32_t>(c.text.size())),
              KELO_ERROR_NO_MEMORY);
    kelo_record_free(handle);
  }
  // A plain value is never copied, and a copied one within the limit fits.
  Record r;
  Parse(r, "v=" + beyond + ";w=x\"" + std::string(900, 'y') + "\";");
  EXPECT_EQ(r.get("v"), beyond);
  EXPECT_EQ(std::strlen(r.get("w")), 901u);
}

// A text that lies in the record is copied before the record lets go of it;
// beyond what a string holds, that is exhausted memory too, the record left
// empty, and within it the copy is read.
TEST_F(TextLimit, ParseOfATextInTheRecordBeyondItIsExhaustedMemory) {
  const std::string beyond = "a=1;b=" + std::string(1500, 'x') + ";";
  const std::string within = "a=1;b=" + std::string(900, 'y') + ";";
  Record r;
  r.set("m", beyond.c_str());
  EXPECT_THROW(r.parse(r.get("m"), static_cast<std::int32_t>(beyond.size())),
               std::bad_alloc);
  EXPECT_EQ(r.size(), 0u);
  r.set("m", within.c_str());
  r.parse(r.get("m"), static_cast<std::int32_t>(within.size()));
  EXPECT_EQ(r.str(), within);

  kelo_record* handle = kelo_record_new();
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(kelo_record_set(handle, "m", beyond.c_str()), KELO_OK);
  EXPECT_EQ(kelo_record_parse(handle, kelo_record_get(handle, "m"),
                              static_cast<std::int32_t>(beyond.size())),
            KELO_ERROR_NO_MEMORY);
  EXPECT_EQ(kelo_record_size(handle), 0u);
  kelo_record_free(handle);
}

TEST_F(TextLimit, FindOfAValueBeyondItIsExhaustedMemory) {
  const std::string beyond(1500, 'x');
  Record r;
  r.set("v", beyond.c_str());
  r.set("short", "fits");
  std::string value = "unchanged";
  EXPECT_THROW(r.find("v", value), std::bad_alloc);
  EXPECT_EQ(value, "unchanged");
  EXPECT_TRUE(r.find("short", value));
  EXPECT_EQ(value, "fits");

  kelo_record* handle = kelo_record_new();
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(kelo_record_set(handle, "v", beyond.c_str()), KELO_OK);
  char buffer[16] = "guard";
  std::size_t length = 7;
  EXPECT_EQ(kelo_record_find(handle, "v", buffer, sizeof buffer, &length),
            KELO_ERROR_NO_MEMORY);
  EXPECT_EQ(length, 7u);
  EXPECT_STREQ(buffer, "guard");
  kelo_record_free(handle);
}

// --- Parses held between their two holds -------------------------------------

// Starts parses on threads of their own and holds each where it has emptied
// the record and not yet taken the lock again, until Release.
class HeldParses {
 public:
  HeldParses() {
    current = this;
    seams::after_emptying = &Arrive;
  }
  ~HeldParses() {
    Release();
    for (std::thread& t : threads_) t.join();
    seams::after_emptying = nullptr;
    current = nullptr;
  }
  HeldParses(const HeldParses&) = delete;
  HeldParses& operator=(const HeldParses&) = delete;

  // Returns once the parse of `text` is held.
  void Start(Record& r, const std::string& text) {
    std::unique_lock<std::mutex> lock(mutex_);
    const int before = arrived_;
    threads_.emplace_back([&r, &text] {
      held_thread = true;
      Parse(r, text);
    });
    changed_.wait(lock, [&] { return arrived_ > before; });
  }

  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  static void Arrive() {
    if (!held_thread) return;
    HeldParses& self = *current;
    std::unique_lock<std::mutex> lock(self.mutex_);
    ++self.arrived_;
    self.changed_.notify_all();
    self.changed_.wait(lock, [&self] { return self.released_; });
  }

  static HeldParses* current;
  static thread_local bool held_thread;
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool released_ = false;
  std::vector<std::thread> threads_;
};

HeldParses* HeldParses::current = nullptr;
thread_local bool HeldParses::held_thread = false;

std::string Pairs(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += "key" + std::to_string(i) + "=value " + std::to_string(i) +
            " of the text;";
  }
  return text;
}

std::int64_t PairsRoom(const std::string& text) {
  std::int64_t room = 0;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find(';', start);
    room += static_cast<std::int64_t>(end - start - 1 + kelocommon::kPairRoom);
    start = end + 1;
  }
  return room;
}

// What kelocommon.h allows a running parse beside the record's bound: the
// blocks its own text can fill, each with its header and malloc's share, and
// the arrays of the record's index that its pairs could reuse.
std::int64_t HeldAllowance(const std::string& text) {
  const std::size_t room =
      kelocommon::MaxRoomOfPairs(text.size()) + EntryArena::kLargestBlock +
      kelocommon::kIndexRoomPerTextByte * (text.size() + 3);
  const std::size_t blocks = room / EntryArena::kFirstBlock + 1;
  return static_cast<std::int64_t>(room +
                                   blocks * (EntryArena::kBlockHeader + 32));
}

// Parses held after emptying a record that parse after parse refilled: each
// holds no more than its own text can fill, not what it emptied out.
TEST(HeldParses, EachHoldsNoMoreThanItsOwnTextCanFill) {
  const std::string large = Pairs(20000);
  const std::string tiny = "a=1;b=2;";
  for (const std::string* held_text : {&tiny, &large}) {
    SCOPED_TRACE(held_text->size());
    const std::int64_t bytes_before = LiveBytes();
    const std::int64_t blocks_before = LiveBlocks();
    Record r;
    Parse(r, large);
    {
      HeldParses held;
      std::int64_t allowance = 0;
      for (int i = 0; i < 3; ++i) {
        held.Start(r, *held_text);
        Parse(r, large);  // refills the record, with blocks of its own
        allowance += HeldAllowance(*held_text);
      }
      const std::int64_t room = PairsRoom(large);
      const std::int64_t bound =
          room + room +
          room / static_cast<std::int64_t>(EntryArena::kBoundShare) +
          static_cast<std::int64_t>(kelocommon::kRecordSlack) + allowance +
          (LiveBlocks() - blocks_before) * 32;
      EXPECT_LE(LiveBytes() - bytes_before, bound)
          << "while three parses are held";
    }
    // Released, each took over the pairs stored meanwhile.
    EXPECT_EQ(r.get("key19999"), std::string("value 19999 of the text"));
  }
}

}  // namespace
