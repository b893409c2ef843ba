// FUZZ_CHECK(condition): aborts with a message when the condition is false.
// Works in release builds too (unlike assert), so a broken property is a
// crash for libFuzzer and a failure for the corpus replay.

#ifndef KELOCOMMON_FUZZ_CHECK_H_
#define KELOCOMMON_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                               \
  do {                                                                      \
    if (!(condition)) {                                                     \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
                   #condition);                                             \
      std::abort();                                                         \
    }                                                                       \
  } while (false)

#endif  // KELOCOMMON_FUZZ_CHECK_H_
