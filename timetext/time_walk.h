// Internal: the general walk of strToTime, which reads by any format.
//
// It walks the format and the text together, position by position, and is
// the reference for every faster way through: a fixed-offset reader must
// give exactly what the walk gives for the same format and text.

#ifndef KELOCOMMON_TIMETEXT_TIME_WALK_H_
#define KELOCOMMON_TIMETEXT_TIME_WALK_H_

#include <ctime>

namespace kelocommon {

// The layout that a null format stands for.
inline constexpr char kDefaultLayout[] = "YYYY-mm-dd HH:MM:SS";

// Stores the six values read, as a successful read does.
inline void StoreFields(std::tm* result, int year, int month, int day, int hour,
                        int minute, int second) noexcept {
  result->tm_year = year - 1900;
  result->tm_mon = month - 1;
  result->tm_mday = day;
  result->tm_hour = hour;
  result->tm_min = minute;
  result->tm_sec = second;
}

// Reads `text` by `format`, both NUL-terminated. True, with the six fields
// stored, when every position compared matched; false, with nothing written,
// otherwise. Fields it does not store it leaves as they were, so the caller
// zeroes the result first.
bool WalkFormat(const unsigned char* format, const unsigned char* text,
                std::tm* result) noexcept;

}  // namespace kelocommon

#endif  // KELOCOMMON_TIMETEXT_TIME_WALK_H_
