// Exhausted memory: each allocation an operation makes is failed in turn,
// once alone and once with every allocation after it, and the operation must
// report the failure (std::bad_alloc in C++, its result through the C
// interface), release its lock, keep the record as the operation's guarantee
// says and leak nothing.
//
// Allocations are counted and failed by the replaced operator new of
// counting_allocator.cpp.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "capi/c_result.h"
#include "counting_allocator.h"
#include "gtest/gtest.h"
#include "kelocommon.h"
#include "kelocommon_c.h"

namespace {

using kelocommon_test::Armed;
using kelocommon_test::FailMode;
using kelocommon_test::kNever;
using kelocommon_test::LiveBlocks;
using kelocommon_test::LiveBytes;

// --- Checks -----------------------------------------------------------------

std::string Text(Record& r) { return r.str(); }

// This thread's result text of str, found by the first call on the thread;
// later calls return the same object without calling str again.
std::string& ThreadText() {
  thread_local std::string* text = nullptr;
  if (text == nullptr) {
    Record r;
    text = &r.str();
  }
  return *text;
}

// Heap blocks that the per-thread result text owns, for the leak balance.
std::int64_t HeapBlocks(const std::string& text) {
  return text.capacity() > std::string().capacity() ? 1 : 0;
}

// True when `take_lock`, run on another thread, returns within a bounded
// wait. On false the helper thread is left blocked and the record must be
// leaked.
bool TakesLockInTime(std::function<void()> take_lock) {
  std::packaged_task<void()> task(std::move(take_lock));
  std::future<void> done = task.get_future();
  std::thread helper(std::move(task));
  if (done.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
    helper.detach();
    return false;
  }
  helper.join();
  return true;
}

bool LockIsFree(Record& r) {
  return TakesLockInTime([&r] { (void)r.get("probe"); });
}

bool LockIsFree(kelo_record* r) {
  return TakesLockInTime([r] { (void)kelo_record_get(r, "probe"); });
}

// The entries that visit walks, to hold the count of entries against.
std::size_t Visited(Record& r) {
  std::size_t n = 0;
  r.visit([&n](const char*, std::size_t, const char*, std::size_t) { ++n; });
  return n;
}

std::size_t Visited(kelo_record* r) {
  std::size_t n = 0;
  kelo_record_visit(
      r,
      [](void* count, const char*, std::size_t, const char*, std::size_t) {
        ++*static_cast<std::size_t*>(count);
      },
      &n);
  return n;
}

std::string Text(kelo_record* r) {
  std::string text(kelo_record_str(r, nullptr, 0), '\0');
  kelo_record_str(r, &text[0], text.size() + 1);
  return text;
}

// Room for one Record made in place, so that making it allocates nothing of
// the test's own. (std::optional<Record> will not do: Record's assignment
// takes its source by non-const reference.)
class RecordSlot {
 public:
  // The storage is raw on purpose: a Record is made in it by emplace.
  // cppcheck-suppress uninitMemberVar
  RecordSlot() = default;
  RecordSlot(const RecordSlot&) = delete;
  RecordSlot& operator=(const RecordSlot&) = delete;
  ~RecordSlot() { reset(); }

