// Many threads on one record, and on one critical section through CSync
// guards, checking what a race would break. Every run is bounded: threads do
// a fixed amount of work and are joined with a deadline, so a deadlock fails
// the test instead of hanging it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kelocommon.h"

#if defined(_WIN32)
#include <windows.h>  // the critical-section calls
#endif
#include "test_threads.h"

namespace {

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

// Sets k0 .. k<keys - 1> all to `value`.
std::string GenerationText(const std::string& value,
                           int keys = kGenerationKeys) {
  std::string text;
  for (int k = 0; k < keys; ++k) {
    text += "k" + std::to_string(k) + "=" + value + ";";
  }
  return text;
}

// True when the text shows either none of k0 .. k<keys - 1> or all of them
// with one value: what any state of a record is, unless a reader saw part of
// a parse or of an assignment.
bool IsWholeGeneration(const std::string& text, int keys = kGenerationKeys) {
  Record check;
  Parse(check, text);
  const std::string first = check.get("k0");
  int present = 0;
  for (int k = 0; k < keys; ++k) {
    const std::string value = check.get(("k" + std::to_string(k)).c_str());
    if (!value.empty()) ++present;
    if (value != first) return false;
  }
  return present == 0 || present == keys;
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
    Parse(state->sources[j], GenerationText("s" + std::to_string(j)));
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
              Parse(s->shared, GenerationText(std::to_string(t) + "." +
                                              std::to_string(n)));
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
              if (!IsWholeGeneration(s->shared.str())) ++s->torn;
              break;
            case 4: {
              Record copy(s->shared);
              if (!IsWholeGeneration(copy.str())) ++s->torn;
              break;
            }
            case 5:
              local = s->shared;
              if (!IsWholeGeneration(local.str())) ++s->torn;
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
  if (!finished) {
    (void)state.release();  // threads may still use it
    FAIL() << "threads did not finish: a lock is held or deadlocked";
  }
  EXPECT_EQ(state->torn.load(), 0);
  EXPECT_EQ(state->bad_empty.load(), 0);
  EXPECT_TRUE(IsWholeGeneration(state->shared.str()));
  for (Record& source : state->sources) {
    EXPECT_TRUE(IsWholeGeneration(source.str()));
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
  if (!finished) {
    (void)state.release();
    FAIL() << "threads did not finish";
  }
  EXPECT_EQ(state->torn.load(), 0);
}

// Each thread sets keys of its own, twice over, while reading and writing
// the record; afterwards every key holds its thread's last value.
TEST_P(RecordStress, ConcurrentSetsOfDifferentKeysAllLand) {
  struct State {
    Record record;
    std::atomic<int> lost{0};
  };
  auto state = std::make_unique<State>();
  const int keys = per_thread() / 4;
  State* s = state.get();
  const bool finished = RunOnThreads(
      threads(),
      [s, keys](int t) {
        for (int round = 0; round < 2; ++round) {
          for (int i = 0; i < keys; ++i) {
            const std::string key = std::to_string(t) + "/" + std::to_string(i);
            const std::string value = key + "@" + std::to_string(round);
            s->record.set(key.c_str(), value.c_str());
            // Nobody else sets, clears or replaces this key.
            if (value != s->record.get(key.c_str())) ++s->lost;
            if (i % 512 == 0) {  // whole-record reads, now and then
              Record copy(s->record);
              if (value != copy.get(key.c_str())) ++s->lost;
              (void)s->record.str();
            }
          }
        }
      },
      kDeadline);
  if (!finished) {
    (void)state.release();
    FAIL() << "threads did not finish";
  }
  EXPECT_EQ(state->lost.load(), 0);

  // Every entry, and nothing else: keys and values hold no ';'.
  Record& r = state->record;
  const std::string text = r.str();
  std::size_t entries = 0;
  for (char c : text) entries += (c == ';') ? 1u : 0u;
  EXPECT_EQ(entries, static_cast<std::size_t>(threads() * keys));
  for (int t = 0; t < threads(); ++t) {
    for (int i = 0; i < keys; ++i) {
      const std::string key = std::to_string(t) + "/" + std::to_string(i);
      ASSERT_EQ(std::string(r.get(key.c_str())), key + "@1") << key;
    }
  }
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
  if (!finished) {
    (void)state.release();
    FAIL() << "cross assignments deadlocked";
  }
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
  if (!finished) {
    (void)state.release();
    FAIL() << "threads did not finish";
  }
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
  if (!finished) {
    (void)state.release();
    FAIL() << "threads did not finish";
  }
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
  if (!finished) {
    (void)state.release();
    FAIL() << "threads did not finish";
  }
  EXPECT_EQ(state->torn.load(), 0);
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
// 1,500 pairs, enough for parse to leave an index beside the tree.
std::string Message(std::uint32_t seed, bool long_message = false) {
  std::uint32_t x = seed * 2654435761u + 1;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  const std::uint32_t pairs =
      long_message ? 1100 + next() % 401 : 8 + next() % 93;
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

struct Freeing {
  const char* name;
  void (*run)(Record& record, Record& other, std::uint32_t n);
  std::uint32_t rounds = 1500;  // long messages take fewer
};

constexpr std::uint32_t kLongRounds = 200;

const Freeing kFreeings[] = {
    {"ParseOfVaryingSize",
     [](Record& r, Record&, std::uint32_t n) { Parse(r, Message(n)); }},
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
    {"DestructionOfACopyOfALongParse",
     [](Record& r, Record&, std::uint32_t n) {
       if (n % 2 == 0) Parse(r, Message(n, true));
       Record copy(r);
       copy.set("key7", "in the copy");
     },
     kLongRounds},
};

void PrintTo(const Freeing& freeing, std::ostream* os) { *os << freeing.name; }

class FreeingRace : public ::testing::TestWithParam<Freeing> {};

TEST_P(FreeingRace, AgainstSetGetFindStrAndVisit) {
  constexpr int kThreads = 6;  // one freeing, the others using the record
  struct State {
    Record record;
    Record other;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
  };
  auto state = std::make_unique<State>();
  Parse(state->record, Message(0));
  Parse(state->other, Message(1));
  State* s = state.get();
  const Freeing freeing = GetParam();
  const bool finished = RunOnThreads(
      kThreads,
      [s, freeing](int t) {
        if (t == 0) {
          for (std::uint32_t n = 0; n < freeing.rounds; ++n) {
            freeing.run(s->record, s->other, n);
          }
          s->done = true;
          return;
        }
        std::string value;
        for (std::uint32_t n = 0; !s->done; ++n) {
          const std::string key =
              "key" +
              std::to_string((n * 7 + static_cast<std::uint32_t>(t)) % 400);
          switch ((n + static_cast<std::uint32_t>(t)) % 5) {
            case 0:
              // Replaces entries that may lie in the parse's blocks.
              s->record.set("key7", "new value");
              s->record.set(key.c_str(), std::string(n % 41, 'q').c_str());
              break;
            case 1:
              // The pointer may be freed at once by the freeing thread: only
              // the lookup itself is raced.
              (void)s->record.get(key.c_str());
              break;
            case 2:
              if (s->record.find(key.c_str(), value) && !IsOneLetter(value) &&
                  value != "new value") {
                ++s->torn;
              }
              break;
            case 3:
              (void)s->record.str();
              break;
            default:
              s->record.visit([&](const char*, std::size_t, const char* v,
                                  std::size_t size) {
                const std::string seen(v, size);
                if (!IsOneLetter(seen) && seen != "new value") ++s->torn;
              });
              break;
          }
        }
      },
      kDeadline);
  if (!finished) {
    (void)state.release();
    FAIL() << "threads did not finish";
  }
  EXPECT_EQ(state->torn.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Operations, FreeingRace,
                         ::testing::ValuesIn(kFreeings),
                         [](const ::testing::TestParamInfo<Freeing>& param) {
                           return std::string(param.param.name);
                         });

// --- CSync ------------------------------------------------------------------

// What threads do inside the section. The count is a plain integer on
// purpose: without mutual exclusion increments get lost (and a thread
// sanitizer reports the race). The occupancy counter catches two threads
// inside at once directly.
struct Counters {
  std::int64_t total = 0;
  std::atomic<int> occupants{0};
  std::atomic<int> overlaps{0};

  void Critical() {
    if (occupants.fetch_add(1) != 0) ++overlaps;
    ++total;
    occupants.fetch_sub(1);
  }
};

struct GuardPattern {
  const char* name;
  int increments;  // Critical() calls per run
  void (*run)(CRITICAL_SECTION* cs, Counters& c);
};

const GuardPattern kGuardPatterns[] = {
    {"one guard", 1,
     [](CRITICAL_SECTION* cs, Counters& c) {
       CSync guard(cs);
       c.Critical();
     }},
    {"nested guards", 3,
     [](CRITICAL_SECTION* cs, Counters& c) {
       CSync outer(cs);
       c.Critical();
       {
         CSync inner(cs);
         c.Critical();
       }
       c.Critical();  // still held by the outer guard
     }},
    {"unlock and lock again", 2,
     [](CRITICAL_SECTION* cs, Counters& c) {
       CSync guard(cs);
       c.Critical();
       guard.unlock();
       guard.unlock();
       guard.lock();
       guard.lock();
       c.Critical();
     }},
    {"copy outlives the original's unlock", 1,
     [](CRITICAL_SECTION* cs, Counters& c) {
       CSync guard(cs);
       CSync copy(guard);
       guard.unlock();
       c.Critical();  // held through the copy's own entry
     }},
    {"assigned guard holds its own entry", 1,
     [](CRITICAL_SECTION* cs, Counters& c) {
       CSync holder(cs);
       CSync other(nullptr);
       other = holder;
       holder.unlock();
       c.Critical();
     }},
    {"guard inside a direct entry", 2,
     [](CRITICAL_SECTION* cs, Counters& c) {
       EnterCriticalSection(cs);
       {
         CSync guard(cs);
         c.Critical();
       }
       c.Critical();  // the direct entry remains
       LeaveCriticalSection(cs);
     }},
    {"deep nesting", 5,
     [](CRITICAL_SECTION* cs, Counters& c) {
       CSync g1(cs);
       CSync g2(cs);
       CSync g3(cs);
       c.Critical();
       g2.unlock();
       c.Critical();
       CSync g4(g3);
       g1.unlock();
       c.Critical();
       g3.unlock();
       c.Critical();
       g4.unlock();
       // Nothing held now; take it once more through a fresh guard.
       CSync g5(cs);
       c.Critical();
     }},
};
constexpr int kPatternCount =
    static_cast<int>(sizeof kGuardPatterns / sizeof kGuardPatterns[0]);

class GuardStress : public ::testing::TestWithParam<int> {};

// Every thread cycles through all guard patterns on one section; the total
// is exact and the section is free at the end.
TEST_P(GuardStress, CountsUnderGuardsAreExact) {
  const int threads = GetParam();
  const int iterations = 2 * kTotalOperations / threads;
  struct State {
    CRITICAL_SECTION cs;
    Counters counters;
  };
  auto state = std::make_unique<State>();
  InitializeCriticalSection(&state->cs);

  std::int64_t expected = 0;
  for (int t = 0; t < threads; ++t) {
    for (int n = 0; n < iterations; ++n) {
      expected += kGuardPatterns[(t + n) % kPatternCount].increments;
    }
  }

  State* s = state.get();
  bool finished = RunOnThreads(
      threads,
      [s, iterations](int t) {
        for (int n = 0; n < iterations; ++n) {
          kGuardPatterns[(t + n) % kPatternCount].run(&s->cs, s->counters);
        }
      },
      kDeadline);
  // A guard that kept an entry would keep another thread out for ever.
  finished = finished && RunOnThreads(
                             1,
                             [s](int) {
                               EnterCriticalSection(&s->cs);
                               LeaveCriticalSection(&s->cs);
                             },
                             std::chrono::milliseconds(5000));
  if (!finished) {
    (void)state.release();
    FAIL() << "a guard left the section held";
  }
  EXPECT_EQ(state->counters.total, expected);
  EXPECT_EQ(state->counters.overlaps.load(), 0);
  DeleteCriticalSection(&state->cs);
}

// Each pattern alone, so a failure names the pattern at fault.
TEST(GuardStress, EachPatternAloneOnEightThreads) {
  for (const GuardPattern& pattern : kGuardPatterns) {
    SCOPED_TRACE(pattern.name);
    const int threads = 8;
    const int iterations = 2000;
    struct State {
      CRITICAL_SECTION cs;
      Counters counters;
    };
    auto state = std::make_unique<State>();
    InitializeCriticalSection(&state->cs);
    State* s = state.get();
    const GuardPattern* p = &pattern;
    const bool finished = RunOnThreads(
        threads,
        [s, p](int) {
          for (int n = 0; n < iterations; ++n) p->run(&s->cs, s->counters);
        },
        kDeadline);
    if (!finished) {
      (void)state.release();
      FAIL() << "threads did not finish";
    }
    EXPECT_EQ(state->counters.total,
              std::int64_t{threads} * iterations * pattern.increments);
    EXPECT_EQ(state->counters.overlaps.load(), 0);
    DeleteCriticalSection(&state->cs);
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, GuardStress, ::testing::Values(2, 4, 8, 16),
                         ThreadCountName);

}  // namespace
