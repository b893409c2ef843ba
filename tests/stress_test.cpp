// Many threads on one record, checking what a race would break. Every run is
// bounded: threads do a fixed amount of work and are joined with a deadline, so
// a deadlock fails the test instead of hanging it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "kelocommon.h"
#include "kelocommon_c.h"
#include "record_checks.h"
#include "test_threads.h"

namespace {

using kelocommon_test::FinishedElseLeak;
using kelocommon_test::GenerationText;
using kelocommon_test::IsWholeGeneration;
using kelocommon_test::RunOnThreads;

// Generous enough for a ThreadSanitizer build on a loaded machine; a normal
// run takes a small fraction of it.
constexpr std::chrono::milliseconds kDeadline(30000);

// Work per test, shared out over the threads, so a run with 16 threads
// takes about as long as one with 2.
constexpr int kTotalOperations = 16000;

constexpr int kGenerationKeys = 10;

void Parse(Record& r, const std::string& text) {
  r.parse(text.data(), static_cast<std::int32_t>(text.size()));
}

const char* StaticEmpty() {
  Record r;
  return r.get("absent");
}

std::string ThreadCountName(const ::testing::TestParamInfo<int>& param) {
  return std::to_string(param.param) + "Threads";
}

class RecordStress : public ::testing::TestWithParam<int> {
 protected:
  int threads() const { return GetParam(); }
  int per_thread() const { return kTotalOperations / GetParam(); }
};

// Threads parse whole generations into one record while others set other
// keys, read, write, copy, assign in both directions and clear. Every view
// of the record must hold whole generations only.
TEST_P(RecordStress, MixedOperationsNeverShowPartOfAParse) {
  struct State {
    Record shared;
    Record sources[3];
    std::atomic<int> torn{0};
    std::atomic<int> bad_empty{0};
  };
  auto state = std::make_unique<State>();
  for (int j = 0; j < 3; ++j) {
    Parse(state->sources[j],
          GenerationText("s" + std::to_string(j), kGenerationKeys));
  }
  const char* empty = StaticEmpty();
  const int iterations = per_thread();

  State* s = state.get();
  const bool finished = RunOnThreads(
      threads(),
      [s, empty, iterations](int t) {
        Record local;
        const std::string own_key = "t" + std::to_string(t);
        for (int n = 0; n < iterations; ++n) {
          Record& source = s->sources[(t + n) % 3];
          switch ((t + n) % 9) {
            case 0:
              Parse(s->shared,
                    GenerationText(std::to_string(t) + "." + std::to_string(n),
                                   kGenerationKeys));
              break;
            case 1:
              s->shared.set(own_key.c_str(), std::to_string(n).c_str());
              break;
            case 2:
              // Only an absent key's answer may be compared here: a pointer
              // into an entry can be freed by another thread at any moment.
              if (s->shared.get("absent") != empty) ++s->bad_empty;
              break;
            case 3:
              if (!IsWholeGeneration(s->shared.str(), kGenerationKeys))
                ++s->torn;
              break;
            case 4: {
              Record copy(s->shared);
              if (!IsWholeGeneration(copy.str(), kGenerationKeys)) ++s->torn;
              break;
            }
            case 5:
              local = s->shared;
              if (!IsWholeGeneration(local.str(), kGenerationKeys)) ++s->torn;
              break;
            case 6:
              s->shared = source;
              break;
            case 7:
              source = s->shared;
              break;
            default:
              s->shared.clear();
              break;
          }
        }
      },
      kDeadline);
  if (!FinishedElseLeak(finished, state,
                        "threads did not finish: a lock is held or deadlocked"))
    return;
  EXPECT_EQ(state->torn.load(), 0);
  EXPECT_EQ(state->bad_empty.load(), 0);
  EXPECT_TRUE(IsWholeGeneration(state->shared.str(), kGenerationKeys));
  for (Record& source : state->sources) {
    EXPECT_TRUE(IsWholeGeneration(source.str(), kGenerationKeys));
  }
}

// Half the threads parse large generations into one source; the others
// copy it and assign from it. Both read the source under its lock, so every
// copy holds one whole generation (or nothing, between parse's two holds).
TEST_P(RecordStress, CopiesOfAChangingSourceAreWhole) {
  constexpr int kKeys = 300;
  struct State {
    Record source;
    std::atomic<int> torn{0};
  };
  auto state = std::make_unique<State>();
  Parse(state->source, GenerationText("start", kKeys));
  State* s = state.get();
  // Parsing 300 pairs costs far more than one operation elsewhere here.
  const int iterations = per_thread() / 40 + 1;
  const bool finished = RunOnThreads(
      threads(),
      [s, iterations](int t) {
        Record target;
        for (int n = 0; n < iterations; ++n) {
          if (t % 2 == 0) {
            Parse(s->source,
                  GenerationText(std::to_string(t) + "." + std::to_string(n),
                                 kKeys));
          } else if (n % 2 == 0) {
            Record copy(s->source);
            if (!IsWholeGeneration(copy.str(), kKeys)) ++s->torn;
          } else {
            target = s->source;
            if (!IsWholeGeneration(target.str(), kKeys)) ++s->torn;
          }
        }
      },
      kDeadline);
  if (!FinishedElseLeak(finished, state, "threads did not finish")) return;
  EXPECT_EQ(state->torn.load(), 0);
}

// Threads assign three records to each other in both directions at once.
// A lock order that depends on which side is assigned would deadlock; a
// torn copy would leave a record that is none of the starting contents.
TEST_P(RecordStress, AssignmentsInBothDirectionsFinish) {
  struct State {
    Record records[3];
  };
  auto state = std::make_unique<State>();
  Parse(state->records[0], "a=1;");
  Parse(state->records[1], "b=2;bb=22;");
  Parse(state->records[2], "c=3;cc=33;ccc=333;");
  std::set<std::string> originals;
  for (Record& r : state->records) originals.insert(r.str());

  State* s = state.get();
  const int iterations = per_thread();
  const bool finished = RunOnThreads(
      threads(),
      [s, iterations](int t) {
        for (int n = 0; n < iterations; ++n) {
          Record& x = s->records[(t + n) % 3];
          Record& y = s->records[(t + n + 1) % 3];
          if (t % 2 == 0) {
            x = y;
          } else {
            y = x;
          }
        }
      },
      kDeadline);
  if (!FinishedElseLeak(finished, state, "cross assignments deadlocked"))
    return;
  for (Record& r : state->records) {
    EXPECT_EQ(originals.count(r.str()), 1u) << r.str();
  }
}

// Half the threads assign two different records to one target in turn; the
// others read the target. A reader finds one whole record or the other,
// never an empty target and never a mixture.
TEST_P(RecordStress, ReadersDuringAssignmentFindOldOrNewEntries) {
  struct State {
    Record target;
    Record x;
    Record y;
    std::string x_text;
    std::string y_text;
    std::atomic<int> bad{0};
  };
  auto state = std::make_unique<State>();
  Parse(state->x, "k=x;only_x=1;shared=x;");
  Parse(state->y, "k=y;only_y=1;shared=y;z=last;");
  state->x_text = state->x.str();
  state->y_text = state->y.str();
  state->target = state->x;
  const char* empty = StaticEmpty();

  State* s = state.get();
  const int iterations = per_thread();
  const bool finished = RunOnThreads(
      threads(),
      [s, empty, iterations](int t) {
        for (int n = 0; n < iterations; ++n) {
          if (t % 2 == 0) {
            s->target = (n % 2 == 0) ? s->y : s->x;
            continue;
          }
          // The pointer is only compared: it may be freed right after.
          if (s->target.get("k") == empty) ++s->bad;
          const std::string seen = s->target.str();
          if (seen != s->x_text && seen != s->y_text) ++s->bad;
          Record copy(s->target);
          const std::string copied = copy.str();
          if (copied != s->x_text && copied != s->y_text) ++s->bad;
        }
      },
      kDeadline);
  if (!FinishedElseLeak(finished, state, "threads did not finish")) return;
  EXPECT_EQ(state->bad.load(), 0);
}

// A value that shows whether it was read whole: `length` copies of one
// letter, the letter given by the length.
std::string WholeValue(int length) {
  return std::string(static_cast<std::size_t>(length),
                     static_cast<char>('a' + length % 26));
}

bool IsWholeValue(const char* value, std::size_t size) {
  if (size == 0) return false;
  const std::string expected = WholeValue(static_cast<int>(size));
  return expected.compare(0, std::string::npos, value, size) == 0;
}

// Half the threads set the same few keys again and again, each time to a
// whole value of another length (so each set replaces the entry); the others
// find those keys and visit the record. Every value read is whole, and every
// visit sees each key once, in key order.
TEST_P(RecordStress, FindAndVisitDuringSetsOfTheSameKeysReadWholeValues) {
  constexpr int kKeys = 8;
  struct State {
    Record record;
    std::atomic<int> torn{0};
    std::atomic<int> missing{0};
  };
  auto state = std::make_unique<State>();
  for (int k = 0; k < kKeys; ++k) {
    state->record.set(("k" + std::to_string(k)).c_str(), WholeValue(1).c_str());
  }
  State* s = state.get();
  const int iterations = per_thread();
  const bool finished = RunOnThreads(
      threads(),
      [s, iterations](int t) {
        std::string value;
        for (int n = 0; n < iterations; ++n) {
          const std::string key = "k" + std::to_string(n % kKeys);
          if (t % 2 == 0) {
            s->record.set(key.c_str(), WholeValue(1 + (t + n) % 60).c_str());
          } else if (n % 4 != 0) {
            if (!s->record.find(key.c_str(), value)) {
              ++s->missing;
            } else if (!IsWholeValue(value.data(), value.size())) {
              ++s->torn;
            }
          } else {
            int seen = 0;
            std::string previous;
            s->record.visit([&](const char* k, std::size_t key_size,
                                const char* v, std::size_t value_size) {
              const std::string this_key(k, key_size);
              if (!IsWholeValue(v, value_size) ||
                  (seen != 0 && !(previous < this_key))) {
                ++s->torn;
              }
              previous = this_key;
              ++seen;
            });
            if (seen != kKeys) ++s->missing;
          }
        }
      },
      kDeadline);
  if (!FinishedElseLeak(finished, state, "threads did not finish")) return;
  EXPECT_EQ(state->torn.load(), 0);
  EXPECT_EQ(state->missing.load(), 0);
}

// Half the threads parse whole generations into one record; the others visit
// it. A visit holds the lock for the whole walk, so it sees one generation
// (or nothing, between parse's two holds), never a mixture.
TEST_P(RecordStress, VisitDuringParseSeesOneGeneration) {
  constexpr int kKeys = 100;
  struct State {
    Record record;
    std::atomic<int> torn{0};
  };
  auto state = std::make_unique<State>();
  Parse(state->record, GenerationText("start", kKeys));
  State* s = state.get();
  // Parsing 100 pairs costs far more than one operation elsewhere here.
  const int iterations = per_thread() / 20 + 1;
  const bool finished = RunOnThreads(
      threads(),
      [s, iterations](int t) {
        for (int n = 0; n < iterations; ++n) {
          if (t % 2 == 0) {
            Parse(s->record,
                  GenerationText(std::to_string(t) + "." + std::to_string(n),
                                 kKeys));
            continue;
          }
          std::string first;
          int seen = 0;
          bool mixed = false;
          s->record.visit([&](const char*, std::size_t, const char* value,
                              std::size_t value_size) {
            if (seen++ == 0) {
              first.assign(value, value_size);
            } else if (first.compare(0, std::string::npos, value, value_size) !=
                       0) {
              mixed = true;
            }
          });
          if (mixed || (seen != 0 && seen != kKeys)) ++s->torn;
        }
      },
      kDeadline);
  if (!FinishedElseLeak(finished, state, "threads did not finish")) return;
  EXPECT_EQ(state->torn.load(), 0);
}

// A small record that parses alone fill is emptied and refilled under one
// hold of its lock: a reader never finds it empty or part filled.
TEST_P(RecordStress, ReadersNeverSeeASmallParsedRecordEmpty) {
  constexpr int kKeys = 8;
  struct State {
    Record record;
    std::atomic<int> partial{0};
  };
  auto state = std::make_unique<State>();
  Parse(state->record, GenerationText("start", kKeys));
  State* s = state.get();
  const int iterations = per_thread();
  const bool finished = RunOnThreads(
      threads(),
      [s, iterations](int t) {
        for (int n = 0; n < iterations; ++n) {
          if (t % 2 == 0) {
            Parse(s->record,
                  GenerationText(std::to_string(t) + "." + std::to_string(n),
                                 kKeys));
          } else if (s->record.size() != kKeys) {
            ++s->partial;
          }
        }
      },
      kDeadline);
  if (!FinishedElseLeak(finished, state, "threads did not finish")) return;
  EXPECT_EQ(state->partial.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Threads, RecordStress, ::testing::Values(2, 4, 8, 16),
                         ThreadCountName);

// --- Freeing operations against every other one ------------------------------

// One thread keeps freeing the record's entries (or a copy's) while the others
// set, get, find, write and visit it. Parsed entries share blocks, so a
// replaced entry may lie in memory that a freeing operation lets go of: no
// operation may touch an entry after its lock is released. A fault here is a
// crash (or an AddressSanitizer report) rather than a failed expectation, but
// values that come back are checked whole all the same.

// A message of 8 to 100 pairs key<0..399>=<1..40 bytes>;, every value byte
// one letter, so a torn value shows as a mixture. A long one has 1,100 to
// 1,500 pairs, enough for parse to leave an index beside the tree; `pairs`,
// when not 0, is the number of pairs instead.
std::string Message(std::uint32_t seed, bool long_message = false,
                    std::uint32_t pairs = 0) {
  std::uint32_t x = seed * 2654435761u + 1;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  if (pairs == 0) pairs = long_message ? 1100 + next() % 401 : 8 + next() % 93;
  std::string text;
  for (std::uint32_t p = 0; p < pairs; ++p) {
    const char letter = static_cast<char>('a' + next() % 26);
    text += "key" + std::to_string(next() % 400) + "=" +
            std::string(1 + next() % 40, letter) + ";";
  }
  return text;
}

bool IsOneLetter(const std::string& value) {
  return value.find_first_not_of(value.empty() ? 'x' : value[0]) ==
         std::string::npos;
}

// A value of the race below: one letter, set's, or a whole nested message.
bool IsWholeValue(const std::string& value) {
  return IsOneLetter(value) || value == "new value" ||
         (value.compare(0, 3, "key") == 0 && value.back() == ';');
}

struct Freeing {
  const char* name;
  void (*run)(Record& record, Record& other, std::uint32_t n);
  std::uint32_t rounds = 1500;  // long messages take fewer
  // It parses a value that get returned, which only holds while no other
  // thread frees the record's entries.
  bool frees_alone = false;
};

constexpr std::uint32_t kLongRounds = 200;

// The freeing thread stops short of its rounds after kRaceTime, once it has
// done kMinRounds. Each walk holds the record's lock, and five threads that
// walk without a pause leave it few chances to take the lock: in a build
// slowed by a sanitizer or coverage counters on a busy machine, all its
// rounds could take longer than the deadline.
constexpr std::chrono::milliseconds kRaceTime(8000);
constexpr std::uint32_t kMinRounds = 20;

const Freeing kFreeings[] = {
    {"ParseOfVaryingSize",
     [](Record& r, Record&, std::uint32_t n) { Parse(r, Message(n)); }},
    // Values split by dropped quotes, copied into the record's buffers.
    {"ParseOfQuotedValues",
     [](Record& r, Record&, std::uint32_t n) {
       // key=a"a"aa;: the same value, from two stretches of the text.
       std::string text = Message(n);
       for (std::size_t at = text.find('='); at != std::string::npos;
            at = text.find('=', at + 4)) {
         text.insert(at + 2, "\"");
         text.insert(at + 1, "\"");
       }
       Parse(r, text);
     }},
    // The text lies in the record: copied before the record lets it go.
    {"ParseOfANestedMessage",
     [](Record& r, Record&, std::uint32_t n) {
       Parse(r, "inner=\"" + Message(n) + "\";");
       const char* inner = r.get("inner");
       r.parse(inner, static_cast<std::int32_t>(std::strlen(inner)));
     },
     1500, true},
    {"Clear",
     [](Record& r, Record&, std::uint32_t n) {
       if (n % 2 == 0) Parse(r, Message(n));
       r.clear();
     }},
    {"Assignment",
     [](Record& r, Record& other, std::uint32_t n) {
       if (n % 2 == 0) Parse(r, Message(n));
       r = other;
     }},
    {"DestructionOfACopy",
     [](Record& r, Record&, std::uint32_t n) {
       if (n % 2 == 0) Parse(r, Message(n));
       Record copy(r);
       copy.set("key7", "in the copy");
     }},
    // The same with long messages, whose index goes with the entries.
    {"LongParse",
     [](Record& r, Record&, std::uint32_t n) { Parse(r, Message(n, true)); },
     kLongRounds},
    // Long messages of one length: each parse reuses the arrays of the
    // index that the one before left, while readers may be in it.
    {"LongParseReusingTheIndex",
     [](Record& r, Record&, std::uint32_t n) {
       Parse(r, Message(n, true, 1300));
     },
     kLongRounds},
    {"ClearOfALongParse",
     [](Record& r, Record&, std::uint32_t n) {
       if (n % 2 == 0) Parse(r, Message(n, true));
       r.clear();
     },
     kLongRounds},
    {"AssignmentOverALongParse",
     [](Record& r, Record& other, std::uint32_t n) {
       if (n % 2 == 0) Parse(r, Message(n, true));
       r = other;
     },
     kLongRounds},
    // Every key of a long parse set again: its index dies entry by entry,
    // and with its last one lets go of its arrays and its entries' room.
    // A long text of 40 keys, so that 40 sets do it; each set waits for
    // the walks of the other threads.
    {"SettingEveryKeyOfALongParse",
     [](Record& r, Record&, std::uint32_t n) {
       const std::string value(1 + n % 40, 'z');
       if (n % 2 == 0) {
         std::string text;
         for (int p = 0; p < 1100; ++p) {
           text += "key" + std::to_string((p * 7 + static_cast<int>(n)) % 40) +
                   "=" + value + ";";
         }
         Parse(r, text);
       }
       for (int k = 0; k < 40; ++k) {
         r.set(("key" + std::to_string(k)).c_str(), value.c_str());
       }
     },
     kLongRounds},
    {"DestructionOfACopyOfALongParse",
     [](Record& r, Record&, std::uint32_t n) {
       if (n % 2 == 0) Parse(r, Message(n, true));
       Record copy(r);
       copy.set("key7", "in the copy");
     },
     kLongRounds},
};

void PrintTo(const Freeing& freeing, std::ostream* os) { *os << freeing.name; }

// The freeings that may run beside another one on the same record.
std::vector<Freeing> SharedFreeings() {
  std::vector<Freeing> shared;
  for (const Freeing& f : kFreeings) {
    if (!f.frees_alone) shared.push_back(f);
  }
  return shared;
}

struct RaceState {
  Record record;
  Record other;
  std::atomic<bool> done{false};
  std::atomic<bool> started{false};
  std::atomic<int> torn{0};
};

// Every key of the race's records is one of key0 to key399.
bool HasTooManyKeys(Record& r) { return r.size() > 400; }

// The values of `r`, each checked whole, by a visit.
void CheckWholeValues(Record& r, std::atomic<int>& torn) {
  r.visit([&torn](const char*, std::size_t, const char* v, std::size_t size) {
    if (!IsWholeValue(std::string(v, size))) ++torn;
  });
}

// One operation of thread `t` on the record that another thread frees, the
// `n`th of that thread; `local` and `value` are the thread's own.
void UseRecord(RaceState& s, std::uint32_t t, std::uint32_t n, Record& local,
               std::string& value) {
  const std::string key = "key" + std::to_string((n * 7 + t) % 400);
  switch ((n + t) % 8) {
    case 0:
      // Replaces entries that may lie in the parse's blocks.
      s.record.set("key7", "new value");
      s.record.set(key.c_str(), std::string(n % 41, 'q').c_str());
      break;
    case 1:
      // The pointer may be freed at once by the freeing thread: only the
      // lookup itself is raced.
      (void)s.record.get(key.c_str());
      break;
    case 2:
      if (s.record.find(key.c_str(), value) && !IsWholeValue(value)) ++s.torn;
      break;
    case 3:
      (void)s.record.str();
      if (HasTooManyKeys(s.record)) ++s.torn;
      break;
    case 4:
      CheckWholeValues(s.record, s.torn);
      break;
    case 5: {
      // The record as the source of a copy: its tree and index read whole.
      Record copied(s.record);
      if (HasTooManyKeys(copied)) ++s.torn;
      CheckWholeValues(copied, s.torn);
      break;
    }
    case 6:
      // And of an assignment.
      local = s.record;
      if (HasTooManyKeys(local)) ++s.torn;
      CheckWholeValues(local, s.torn);
      break;
    default:
      // Refused, and the walk goes on through whole entries. One refusal a
      // walk: a throw for every entry of a long record would hold the lock
      // long enough to starve the other threads.
      s.record.visit([&s, tried = false](const char* k, std::size_t,
                                         const char* v,
                                         std::size_t size) mutable {
        if (!tried) {
          tried = true;
          try {
            s.record.set(k, "changed in a visit");
            ++s.torn;
          } catch (const std::logic_error&) {
          }
        }
        if (!IsWholeValue(std::string(v, size))) ++s.torn;
      });
      break;
  }
}

// Thread 0's part of a race: `freeing`'s rounds on the record, until
// kRaceTime once kMinRounds are done; `done` set at the end.
void RunFreeingRounds(RaceState& s, const Freeing& freeing) {
  // Alone at first, a while: the others then join in mid-race.
  for (std::uint32_t n = 0; n < 1000; ++n) {
    if (HasTooManyKeys(s.record)) ++s.torn;
  }
  freeing.run(s.record, s.other, 0);
  s.started = true;
  const auto stop_at = std::chrono::steady_clock::now() + kRaceTime;
  for (std::uint32_t n = 0; n < freeing.rounds; ++n) {
    if (n >= kMinRounds && std::chrono::steady_clock::now() > stop_at) break;
    freeing.run(s.record, s.other, n);
  }
  s.done = true;
}

class FreeingRace : public ::testing::TestWithParam<Freeing> {};

TEST_P(FreeingRace, AgainstSetGetFindStrSizeVisitAndCopying) {
  constexpr int kThreads = 6;  // one freeing, the others using the record
  auto state = std::make_unique<RaceState>();
  Parse(state->record, Message(0));
  Parse(state->other, Message(1));
  RaceState* s = state.get();
  const Freeing freeing = GetParam();
  const bool finished = RunOnThreads(
      kThreads,
      [s, freeing](int t) {
        if (t == 0) {
          RunFreeingRounds(*s, freeing);
          return;
        }
        while (!s->started) std::this_thread::yield();
        Record local;
        std::string value;
        for (std::uint32_t n = 0; !s->done; ++n) {
          UseRecord(*s, static_cast<std::uint32_t>(t), n, local, value);
        }
      },
      kDeadline);
  if (!FinishedElseLeak(finished, state, "threads did not finish")) return;
  EXPECT_EQ(state->torn.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Operations, FreeingRace,
                         ::testing::ValuesIn(kFreeings),
                         [](const ::testing::TestParamInfo<Freeing>& param) {
                           return std::string(param.param.name);
                         });

// The same with three more threads freeing the record at once, each going
// through every other freeing in turn: parse against clear, assignment and
// destruction of a copy, each against itself, on one record.
class FreeingRaceOfSeveral : public ::testing::TestWithParam<Freeing> {};

TEST_P(FreeingRaceOfSeveral, AgainstEveryOtherFreeingAndUse) {
  constexpr int kFreeingThreads = 4;  // thread 0's and three going round
  constexpr int kThreads = kFreeingThreads + 2;
  auto state = std::make_unique<RaceState>();
  Parse(state->record, Message(0));
  Parse(state->other, Message(1));
  RaceState* s = state.get();
  const Freeing freeing = GetParam();
  const std::vector<Freeing> others = SharedFreeings();
  const bool finished = RunOnThreads(
      kThreads,
      [s, freeing, &others](int t) {
        if (t == 0) {
          RunFreeingRounds(*s, freeing);
          return;
        }
        while (!s->started) std::this_thread::yield();
        const auto u = static_cast<std::uint32_t>(t);
        Record local;
        std::string value;
        for (std::uint32_t n = 0; !s->done; ++n) {
          if (t < kFreeingThreads) {
            const Freeing& f = others[(n * 3 + u) % others.size()];
            f.run(s->record, s->other, n * 3 + u);
          } else {
            UseRecord(*s, u, n, local, value);
          }
        }
      },
      kDeadline);
  if (!FinishedElseLeak(finished, state, "threads did not finish")) return;
  EXPECT_EQ(state->torn.load(), 0);
  EXPECT_FALSE(HasTooManyKeys(state->record));
  CheckWholeValues(state->record, state->torn);
  EXPECT_EQ(state->torn.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Operations, FreeingRaceOfSeveral,
                         ::testing::ValuesIn(SharedFreeings()),
                         [](const ::testing::TestParamInfo<Freeing>& param) {
                           return std::string(param.param.name);
                         });

// The C interface's own ways in, which reach the entries by another walk
// (its bounded writer) and another copy: one thread frees a record by each
// of its freeing calls in turn while the others write its text into
// buffers of several sizes, find, visit, copy and assign from it.
TEST(CFreeingRace, StrFindVisitAndCopiesAgainstEachFreeingCall) {
  constexpr int kThreads = 6;
  struct State {
    std::unique_ptr<kelo_record, void (*)(kelo_record*)> record{
        kelo_record_new(), kelo_record_free};
    std::unique_ptr<kelo_record, void (*)(kelo_record*)> other{
        kelo_record_new(), kelo_record_free};
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> failed{0};
  };
  auto state = std::make_unique<State>();
  ASSERT_NE(state->record, nullptr);
  ASSERT_NE(state->other, nullptr);
  const auto parse = [](kelo_record* r, const std::string& text) {
    return kelo_record_parse(r, text.data(),
                             static_cast<std::int32_t>(text.size()));
  };
  ASSERT_EQ(parse(state->other.get(), Message(1, true)), KELO_OK);
  State* s = state.get();
  const bool finished = RunOnThreads(
      kThreads,
      [s, parse](int t) {
        kelo_record* r = s->record.get();
        if (t == 0) {
          const auto stop_at = std::chrono::steady_clock::now() + kRaceTime;
          for (std::uint32_t n = 0;
               n < 600 && std::chrono::steady_clock::now() <= stop_at; ++n) {
            switch (n % 5) {
              case 0:
                if (parse(r, Message(n)) != KELO_OK) ++s->failed;
                break;
              case 1:
                if (parse(r, Message(n, true)) != KELO_OK) ++s->failed;
                break;
              case 2:
                kelo_record_clear(r);
                break;
              case 3:
                if (kelo_record_assign(r, s->other.get()) != KELO_OK) {
                  ++s->failed;
                }
                break;
              default:
                kelo_record_free(kelo_record_copy(r));
                break;
            }
          }
          s->done = true;
          return;
        }
        std::vector<char> buffer(65536);
        const std::size_t sizes[] = {0, 1, 16, 1000, buffer.size()};
        const auto u = static_cast<std::uint32_t>(t);
        for (std::uint32_t n = 0; !s->done; ++n) {
          const std::string key = "key" + std::to_string((n * 7 + u) % 400);
          switch ((n + u) % 5) {
            case 0: {
              const std::size_t size = sizes[n % 5];
              const std::size_t length =
                  kelo_record_str(r, size == 0 ? nullptr : buffer.data(), size);
              // Whole pairs where the text fitted, and a NUL at its end or
              // at the buffer's.
              if (size == 0) break;
              const bool fitted = length < size;
              if (std::strlen(buffer.data()) != (fitted ? length : size - 1) ||
                  (fitted && length != 0 && buffer[length - 1] != ';')) {
                ++s->torn;
              }
              break;
            }
            case 1: {
              std::size_t length = 0;
              if (kelo_record_find(r, key.c_str(), buffer.data(), buffer.size(),
                                   &length) == 1 &&
                  !IsWholeValue(std::string(buffer.data(), length))) {
                ++s->torn;
              }
              break;
            }
            case 2:
              kelo_record_visit(
                  r,
                  [](void* context, const char*, std::size_t, const char* v,
                     std::size_t size) {
                    if (!IsWholeValue(std::string(v, size))) {
                      ++*static_cast<std::atomic<int>*>(context);
                    }
                  },
                  &s->torn);
              break;
            case 3: {
              kelo_record* copy = kelo_record_copy(r);
              if (copy == nullptr || kelo_record_size(copy) > 400) ++s->torn;
              kelo_record_free(copy);
              break;
            }
            default: {
              kelo_record* local = kelo_record_new();
              if (local == nullptr || kelo_record_assign(local, r) != KELO_OK ||
                  kelo_record_size(local) > 400) {
                ++s->torn;
              }
              kelo_record_free(local);
              break;
            }
          }
        }
      },
      kDeadline);
  if (!FinishedElseLeak(finished, state, "threads did not finish")) return;
  EXPECT_EQ(state->torn.load(), 0);
  EXPECT_EQ(state->failed.load(), 0);
}

}  // namespace
