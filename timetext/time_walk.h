// Internal: the general walk of strToTime, which reads by any format.
//
// It walks the format and the text together, position by position. The
// fixed-offset readers of common layouts (common_layouts.h) give exactly
// what it gives for the texts they take; it decides all the others.

#ifndef KELOCOMMON_TIMETEXT_TIME_WALK_H_
#define KELOCOMMON_TIMETEXT_TIME_WALK_H_

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace kelocommon {

// The layout that a null format stands for.
inline constexpr char kDefaultLayout[] = "YYYY-mm-dd HH:MM:SS";

// What a read that reached no digit stores in a zeroed result: the year
// and the month are stored as the value read less 1900 and less 1, so a
// value of 0 needs a store; every other field stays 0.
inline void StoreNothingRead(std::tm* result) noexcept {
  result->tm_year = -1900;
  result->tm_mon = -1;
}

// The result the walk starts from, whatever it held.
inline void ResetResult(std::tm* result) noexcept {
  *result = std::tm{};  // also clears any fields beyond the standard nine
  StoreNothingRead(result);
}

// The walk counts the runs of letters it has read in one number: each run
// adds kRun and its letter's bit (the year 1, the month 2, the day 4, the
// hour 8, the minute 16, the second 32). RunsOnce(letters) is that number
// when each of `letters` (a set of those bits) had one run.
inline constexpr std::uint64_t kRun = 0x10000;
constexpr std::uint64_t RunsOnce(unsigned letters) {
  std::uint64_t count = 0;
  for (unsigned bit = 0; bit < 6; ++bit) count += (letters >> bit) & 1;
  return count * kRun | letters;
}

// Reads `text` by `format`, both NUL-terminated, into a result that
// ResetResult prepared. True, with the fields read stored, when every
// position compared matched; false, with all of the result zeroed, otherwise.
//
// It may start at position `from` when the first `from` bytes of both are
// known to match, with the fields of those positions stored; `runs` is then
// RunsOnce of the letters among them, each read in one run.
bool WalkFormat(const unsigned char* format, const unsigned char* text,
                std::tm* result, std::size_t from = 0,
                std::uint64_t runs = 0) noexcept;

// The digit collectors of the reader's rules over the first `end` positions
// of a text that the walk found to match its format there, for formats that
// come back to a letter; time_walk.cpp has the details.
bool Recount(const unsigned char* format, const unsigned char* text,
             std::size_t end, std::tm* result) noexcept;

}  // namespace kelocommon

#endif  // KELOCOMMON_TIMETEXT_TIME_WALK_H_
