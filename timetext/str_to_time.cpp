// strToTime: a positional reader of date and time texts.
//
// One pass over the format and the text together, no allocation and no
// state. Bytes are compared as unsigned values and classified by fixed
// tables, never by the C library's character classes, so neither the locale
// nor the signedness of char changes the result.
//
// Two ways through, with the same results: the default layout is read at
// fixed offsets when the text holds a whole stamp; everything else (other
// layouts, and default-layout texts that are short or do not match) takes
// the general walk.

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "kelocommon.h"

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

void Store(std::tm* result, int year, int month, int day, int hour, int minute,
           int second) {
  result->tm_year = year - 1900;
  result->tm_mon = month - 1;
  result->tm_mday = day;
  result->tm_hour = hour;
  result->tm_min = minute;
  result->tm_sec = second;
}

// The digit value of `c`, or a value above 9 for any other byte.
inline unsigned DigitOf(unsigned char c) { return c - unsigned{'0'}; }

// "YYYY-mm-dd HH:MM:SS" at fixed offsets. True, with the fields stored, only
// when all 19 bytes are there and match; otherwise changes nothing and the
// general walk decides. Each byte is read only after the one before it was
// found to be no NUL, so nothing past the text's end is touched.
bool ReadDefaultLayout(const unsigned char* t, std::tm* result) {
  unsigned d[14];
  const bool whole =
      (d[0] = DigitOf(t[0])) <= 9 && (d[1] = DigitOf(t[1])) <= 9 &&
      (d[2] = DigitOf(t[2])) <= 9 && (d[3] = DigitOf(t[3])) <= 9 &&
      t[4] == '-' && (d[4] = DigitOf(t[5])) <= 9 &&
      (d[5] = DigitOf(t[6])) <= 9 && t[7] == '-' &&
      (d[6] = DigitOf(t[8])) <= 9 && (d[7] = DigitOf(t[9])) <= 9 &&
      t[10] == ' ' && (d[8] = DigitOf(t[11])) <= 9 &&
      (d[9] = DigitOf(t[12])) <= 9 && t[13] == ':' &&
      (d[10] = DigitOf(t[14])) <= 9 && (d[11] = DigitOf(t[15])) <= 9 &&
      t[16] == ':' && (d[12] = DigitOf(t[17])) <= 9 &&
      (d[13] = DigitOf(t[18])) <= 9;
  if (!whole) return false;
  const auto two = [&d](int i) {
    return static_cast<int>(d[i] * 10 + d[i + 1]);
  };
  Store(result, static_cast<int>(d[0] * 1000 + d[1] * 100) + two(2), two(4),
        two(6), two(8), two(10), two(12));
  return true;
}

// The format and the text position by position. At each position the end
// of the format is tested first; the end of the text needs no test of its
// own, since a NUL is neither a digit nor equal to a literal byte, and is
// told apart from a mismatch only after the walk.
//
// Two letters of one field in a row take two digits in one step, which
// halves the steps for the usual layouts. Digit counts live in one register
// (see kRoom); the first lane to overflow is remembered in `overflow`, and
// fails the call once the walk is over: every position before it matched,
// so the result is false whatever comes after.
bool Walk(const unsigned char* f, const unsigned char* t, std::tm* result) {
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
  Store(result, static_cast<int>(value[kYear]), static_cast<int>(value[kMonth]),
        static_cast<int>(value[kDay]), static_cast<int>(value[kHour]),
        static_cast<int>(value[kMinute]), static_cast<int>(value[kSecond]));
  return true;
}

}  // namespace

// The walk's loop is short, and its speed depends on where it falls against
// the processor's fetch blocks: changes elsewhere in the library moved it and
// cost a quarter of its speed on dd.mm.YYYY. A function that starts on a
// 64-byte boundary keeps the loop where it was measured.
#if defined(__GNUC__)
__attribute__((aligned(64)))
#endif
bool KELOCOMMON_CDECL
strToTime(std::tm* result, const char* text, const char* format) {
  if (result == nullptr) return false;
  *result = std::tm{};  // also clears any fields beyond the standard nine
  if (text == nullptr) return false;
  const auto* t = reinterpret_cast<const unsigned char*>(text);
  if (format == nullptr) {
    if (ReadDefaultLayout(t, result)) return true;
    format = "YYYY-mm-dd HH:MM:SS";
  }
  // A failed walk has stored nothing: every field is still 0.
  return Walk(reinterpret_cast<const unsigned char*>(format), t, result);
}
