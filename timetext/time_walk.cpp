// The general walk of strToTime: any format, position by position.
//
// Bytes are compared as unsigned values and classified by fixed rules,
// never by the C library's character classes, so neither the locale nor the
// signedness of char changes the result.
//
// The walk takes the format a run of letters at a time and stores a field
// as soon as its run is read: enough for every format that writes each
// letter in one run, which is nearly every format in use. A format that
// comes back to a letter after its run ("YY-YY", or "mmm") needs the digit
// collectors of the reader's rules: once the walk has found every position
// to match, it notices the second run and counts the digits again into
// collectors, which decide.

#include "timetext/time_walk.h"

#include <cstddef>
#include <cstdint>
#include <ctime>

// Jumps from each run straight to the code for the next format byte, by a
// table of labels (a GNU extension); elsewhere a switch in a loop.
#if !defined(KELOCOMMON_WALK_THREADED)
#if defined(__GNUC__)
#define KELOCOMMON_WALK_THREADED 1
#else
#define KELOCOMMON_WALK_THREADED 0
#endif
#endif

namespace kelocommon {
namespace {

// The digit collectors of the reader's rules, for a text whose first `end`
// positions the quick walk found to match the format: each letter met a
// digit, each literal byte itself, and neither the format nor the text ends
// before `end`. What is left to decide is whether a collector overflows, and
// the values: false, with the result zeroed, when a letter read a digit more
// than its collector holds.
//
// The room left in the collectors is kept in one register, a byte lane each
// (4 year digits, 2 for each other field), and each letter takes one from
// its lane. While no lane has run out, no top bit is set; the first digit
// too many wraps its lane to 0xFF, and `overflow` keeps the top bit even if
// later borrows change the lane again. A literal byte takes nothing and
// collects into a value of its own that is never stored.
struct FieldTable {
  unsigned char of[256];
  constexpr FieldTable() : of() {
    for (unsigned char& field : of) field = 6;
    of[static_cast<unsigned char>('Y')] = 0;
    of[static_cast<unsigned char>('m')] = 1;
    of[static_cast<unsigned char>('d')] = 2;
    of[static_cast<unsigned char>('H')] = 3;
    of[static_cast<unsigned char>('M')] = 4;
    of[static_cast<unsigned char>('S')] = 5;
  }
};
constexpr FieldTable kFieldOf;
constexpr std::uint64_t kLane[7] = {
    1ULL, 1ULL << 8, 1ULL << 16, 1ULL << 24, 1ULL << 32, 1ULL << 40, 0};
constexpr std::uint64_t kRoom = 0x020202020204ULL;
constexpr std::uint64_t kRoomExceeded = 0x808080808080ULL;

// The quick walk counts the runs of letters it read in `runs` (see
// RunsOnce). When no letter had two runs, the low bits hold the letters read
// and the count above kRun equals their number: RunsOnce of the low six
// bits, kOneRunEach of them. A second run of any letter carries into a
// higher bit, which leaves fewer bits set than runs counted (and at least 2
// runs in all), so the two no longer agree.
struct OneRunEach {
  std::uint32_t of[64];
  constexpr OneRunEach() : of() {
    for (unsigned letters = 0; letters < 64; ++letters) {
      of[letters] = static_cast<std::uint32_t>(RunsOnce(letters));
    }
  }
};
constexpr OneRunEach kOneRunEach;

// A text byte less '0' is at most 9 for a digit; kNul for the text's end.
constexpr unsigned kNul = 0U - unsigned{'0'};

}  // namespace

// Out of line: the walk calls it rarely, and inlined into the walk it costs
// the walk registers.
bool Recount(const unsigned char* f, const unsigned char* t, std::size_t end,
             std::tm* result) noexcept {
  std::uint64_t room = kRoom;
  std::uint64_t overflow = 0;
  // Unsigned: a literal's value, and a value after an overflow, may wrap.
  unsigned value[7] = {};
  for (std::size_t i = 0; i < end; ++i) {
    const unsigned field = kFieldOf.of[f[i]];
    room -= kLane[field];
    overflow |= room;
    value[field] = value[field] * 10 + (t[i] - unsigned{'0'});
  }
  if ((overflow & kRoomExceeded) != 0) {
    *result = std::tm{};
    return false;
  }
  // Within the limits no value is above 9999.
  result->tm_year = static_cast<int>(value[0]) - 1900;
  result->tm_mon = static_cast<int>(value[1]) - 1;
  result->tm_mday = static_cast<int>(value[2]);
  result->tm_hour = static_cast<int>(value[3]);
  result->tm_min = static_cast<int>(value[4]);
  result->tm_sec = static_cast<int>(value[5]);
  return true;
}

// Computed gotos and the address of labels are GNU extensions.
#if KELOCOMMON_WALK_THREADED && defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#endif

bool WalkFormat(const unsigned char* f, const unsigned char* t, std::tm* result,
                std::size_t from, std::uint64_t runs) noexcept {
  std::size_t i = from;
  unsigned v;  // the digits of the run so far
  unsigned c;  // the next text byte less '0'

// Where each format byte goes: in a threaded build straight to the code for
// it, by the table of labels; otherwise through the switch, once a byte.
#if KELOCOMMON_WALK_THREADED
#define KELOCOMMON_ON(label, byte) \
  label:
#define KELOCOMMON_ON_LITERAL() \
  on_literal:
// A statement, which no parentheses fit.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define KELOCOMMON_NEXT() goto* kOn[f[i]]
// Runs of table entries for literal bytes: lists, which no parentheses fit.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define KELOCOMMON_LIT4 &&on_literal, &&on_literal, &&on_literal, &&on_literal
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define KELOCOMMON_LIT16 \
  KELOCOMMON_LIT4, KELOCOMMON_LIT4, KELOCOMMON_LIT4, KELOCOMMON_LIT4
  static const void* const kOn[256] = {
      // 0x00: the format's end
      &&on_end, &&on_literal, &&on_literal, &&on_literal, KELOCOMMON_LIT4,
      KELOCOMMON_LIT4, KELOCOMMON_LIT4,
      // 0x10 to 0x3F
      KELOCOMMON_LIT16, KELOCOMMON_LIT16, KELOCOMMON_LIT16,
      // 0x40 to 0x4F: H at 0x48, M at 0x4D
      KELOCOMMON_LIT4, KELOCOMMON_LIT4, &&on_hour, &&on_literal, &&on_literal,
      &&on_literal, &&on_literal, &&on_minute, &&on_literal, &&on_literal,
      // 0x50 to 0x5F: S at 0x53, Y at 0x59
      &&on_literal, &&on_literal, &&on_literal, &&on_second, KELOCOMMON_LIT4,
      &&on_literal, &&on_year, &&on_literal, &&on_literal, KELOCOMMON_LIT4,
      // 0x60 to 0x6F: d at 0x64, m at 0x6D
      KELOCOMMON_LIT4, &&on_day, &&on_literal, &&on_literal, &&on_literal,
      KELOCOMMON_LIT4, &&on_literal, &&on_month, &&on_literal, &&on_literal,
      // 0x70 to 0xFF
      KELOCOMMON_LIT16, KELOCOMMON_LIT16, KELOCOMMON_LIT16, KELOCOMMON_LIT16,
      KELOCOMMON_LIT16, KELOCOMMON_LIT16, KELOCOMMON_LIT16, KELOCOMMON_LIT16,
      KELOCOMMON_LIT16};
#undef KELOCOMMON_LIT4
#undef KELOCOMMON_LIT16
#else
#define KELOCOMMON_ON(label, byte) case byte:
#define KELOCOMMON_ON_LITERAL() default:
#define KELOCOMMON_NEXT() continue
#endif

// A run of one or two letters of a two-digit field. The field is stored as
// soon as it is read; after one digit too, since the text may end there.
#define KELOCOMMON_TWO_DIGITS(letter, bit, field, offset)  \
  v = t[i] - unsigned{'0'};                                \
  if (v > 9) goto no_digit;                                \
  runs += kRun + (bit);                                    \
  if (f[i + 1] != (letter)) {                              \
    result->field = static_cast<int>(v) + (offset);        \
    ++i;                                                   \
    KELOCOMMON_NEXT();                                     \
  }                                                        \
  c = t[i + 1] - unsigned{'0'};                            \
  if (c > 9) {                                             \
    result->field = static_cast<int>(v) + (offset);        \
    if (c != kNul) goto fails;                             \
    ++i;                                                   \
    goto done;                                             \
  }                                                        \
  result->field = static_cast<int>(v * 10 + c) + (offset); \
  i += 2;                                                  \
  KELOCOMMON_NEXT()

// The k-th letter of a run of year letters, the run so far in v.
#define KELOCOMMON_YEAR_DIGIT(k)                  \
  if (f[i + (k)] != 'Y') {                        \
    result->tm_year = static_cast<int>(v) - 1900; \
    i += (k);                                     \
    KELOCOMMON_NEXT();                            \
  }                                               \
  c = t[i + (k)] - unsigned{'0'};                 \
  if (c > 9) {                                    \
    result->tm_year = static_cast<int>(v) - 1900; \
    if (c != kNul) goto fails;                    \
    i += (k);                                     \
    goto done;                                    \
  }                                               \
  v = v * 10 + c

#if KELOCOMMON_WALK_THREADED
  KELOCOMMON_NEXT();
  {
    {
#else
  for (;;) {
    switch (f[i]) {
#endif
      KELOCOMMON_ON(on_end, 0);
      goto done;
      KELOCOMMON_ON(on_year, 'Y');
      v = t[i] - unsigned{'0'};
      if (v > 9) goto no_digit;
      runs += kRun + 1;
      KELOCOMMON_YEAR_DIGIT(1);
      KELOCOMMON_YEAR_DIGIT(2);
      KELOCOMMON_YEAR_DIGIT(3);
      // A fifth letter comes back to the year: a second run.
      result->tm_year = static_cast<int>(v) - 1900;
      i += 4;
      KELOCOMMON_NEXT();
      KELOCOMMON_ON(on_month, 'm');
      KELOCOMMON_TWO_DIGITS('m', 2, tm_mon, -1);
      KELOCOMMON_ON(on_day, 'd');
      KELOCOMMON_TWO_DIGITS('d', 4, tm_mday, 0);
      KELOCOMMON_ON(on_hour, 'H');
      KELOCOMMON_TWO_DIGITS('H', 8, tm_hour, 0);
      KELOCOMMON_ON(on_minute, 'M');
      KELOCOMMON_TWO_DIGITS('M', 16, tm_min, 0);
      KELOCOMMON_ON(on_second, 'S');
      KELOCOMMON_TWO_DIGITS('S', 32, tm_sec, 0);
      KELOCOMMON_ON_LITERAL();
      if (t[i] != f[i]) goto differs;
      ++i;
      KELOCOMMON_NEXT();
    }
  }
#undef KELOCOMMON_ON
#undef KELOCOMMON_ON_LITERAL
#undef KELOCOMMON_NEXT
#undef KELOCOMMON_TWO_DIGITS
#undef KELOCOMMON_YEAR_DIGIT

differs:
  // A literal byte met another byte, or the text's end.
  if (t[i] != 0) goto fails;
  goto done;
no_digit:
  // A letter met a byte that is no digit, or the text's end. (cppcheck
  // follows no computed goto, and takes v for the kNul of one way here.)
  // cppcheck-suppress knownConditionTrueFalse
  if (v != kNul) goto fails;
done:
  // Every position before i matched. A letter with a second run may have
  // taken more digits than its collector holds, and its value is the
  // collector's: the recount decides.
  if (runs != kOneRunEach.of[runs & 63]) return Recount(f, t, i, result);
  return true;
fails:
  *result = std::tm{};
  return false;
}

#if KELOCOMMON_WALK_THREADED && defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

}  // namespace kelocommon