  template <typename... Args>
  void emplace(Args&&... args) {
    reset();
    record_ = new (storage_) Record(std::forward<Args>(args)...);
  }
  void reset() {
    if (record_ != nullptr) record_->~Record();
    record_ = nullptr;
  }
  bool has_value() const { return record_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  Record& operator*() { return *record_; }
  Record* operator->() { return record_; }

 private:
  alignas(Record) unsigned char storage_[sizeof(Record)];
  Record* record_ = nullptr;
};

// One operation under test, with its fixture made while nothing fails.
class Case {
 public:
  virtual ~Case() = default;
  // The operation itself, run while allocations fail. A C++ operation
  // reports a failure by throwing std::bad_alloc; a C one returns false
  // instead and must never throw.
  virtual bool Run() = 0;
  virtual bool ThroughC() const { return false; }
  // After a reported failure: what the operation guarantees then.
  virtual void ExpectFailedCleanly() = 0;
  // After the operation succeeded.
  virtual void ExpectDone() = 0;
  // Every record whose lock the operation takes.
  virtual std::vector<Record*> Records() { return {}; }
  virtual std::vector<kelo_record*> CRecords() { return {}; }
};

// A record with a few entries, CMD among them, values long enough to need
// heap storage in any string.
void Fill(Record& r) {
  r.set("alpha", "first value, longer than a short string");
  r.set("beta", "second value, also longer than a short one");
  r.set("CMD", "run the command with its arguments");
  r.set("", "the empty key's value");
}

class SetCase : public Case {
 public:
  SetCase(const char* key, const char* value) : key_(key), value_(value) {
    Fill(record_);
    before_ = Text(record_);
    Record expected(record_);
    expected.set(key, value);
    after_ = Text(expected);
  }
  bool Run() override {
    record_.set(key_, value_);
    return true;
  }
  void ExpectFailedCleanly() override { EXPECT_EQ(Text(record_), before_); }
  void ExpectDone() override { EXPECT_EQ(Text(record_), after_); }
  std::vector<Record*> Records() override { return {&record_}; }

 private:
  const char* key_;
  const char* value_;
  Record record_;
  std::string before_;
  std::string after_;
};

class ParseCase : public Case {
 public:
  ParseCase() {
    Fill(record_);
    record_.set("old", "an entry that parse must remove");
    // The pairs that the text gives, in the order parse stores them.
    const std::pair<const char*, const char*> pairs[] = {
        {"alpha", "quoted; value = with separators"},
        {"beta", "plain value, longer than sixteen"},
        {"quoted key = x", "v"},
        {"CMD", "run the command now, please"},
        {"alpha", "second value for alpha, replacing"},
        {"gamma", ""},
    };
    Record state;
    states_.push_back(Text(state));
    for (const auto& [key, value] : pairs) {
      state.set(key, value);
      states_.push_back(Text(state));
    }
  }
  bool Run() override {
    record_.parse(kText, static_cast<std::int32_t>(sizeof kText - 1));
    return true;
  }
  void ExpectFailedCleanly() override {
    // Emptied, then some of the text's pairs in order: never an old entry,
    // never a pair out of turn.
    const std::string now = Text(record_);
    bool is_prefix = false;
    for (const std::string& state : states_) is_prefix |= now == state;
    EXPECT_TRUE(is_prefix) << now;
  }
  void ExpectDone() override { EXPECT_EQ(Text(record_), states_.back()); }
  std::vector<Record*> Records() override { return {&record_}; }

 private:
  static constexpr char kText[] =
      "alpha=\"quoted; value = with separators\";"
      "beta=plain value, longer than sixteen;"
      "\"quoted key = x\"=v;"
      "junk without a key;"
      "CMD=run the command now, please;"
      "alpha=second value for alpha, replacing;"
      "gamma=";
  Record record_;
  std::vector<std::string> states_;
};

class AssignCase : public Case {
 public:
  AssignCase() {
    target_.set("x", "the target's own entry, to be replaced");
    target_.set("y", "another entry of the target, also replaced");
    Fill(source_);
    source_.set("delta", "one more entry to copy, of some length");
    target_before_ = Text(target_);
    source_before_ = Text(source_);
  }
  bool Run() override {
    target_ = source_;
    return true;
  }
  void ExpectFailedCleanly() override {
    EXPECT_EQ(Text(target_), target_before_);
    EXPECT_EQ(Text(source_), source_before_);
  }
  void ExpectDone() override {
    EXPECT_EQ(Text(target_), source_before_);
    EXPECT_EQ(Text(source_), source_before_);
  }
  std::vector<Record*> Records() override { return {&target_, &source_}; }

