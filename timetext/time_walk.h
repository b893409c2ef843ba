// Internal: the general walk of strToTime, which reads by any format.
//
// It walks the format and the text together, position by position. The
// fixed-offset readers of common layouts (common_layouts.h) give exactly
// what it gives for the texts they take; it decides all the others.

#ifndef KELOCOMMON_TIMETEXT_TIME_WALK_H_
#define KELOCOMMON_TIMETEXT_TIME_WALK_H_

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

// Reads `text` by `format`, both NUL-terminated, into a result that
// ResetResult prepared. True, with the fields read stored, when every
// position compared matched; false, with all of the result zeroed, otherwise.
bool WalkFormat(const unsigned char* format, const unsigned char* text,
                std::tm* result) noexcept;

}  // namespace kelocommon

#endif  // KELOCOMMON_TIMETEXT_TIME_WALK_H_
