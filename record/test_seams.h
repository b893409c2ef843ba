// Internal: the points where a test build of the record's sources
// (KELOCOMMON_TEST_SEAMS defined, see tests/record_seams_test.cpp) steps
// in. In the library they are the plain behaviour and cost nothing.

#ifndef KELOCOMMON_RECORD_TEST_SEAMS_H_
#define KELOCOMMON_RECORD_TEST_SEAMS_H_

#include <cstddef>
#include <string>

namespace kelocommon {
namespace seams {

#ifdef KELOCOMMON_TEST_SEAMS
// Defined by the test.
extern void (*after_emptying)();  // called by a parse between its holds
extern std::size_t text_limit;    // a std::string's length, made smaller

inline void AfterEmptying() {
  if (after_emptying != nullptr) after_emptying();
}
inline std::size_t MaxTextSize(const std::string& text) {
  return text.max_size() < text_limit ? text.max_size() : text_limit;
}
#else
inline void AfterEmptying() {}
// The longest text a string can hold: 1 GiB or so in a 32-bit program,
// where a record's value or a parsed text may be longer.
inline std::size_t MaxTextSize(const std::string& text) {
  return text.max_size();
}
#endif

}  // namespace seams
}  // namespace kelocommon

#endif  // KELOCOMMON_RECORD_TEST_SEAMS_H_
