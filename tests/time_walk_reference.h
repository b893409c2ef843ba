// The general walk of strToTime as it was before the quick walk replaced
// it, kept as the reference that the tests and the fuzz target compare
// strToTime and the new walk with. Header-only, so both build it alike.

#ifndef KELOCOMMON_TESTS_TIME_WALK_REFERENCE_H_
#define KELOCOMMON_TESTS_TIME_WALK_REFERENCE_H_

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace time_reference {

// What a format byte asks of the text byte beside it.
enum Action : std::uint8_t {
  kEnd,  // the format's terminating NUL
  kLiteral,
  kYear,
  kMonth,
  kDay,
  kHour,
  kMinute,
  kSecond,
};

struct ActionTable {
  Action of[256];
  constexpr ActionTable() : of() {
    // std::fill is not constexpr before C++20.
    // cppcheck-suppress useStlAlgorithm
    for (Action& a : of) a = kLiteral;
    of[0] = kEnd;
    of[static_cast<unsigned char>('Y')] = kYear;
    of[static_cast<unsigned char>('m')] = kMonth;
    of[static_cast<unsigned char>('d')] = kDay;
    of[static_cast<unsigned char>('H')] = kHour;
    of[static_cast<unsigned char>('M')] = kMinute;
    of[static_cast<unsigned char>('S')] = kSecond;
  }
};
inline constexpr ActionTable kActions;

// Room left for digits, one byte lane per field: 4 year digits, 2 for each
// other field; a step takes one or two digits from its field's lane. The
// first step that takes more than its lane holds sets the lane's top bit,
// which the walk remembers in `overflow`.
inline constexpr std::uint64_t kRoom = 0x020202020204ULL;
inline constexpr std::uint64_t kRoomExceeded = 0x808080808080ULL;
constexpr std::uint64_t LaneOf(Action a) {
  return std::uint64_t{1} << (8 * (a - kYear));
}

// Reads `t` by `f`, both NUL-terminated. True, with the six fields stored,
// when every position compared matched; false, with nothing written,
// otherwise. Fields it does not store it leaves as they were.
inline bool WalkFormat(const unsigned char* f, const unsigned char* t,
                       std::tm* result) noexcept {
  unsigned value[kSecond + 1] = {};
  std::uint64_t room = kRoom;
  std::uint64_t overflow = 0;
  std::size_t i = 0;
  unsigned char fb;
  unsigned char c;
  for (;;) {
    fb = f[i];
    c = t[i];
    const Action action = kActions.of[fb];
    if (action <= kLiteral) {
      if (c != fb || fb == 0) break;
      ++i;
      continue;
    }
    const unsigned digit = c - unsigned{'0'};
    if (digit > 9) break;
    // f[i + 1] and t[i + 1] exist: f[i] and t[i] are no NUL.
    if (f[i + 1] == fb) {
      const unsigned next = t[i + 1] - unsigned{'0'};
      if (next <= 9) {
        room -= 2 * LaneOf(action);
        overflow |= room;
        value[action] = value[action] * 100 + digit * 10 + next;
        i += 2;
        continue;
      }
    }
    room -= LaneOf(action);
    overflow |= room;
    value[action] = value[action] * 10 + digit;
    ++i;
  }
  if ((overflow & kRoomExceeded) != 0) return false;
  // Stopped by a mismatch, not by the end of the format or of the text.
  if (fb != 0 && c != 0) return false;
  result->tm_year = static_cast<int>(value[kYear]) - 1900;
  result->tm_mon = static_cast<int>(value[kMonth]) - 1;
  result->tm_mday = static_cast<int>(value[kDay]);
  result->tm_hour = static_cast<int>(value[kHour]);
  result->tm_min = static_cast<int>(value[kMinute]);
  result->tm_sec = static_cast<int>(value[kSecond]);
  return true;
}

// strToTime by the reference walk alone: the result zeroed first, a null
// text refused, a null format read as the default layout.
inline bool StrToTime(std::tm* result, const char* text, const char* format) {
  *result = std::tm{};
  if (text == nullptr) return false;
  return WalkFormat(reinterpret_cast<const unsigned char*>(
                        format != nullptr ? format : "YYYY-mm-dd HH:MM:SS"),
                    reinterpret_cast<const unsigned char*>(text), result);
}

}  // namespace time_reference

#endif  // KELOCOMMON_TESTS_TIME_WALK_REFERENCE_H_
