// Exhausted memory through kelocommon.hpp: a C function's NULL or
// KELO_ERROR_NO_MEMORY becomes std::bad_alloc, and the record is left as
// kelocommon.h says. And every record a value of the header's Record held is
// freed, whichever way it went.
//
// The program replaces the global operator new, which on ELF platforms the
// shared library's allocations call too; while a thread is failing, every
// allocation it makes, in the library or here, fails.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "gtest/gtest.h"
#include "kelocommon.h"

namespace {

thread_local bool t_failing = false;
// Blocks from the replaced operator new not yet freed, by any thread.
std::atomic<std::int64_t> g_live_blocks{0};

void* Allocate(std::size_t size) {
  if (t_failing) throw std::bad_alloc();
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  g_live_blocks.fetch_add(1, std::memory_order_relaxed);
  return p;
}

// Out of line, so that the compiler does not take a delete of memory from
// new for a free of it (-Wmismatched-new-delete).
__attribute__((noinline)) void Release(void* p) noexcept {
  if (p == nullptr) return;
  g_live_blocks.fetch_sub(1, std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }

namespace {

// Runs `f` with every allocation of this thread failing; whether it threw
// std::bad_alloc.
bool ThrowsBadAlloc(const std::function<void()>& f) {
  bool threw = false;
  t_failing = true;
  try {
    f();
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  t_failing = false;
  return threw;
}

const std::string kLong(100, 'L');  // a value no string holds in place

TEST(NoMemory, EachFailingCallThrowsAndKeepsTheRecord) {
  Record source;
  source.set("long", kLong.c_str());
  source.set("a", "1");
  Record target;
  target.set("kept", "as it was");
  const std::string target_text = target.str();
  std::string found = "unchanged";

  const struct {
    const char* call;
    std::function<void()> run;
  } kCases[] = {
      {"Record()", [] { static_cast<void>(Record()); }},
      {"Record(const Record&)", [&] { static_cast<void>(Record(source)); }},
      {"operator=", [&] { target = source; }},
      {"set", [&] { target.set("new key", kLong.c_str()); }},
      {"find", [&] { source.find("long", found); }},
  };
  for (const auto& c : kCases) {
    EXPECT_TRUE(ThrowsBadAlloc(c.run)) << c.call;
    EXPECT_EQ(target.str(), target_text) << c.call;
    EXPECT_EQ(target.size(), 1u) << c.call;
  }
  // A moved-from record that fails to take a copy stays moved-from, and
  // takes one once memory is there.
  Record moved(std::move(target));
  // Assigning to the moved-from record is what is tested.
  // NOLINTNEXTLINE(bugprone-use-after-move)
  EXPECT_TRUE(ThrowsBadAlloc([&] { target = source; }));
  target = source;
  EXPECT_EQ(target.str(), source.str());
  target = std::move(moved);
  EXPECT_EQ(found, "unchanged");
  EXPECT_EQ(source.str(), "a=1;long=" + kLong + ";");
  // A failed parse keeps what it stored after emptying the record: here,
  // with no allocation granted, nothing.
  EXPECT_TRUE(ThrowsBadAlloc([&] { target.parse("x=1;y=2", 7); }));
  EXPECT_EQ(target.str(), "");
}

TEST(NoMemory, StrOnAThreadWithoutItsTextThrows) {
  Record r;
  r.set("a", "1");
  bool threw = false;
  std::thread([&] { threw = ThrowsBadAlloc([&] { r.str(); }); }).join();
  EXPECT_TRUE(threw);
  EXPECT_EQ(r.str(), "a=1;");
}

TEST(NoMemory, CallsThatNeedNoMemoryStillWork) {
  Record r;
  r.set("a", "1");
  std::string value;
  static_cast<void>(r.str());  // this thread's text exists
  t_failing = true;
  const bool got = std::strcmp(r.get("a"), "1") == 0;
  const bool has = r.find("a", value);  // fits the header's own buffer
  const std::string& text = r.str();    // fits the room the text has
  const bool same = text == "a=1;";
  int visited = 0;
  r.visit(
      [&](const char*, std::size_t, const char*, std::size_t) { ++visited; });
  const std::size_t size = r.size();
  r.clear();
  t_failing = false;
  EXPECT_TRUE(got);
  EXPECT_TRUE(has);
  EXPECT_EQ(value, "1");
  EXPECT_TRUE(same);
  EXPECT_EQ(visited, 1);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(r.str(), "");
}

// Each way a record's handle goes (moved from, moved over, assigned over,
// destroyed) frees every record exactly once: the library's blocks balance.
TEST(HeapBlocks, EveryRecordIsFreedWhicheverWayItGoes) {
  {
    Record warm;  // this thread's result text, made before the count
    warm.set("warm", kLong.c_str());
    static_cast<void>(warm.str());
  }
  const std::int64_t before = g_live_blocks.load();
  {
    Record a;
    a.set("a", kLong.c_str());
    Record b;
    b.set("b", kLong.c_str());
    a = std::move(b);  // a's own record freed, b's taken over
    Record c(std::move(a));
    c = Record();  // c's record freed, a temporary's taken over
    Record d;
    d.set("d", kLong.c_str());
    d = c;             // copied into d's record
    b = std::move(d);  // into a moved-from record
    Record& self = b;
    b = std::move(self);
    EXPECT_EQ(b.str(), "");
  }
  EXPECT_EQ(g_live_blocks.load(), before) << "blocks leaked";
}

}  // namespace