 private:
  Record target_;
  Record source_;
  std::string target_before_;
  std::string source_before_;
};

class CopyCase : public Case {
 public:
  CopyCase() : CopyCase(Fill) {}
  // A copy of the record that `fill` makes.
  explicit CopyCase(void (*fill)(Record&)) {
    fill(source_);
    before_ = Text(source_);
  }
  bool Run() override {
    copy_.emplace(source_);
    return true;
  }
  void ExpectFailedCleanly() override {
    EXPECT_FALSE(copy_.has_value());
    EXPECT_EQ(Text(source_), before_);
  }
  void ExpectDone() override {
    ASSERT_TRUE(copy_.has_value());
    EXPECT_EQ(Text(*copy_), before_);
    EXPECT_EQ(Text(source_), before_);
  }
  std::vector<Record*> Records() override {
    std::vector<Record*> records{&source_};
    if (copy_) records.push_back(&*copy_);
    return records;
  }

 private:
  Record source_;
  RecordSlot copy_;
  std::string before_;
};

// Texts long enough for parse to sort an array of its pairs and keep it as
// an index, the keys out of order and some repeated. A failure of those
// arrays leaves parse to sort its chain instead (the parse succeeds); any
// other ends it as in ParseCase, with the pairs stored so far.
std::vector<std::pair<std::string, std::string>> LongPairs() {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int i = 0; i < 1200; ++i) {
    pairs.emplace_back(
        "key of the long text " + std::to_string(i * 7919 % 1000),
        "value " + std::to_string(i));
  }
  return pairs;
}

class LongParseCase : public Case {
 public:
  LongParseCase() {
    Fill(record_);
    for (const auto& [key, value] : LongPairs()) {
      text_ += key + "=" + value + ";";
    }
  }
  bool Run() override {
    record_.parse(text_.data(), static_cast<std::int32_t>(text_.size()));
    return true;
  }
  void ExpectFailedCleanly() override {
    const std::string now = Text(record_);
    Record state;
    bool is_prefix = Text(state) == now;
    for (const auto& [key, value] : LongPairs()) {
      if (is_prefix) break;
      state.set(key.c_str(), value.c_str());
      is_prefix = Text(state) == now;
    }
    EXPECT_TRUE(is_prefix);
  }
  void ExpectDone() override {
    Record expected;
    for (const auto& [key, value] : LongPairs()) {
      expected.set(key.c_str(), value.c_str());
    }
    EXPECT_EQ(Text(record_), Text(expected));
    EXPECT_STREQ(record_.get("key of the long text 7"), "value 753");
  }
  std::vector<Record*> Records() override { return {&record_}; }

 private:
  Record record_;
  std::string text_;
};

// A copy of a record of as many entries, which gets an index too.
class LongCopyCase : public CopyCase {
 public:
  LongCopyCase()
      : CopyCase([](Record& r) {
          for (const auto& [key, value] : LongPairs()) {
            r.set(key.c_str(), value.c_str());
          }
        }) {}
  void ExpectDone() override {
    CopyCase::ExpectDone();
    const std::vector<Record*> records = Records();  // the copy second
    if (records.size() == 2) {
      EXPECT_STREQ(records[1]->get("key of the long text 7"), "value 753");
    }
  }
};

class StrCase : public Case {
 public:
  StrCase() {
    Fill(record_);
    before_ = Text(record_);
    // Start from a result text without heap storage, so that str has to
    // allocate.
    std::string& text = ThreadText();
    text.clear();
    text.shrink_to_fit();
  }
  bool Run() override {
    (void)record_.str();
    return true;
  }
  void ExpectFailedCleanly() override { EXPECT_EQ(Text(record_), before_); }
  void ExpectDone() override { EXPECT_EQ(ThreadText(), before_); }
  std::vector<Record*> Records() override { return {&record_}; }

 private:
  Record record_;
  std::string before_;
};

class ConstructCase : public Case {
 public:
  bool Run() override {
    record_.emplace();
    return true;
  }
  void ExpectFailedCleanly() override { EXPECT_FALSE(record_.has_value()); }
  void ExpectDone() override {
    ASSERT_TRUE(record_.has_value());
    record_->set("k", "v");
    EXPECT_EQ(Text(*record_), "k=v;");
  }
  std::vector<Record*> Records() override {
    if (record_) return {&*record_};
    return {};
  }

