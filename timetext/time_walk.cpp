// The general walk of strToTime: any format, position by position.
//
// Bytes are compared as unsigned values and classified by fixed tables,
// never by the C library's character classes, so neither the locale nor the
// signedness of char changes the result.

#include "timetext/time_walk.h"

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace kelocommon {
namespace {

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
constexpr ActionTable kActions;

// Room left for digits, one byte lane per field: 4 year digits, 2 for each
// other field; a step takes one or two digits from its field's lane.
constexpr std::uint64_t kRoom = 0x020202020204ULL;
constexpr std::uint64_t kRoomExceeded = 0x808080808080ULL;
constexpr std::uint64_t LaneOf(Action a) {
  return std::uint64_t{1} << (8 * (a - kYear));
}
// While every lane still has room for what was taken, the lanes hold the
// exact room left, from 0 to 4, and no top bit is set. The first step that
// takes more than its lane holds wraps that lane to 0xFE or 0xFF, which sets
// its top bit, and borrows one from the lane above it (from bit 48 for the
// top lane, outside the mask). Only that first wrap matters: the walk
// remembers the top bit and fails, so what borrows do to the lanes after it
// is never read.

// The digit value of `c`, or a value above 9 for any other byte.
inline unsigned DigitOf(unsigned char c) { return c - unsigned{'0'}; }

}  // namespace

// At each position the end of the format is tested first; the end of the
// text needs no test of its own, since a NUL is neither a digit nor equal to
// a literal byte, and is told apart from a mismatch only after the walk.
//
// Two letters of one field in a row take two digits in one step, which
// halves the steps for the usual layouts. Digit counts live in one register
// (see kRoom); the first lane to overflow is remembered in `overflow`, and
// fails the call once the walk is over: every position before it matched,
// so the result is false whatever comes after.
bool WalkFormat(const unsigned char* f, const unsigned char* t,
                std::tm* result) noexcept {
  // Unsigned: after an overflow the walk goes on to its end, and the values,
  // then dropped, may wrap.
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
    const unsigned digit = DigitOf(c);
    if (digit > 9) break;
    // f[i + 1] and t[i + 1] exist: f[i] and t[i] are no NUL.
    if (f[i + 1] == fb) {
      const unsigned next = DigitOf(t[i + 1]);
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
  // Within the digit limits every value is at most 9999.
  StoreFields(result, static_cast<int>(value[kYear]),
              static_cast<int>(value[kMonth]), static_cast<int>(value[kDay]),
              static_cast<int>(value[kHour]), static_cast<int>(value[kMinute]),
              static_cast<int>(value[kSecond]));
  return true;
}

}  // namespace kelocommon