 private:
  RecordSlot record_;
};

class FindCase : public Case {
 public:
  FindCase() {
    Fill(record_);
    before_ = Text(record_);
  }
  bool Run() override { return found_ = record_.find("beta", value_); }
  void ExpectFailedCleanly() override {
    EXPECT_EQ(value_, "unchanged");
    EXPECT_EQ(Text(record_), before_);
  }
  void ExpectDone() override {
    EXPECT_TRUE(found_);
    EXPECT_EQ(value_, "second value, also longer than a short one");
  }
  std::vector<Record*> Records() override { return {&record_}; }

 private:
  Record record_;
  std::string value_ = "unchanged";
  bool found_ = false;
  std::string before_;
};

// --- The same through the C interface ---------------------------------------

// A C record for a case, made and filled while nothing fails.
class CRecord {
 public:
  CRecord() : record_(kelo_record_new()) {
    if (record_ == nullptr) throw std::bad_alloc();
  }
  ~CRecord() { kelo_record_free(record_); }
  CRecord(const CRecord&) = delete;
  CRecord& operator=(const CRecord&) = delete;
  kelo_record* get() const { return record_; }

 private:
  kelo_record* record_;
};

void Fill(kelo_record* r) {
  kelo_record_set(r, "alpha", "first value, longer than a short string");
  kelo_record_set(r, "beta", "second value, also longer than a short one");
  kelo_record_set(r, "CMD", "run the command with its arguments");
}

class CCase : public Case {
 public:
  bool ThroughC() const override { return true; }
};

class CNewCase : public CCase {
 public:
  ~CNewCase() override { kelo_record_free(record_); }
  bool Run() override { return (record_ = kelo_record_new()) != nullptr; }
  void ExpectFailedCleanly() override {}
  void ExpectDone() override {
    ASSERT_EQ(kelo_record_set(record_, "k", "v"), KELO_OK);
    EXPECT_EQ(Text(record_), "k=v;");
  }
  std::vector<kelo_record*> CRecords() override {
    if (record_ == nullptr) return {};
    return {record_};
  }

 private:
  kelo_record* record_ = nullptr;
};

class CCopyCase : public CCase {
 public:
  CCopyCase() {
    Fill(source_.get());
    before_ = Text(source_.get());
  }
  ~CCopyCase() override { kelo_record_free(copy_); }
  bool Run() override {
    return (copy_ = kelo_record_copy(source_.get())) != nullptr;
  }
  void ExpectFailedCleanly() override {
    EXPECT_EQ(Text(source_.get()), before_);
  }
  void ExpectDone() override {
    EXPECT_EQ(Text(copy_), before_);
    EXPECT_EQ(Text(source_.get()), before_);
  }
  std::vector<kelo_record*> CRecords() override {
    std::vector<kelo_record*> records{source_.get()};
    if (copy_ != nullptr) records.push_back(copy_);
    return records;
  }

 private:
  CRecord source_;
  kelo_record* copy_ = nullptr;
  std::string before_;
};

// The functions that return KELO_OK or KELO_ERROR_NO_MEMORY; `result_` is
// what the one under test returned.
class CResultCase : public CCase {
 public:
  void ExpectFailedCleanly() override {
    EXPECT_EQ(result_, KELO_ERROR_NO_MEMORY);
    ExpectUnchanged();
  }
  virtual void ExpectUnchanged() = 0;

 protected:
  int result_ = 1234;
};

class CSetCase : public CResultCase {
 public:
  CSetCase() {
    Fill(record_.get());
    before_ = Text(record_.get());
  }
  bool Run() override {
    result_ = kelo_record_set(record_.get(), "beta",
                              "a replacement value for the key beta");
    return result_ == KELO_OK;
  }
  void ExpectUnchanged() override { EXPECT_EQ(Text(record_.get()), before_); }
  void ExpectDone() override {
    EXPECT_STREQ(kelo_record_get(record_.get(), "beta"),
                 "a replacement value for the key beta");
  }
  std::vector<kelo_record*> CRecords() override { return {record_.get()}; }

 private:
  CRecord record_;
  std::string before_;
};

class CParseCase : public CResultCase {
 public:
  CParseCase() {
    Fill(record_.get());
    // What the record holds after each pair of the text, in order.
    CRecord state;
    states_.push_back(Text(state.get()));
    for (const char* key : {"one", "two", "CMD"}) {
      kelo_record_set(state.get(), key,
                      (std::string("the value of ") + key).c_str());
      states_.push_back(Text(state.get()));
    }
  }
  bool Run() override {
    result_ = kelo_record_parse(record_.get(), kText,
                                static_cast<std::int32_t>(sizeof kText - 1));
    return result_ == KELO_OK;
  }
  void ExpectUnchanged() override {
    const std::string now = Text(record_.get());
    bool is_state = false;
    for (const std::string& state : states_) is_state |= now == state;
    EXPECT_TRUE(is_state) << now;
  }
  void ExpectDone() override { EXPECT_EQ(Text(record_.get()), states_.back()); }
  std::vector<kelo_record*> CRecords() override { return {record_.get()}; }

 private:
  static constexpr char kText[] =
      "one=the value of one;two=\"the value of two\";CMD=the value of CMD";
  CRecord record_;
  std::vector<std::string> states_;
};

class CAssignCase : public CResultCase {
 public:
  CAssignCase() {
    kelo_record_set(target_.get(), "x", "the target's own entry, replaced");
    Fill(source_.get());
    target_before_ = Text(target_.get());
    source_before_ = Text(source_.get());
  }
  bool Run() override {
    result_ = kelo_record_assign(target_.get(), source_.get());
    return result_ == KELO_OK;
  }
  void ExpectUnchanged() override {
    EXPECT_EQ(Text(target_.get()), target_before_);
    EXPECT_EQ(Text(source_.get()), source_before_);
  }
  void ExpectDone() override { EXPECT_EQ(Text(target_.get()), source_before_); }
  std::vector<kelo_record*> CRecords() override {
    return {target_.get(), source_.get()};
  }

 private:
  CRecord target_;
  CRecord source_;
  std::string target_before_;
  std::string source_before_;
};

class CFindCase : public CResultCase {
 public:
  CFindCase() {
    Fill(record_.get());
    before_ = Text(record_.get());
    std::memset(buffer_, '#', sizeof buffer_);
  }
  bool Run() override {
    result_ = kelo_record_find(record_.get(), "beta", buffer_, sizeof buffer_,
                               &length_);
    return result_ == 1;
  }
  void ExpectUnchanged() override {
    EXPECT_EQ(buffer_[0], '#');
    EXPECT_EQ(length_, 7u);
    EXPECT_EQ(Text(record_.get()), before_);
  }
  void ExpectDone() override {
    EXPECT_STREQ(buffer_, "second value, also longer than a short one");
    EXPECT_EQ(length_, std::strlen(buffer_));
  }
  std::vector<kelo_record*> CRecords() override { return {record_.get()}; }

 private:
  CRecord record_;
  std::string before_;
  char buffer_[64];
  std::size_t length_ = 7;
};

struct CaseInfo {
  const char* name;
  std::unique_ptr<Case> (*make)();
};

void PrintTo(const CaseInfo& info, std::ostream* os) { *os << info.name; }

const CaseInfo kCases[] = {
    {"SetNewKey",
     [] {
       return std::unique_ptr<Case>(
           new SetCase("new key", "a new value, longer than sixteen bytes"));
     }},
    {"SetExistingKey",
     [] {
       return std::unique_ptr<Case>(
           new SetCase("beta", "a replacement value for the key beta"));
     }},
    {"Parse", [] { return std::unique_ptr<Case>(new ParseCase); }},
    {"Assign", [] { return std::unique_ptr<Case>(new AssignCase); }},
    {"Copy", [] { return std::unique_ptr<Case>(new CopyCase); }},
    {"LongParse", [] { return std::unique_ptr<Case>(new LongParseCase); }},
    {"LongCopy", [] { return std::unique_ptr<Case>(new LongCopyCase); }},
    {"Str", [] { return std::unique_ptr<Case>(new StrCase); }},
    {"Construct", [] { return std::unique_ptr<Case>(new ConstructCase); }},
    {"Find", [] { return std::unique_ptr<Case>(new FindCase); }},
    {"C_New", [] { return std::unique_ptr<Case>(new CNewCase); }},
    {"C_Copy", [] { return std::unique_ptr<Case>(new CCopyCase); }},
    {"C_Set", [] { return std::unique_ptr<Case>(new CSetCase); }},
    {"C_Parse", [] { return std::unique_ptr<Case>(new CParseCase); }},
    {"C_Assign", [] { return std::unique_ptr<Case>(new CAssignCase); }},
    {"C_Find", [] { return std::unique_ptr<Case>(new CFindCase); }},
};

// No operation above needs anywhere near this many allocations; reaching it
// means the sweep never ends.
constexpr std::int64_t kMaxAllocations = 1000;

// --- Tests ------------------------------------------------------------------

// Without this every sweep below would pass without failing anything.
TEST(AllocationCounting, LibraryAllocationsComeToThisAllocator) {
  Record r;
  Armed armed(kNever, FailMode::kOnce);
  r.set("key", "value");
  const Armed::Result result = armed.Stop();
  EXPECT_GT(result.allocations, 0);
  EXPECT_FALSE(result.injected);
}

TEST(AllocationCounting, FailedAllocationReachesTheCallerAsBadAlloc) {
  Record r;
  Armed armed(1, FailMode::kOnce);
  EXPECT_THROW(r.set("key", "value"), std::bad_alloc);
  EXPECT_TRUE(armed.Stop().injected);
}

// The reads need no memory: with every allocation failing they still work.
// On a thread of their own, which has no result text of str yet, so a C
// text made by way of that text would allocate.
TEST(AllocationCounting, ReadsAllocateNothing) {
  Record record;
  Fill(record);
  CRecord c_record;
  Fill(c_record.get());
  const std::string record_text = Text(record);
  const std::string c_text = Text(c_record.get());

  Armed::Result result{};
  std::size_t visited = 0;
  std::size_t c_visited = 0;
  std::size_t c_length = 0;
  std::size_t size = 0;
  std::size_t c_size = 0;
  char buffer[256] = {};
  const char* value = nullptr;
  std::thread reader([&] {
    Armed armed(1, FailMode::kFromThenOn);
    record.visit(
        [&](const char*, std::size_t, const char*, std::size_t) { ++visited; });
    value = record.get("alpha");
    size = record.size();
    kelo_record_visit(
        c_record.get(),
        [](void* count, const char*, std::size_t, const char*, std::size_t) {
          ++*static_cast<std::size_t*>(count);
        },
        &c_visited);
    c_length = kelo_record_str(c_record.get(), buffer, sizeof buffer);
    (void)kelo_record_get(c_record.get(), "beta");
    c_size = kelo_record_size(c_record.get());
    kelo_record_clear(c_record.get());
    result = armed.Stop();
  });
  reader.join();
  EXPECT_EQ(result.allocations, 0);
  EXPECT_FALSE(result.injected);
  EXPECT_EQ(visited, 4u);
  EXPECT_STREQ(value, "first value, longer than a short string");
  EXPECT_EQ(c_visited, 3u);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(c_size, 3u);
  EXPECT_EQ(c_length, c_text.size());
  EXPECT_EQ(std::string(buffer), c_text);
  EXPECT_EQ(Text(record), record_text);
}

using SweepParam = std::tuple<CaseInfo, FailMode>;

class AllocationSweep : public ::testing::TestWithParam<SweepParam> {};

// The text of an ended thread waits only for the next str call, on any
// thread: texts of ended threads do not pile up.
TEST(AllocationCounting, TextsOfEndedThreadsAreFreedByTheNextStr) {
  Record record;
  record.set("k", "a value longer than any small-string buffer");
  (void)ThreadText();
  (void)record.str();
  const std::int64_t before = LiveBlocks();
  for (int i = 0; i < 100; ++i) {
    std::thread([&record] { (void)record.str(); }).join();
  }
  // Only the last thread's text (its holder and its bytes) still waits.
  EXPECT_LE(LiveBlocks() - before, 2);
  (void)record.str();
  EXPECT_EQ(LiveBlocks(), before);
}

// Memory stays bounded however a record is used: beside its live entries it
// keeps only the room of its last parse.
TEST(AllocationCounting, SetsAfterAParseHoldNoMoreThanTheLiveEntries) {
  std::string text;
  for (int i = 0; i < 20; ++i) {
    text += "key" + std::to_string(i) + "=value" + std::to_string(i) + ";";
  }
  Record record;
  record.parse(text.data(), static_cast<std::int32_t>(text.size()));
  const std::int64_t after_parse = LiveBytes();
  for (int i = 0; i < 200000; ++i) {
    record.set("key7", i % 2 == 0 ? "a new value" : "another value");
  }
  // One entry of its own at the most, the last one set.
  EXPECT_LE(LiveBytes() - after_parse, 128);
  EXPECT_STREQ(record.get("key7"), "another value");
}

TEST(AllocationCounting, SetsOfNewKeysAfterAParseHoldTheirEntriesAndNoMore) {
  const std::string text = "a=1;b=2;CMD=go;";
  Record record;
  record.parse(text.data(), static_cast<std::int32_t>(text.size()));
  const std::int64_t after_parse = LiveBytes();
  constexpr int kSets = 100000;
  char key[16];
  for (int i = 0; i < kSets; ++i) {
    std::snprintf(key, sizeof key, "n%06d", i);
    record.set(key, "v");
  }
  // Each entry: five words of header, the key, the value and two NULs, in
  // an allocation whose usable size rounds that up by less than 16 bytes.
  constexpr std::int64_t kEntryBytes = 5 * sizeof(void*) + 7 + 1 + 2;
  EXPECT_LE(LiveBytes() - after_parse, kSets * (kEntryBytes + 16));
  EXPECT_STREQ(record.get("n099999"), "v");
}

TEST(AllocationCounting, ParseOfASmallTextLetsGoOfALargeOnesRoom) {
  const std::int64_t before = LiveBytes();
  Record record;
  {
    std::string large;
    for (int i = 0; i < 100000; ++i) large += "k" + std::to_string(i) + "=v;";
    record.parse(large.data(), static_cast<std::int32_t>(large.size()));
  }
  EXPECT_GE(LiveBytes() - before, std::int64_t{2} << 20);
  const std::string small = "a=1;b=2;CMD=go;";
  for (int round = 0; round < 3; ++round) {
    record.parse(small.data(), static_cast<std::int32_t>(small.size()));
  }
  EXPECT_LE(LiveBytes() - before, std::int64_t{8} << 10);
  EXPECT_EQ(record.str(), "CMD=go;a=1;b=2;");
}

TEST_P(AllocationSweep, EveryFailureIsClean) {
  const CaseInfo& info = std::get<0>(GetParam());
  const FailMode mode = std::get<1>(GetParam());
  std::string& thread_text = ThreadText();

  // A run without failures first, so that whatever is made once per process
  // or thread exists before blocks are counted.
  {
    std::unique_ptr<Case> warm = info.make();
    warm->Run();
    warm->ExpectDone();
    for (Record* r : warm->Records()) ASSERT_TRUE(LockIsFree(*r));
    for (kelo_record* r : warm->CRecords()) ASSERT_TRUE(LockIsFree(r));
  }

  for (std::int64_t n = 1;; ++n) {
    ASSERT_LE(n, kMaxAllocations) << "the operation never succeeded";
    SCOPED_TRACE("allocation " + std::to_string(n) + " failing");
    const std::int64_t live_before = LiveBlocks() - HeapBlocks(thread_text);
    Armed::Result result{};
    {
      std::unique_ptr<Case> c = info.make();
      bool failed = false;
      {
        Armed armed(n, mode);
        try {
          failed = !c->Run();
        } catch (const std::bad_alloc&) {
          failed = true;
          if (c->ThroughC()) {
            armed.Stop();
            ADD_FAILURE() << "std::bad_alloc crossed the C interface";
          }
        } catch (...) {
          armed.Stop();
          ADD_FAILURE() << "an exception other than std::bad_alloc";
        }
        result = armed.Stop();
      }
      if (failed) {
        EXPECT_TRUE(result.injected) << "a failure without a failed allocation";
        c->ExpectFailedCleanly();
      } else {
        c->ExpectDone();
      }
      bool locks_free = true;
      for (Record* r : c->Records()) locks_free = locks_free && LockIsFree(*r);
      for (kelo_record* r : c->CRecords()) {
        locks_free = locks_free && LockIsFree(r);
      }
      if (!locks_free) {
        (void)c.release();  // a helper thread still waits on it
        FAIL() << "the record's lock was left held";
      } else {
        // Failed or not, the count of entries is what visit walks.
        for (Record* r : c->Records()) EXPECT_EQ(r->size(), Visited(*r));
        for (kelo_record* r : c->CRecords()) {
          EXPECT_EQ(kelo_record_size(r), Visited(r));
        }
      }
    }
    EXPECT_EQ(LiveBlocks() - HeapBlocks(thread_text), live_before)
        << "blocks leaked";
    if (n == 1) {
      ASSERT_TRUE(result.injected) << "the operation allocates nothing";
    }
    if (!result.injected) {  // every allocation succeeded: done
      RecordProperty("allocations", std::to_string(result.allocations));
      break;
    }
  }
}

std::string SweepName(const ::testing::TestParamInfo<SweepParam>& param) {
  return std::string(std::get<0>(param.param).name) +
         (std::get<1>(param.param) == FailMode::kOnce ? "_FailOnce"
                                                      : "_FailFromThenOn");
}

INSTANTIATE_TEST_SUITE_P(
    Operations, AllocationSweep,
    ::testing::Combine(::testing::ValuesIn(kCases),
                       ::testing::Values(FailMode::kOnce,
                                         FailMode::kFromThenOn)),
    SweepName);

// What each exception a C function's call may end with becomes: exhausted
// memory in every form is KELO_ERROR_NO_MEMORY, and only a std::logic_error
// that is no std::length_error (a change refused inside a visit) is
// KELO_ERROR_IN_VISIT.
TEST(CResults, EachExceptionBecomesItsResult) {
  const struct {
    const char* name;
    std::function<int()> call;
    int result;
  } kThrows[] = {
      {"a result", [] { return 1; }, 1},
      {"std::bad_alloc", []() -> int { throw std::bad_alloc(); },
       KELO_ERROR_NO_MEMORY},
      {"std::length_error",
       []() -> int { throw std::length_error("basic_string::_M_create"); },
       KELO_ERROR_NO_MEMORY},
      {"std::logic_error",
       []() -> int { throw std::logic_error("changed in its own visit"); },
       KELO_ERROR_IN_VISIT},
      {"std::runtime_error", []() -> int { throw std::runtime_error("other"); },
       KELO_ERROR_NO_MEMORY},
      {"an int", []() -> int { throw 7; }, KELO_ERROR_NO_MEMORY},
  };
  for (const auto& c : kThrows) {
    EXPECT_EQ(kelocommon::CResult(c.call), c.result) << c.name;
  }
}

}  // namespace
