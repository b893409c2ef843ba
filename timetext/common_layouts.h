// Internal: fixed-offset readers of common layouts, the fast way through
// strToTime.
//
// A layout of the table is a chain of segments, a field each with the byte
// before it: "YYYY", then "-mm", "-dd", " HH", ":MM" and ":SS"; a format may
// end after any segment of its chain. The byte before a field may be any
// byte that is no letter, the format's own: "YYYY/mm/dd", "dd-mm-YYYY" and
// "YYYY-mm-ddTHH:MM" have the offsets of the table's layouts, and are read
// at them. Two chains more: "YYYYmmddHHMMSS", written without separators,
// and "HH:MM:SS dd.mm.YYYY", a time before its date. The format is compared
// with the chains first, one byte after another; a format that is one of them
// has its text read at the offsets that layout fixes, and a format that begins
// with one and goes on otherwise has that part read so, the walk taking the
// rest. Where the format begins with no layout of the table, or the text does
// not hold the whole layout (a text cut short, a non-digit, a differing byte),
// the general walk decides from the start: the fixed-offset readers only take
// texts whose result is certain, and give exactly what the walk gives for
// them.
//
// Every byte of the format and of the text is read only after the byte
// before it was found to be no NUL, so nothing past either end is touched.

#ifndef KELOCOMMON_TIMETEXT_COMMON_LAYOUTS_H_
#define KELOCOMMON_TIMETEXT_COMMON_LAYOUTS_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <utility>

#include "timetext/time_walk.h"

// The readers are a handful of instructions a position once their layout is
// fixed; a call for each would cost as much as the read. Left to GCC 12 at
// -O2 they are called, and strToTime runs 226 instructions on
// "YYYY-mm-dd HH:MM:SS" against 169, 151 on "dd-mm-YYYY" against 123.
#if defined(__GNUC__)
#define KELOCOMMON_LAYOUT_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define KELOCOMMON_LAYOUT_INLINE __forceinline
#else
#define KELOCOMMON_LAYOUT_INLINE inline
#endif

namespace kelocommon {
namespace common_layouts {

enum Field { kYear, kMonth, kDay, kHour, kMinute, kSecond, kNoField };

constexpr Field FieldOf(char c) {
  switch (c) {
    case 'Y':
      return kYear;
    case 'm':
      return kMonth;
    case 'd':
      return kDay;
    case 'H':
      return kHour;
    case 'M':
      return kMinute;
    case 'S':
      return kSecond;
    default:
      return kNoField;
  }
}

// The bytes a format may have as a separator: any but NUL and the letters.
struct SeparatorTable {
  bool is[256];
  constexpr SeparatorTable() : is() {
    for (unsigned byte = 1; byte < 256; ++byte) {
      is[byte] = FieldOf(static_cast<char>(byte)) == kNoField;
    }
  }
};
inline constexpr SeparatorTable kSeparators;

constexpr std::size_t LengthOf(const char* s) {
  std::size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// The length of the first `count` of `parts`.
constexpr std::size_t LengthOf(const char* const* parts, std::size_t count) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < count; ++i) n += LengthOf(parts[i]);
  return n;
}

// The byte at `at` of `parts` written one after the other.
constexpr char ByteAt(const char* const* parts, std::size_t at) {
  std::size_t part = 0;
  while (at >= LengthOf(parts[part])) at -= LengthOf(parts[part++]);
  return parts[part][at];
}

// The first kCount segments of the chain kChain, as one layout.
template <std::size_t kCount, const char*... kChain>
struct Layout {
  static_assert(kCount >= 1 && kCount <= sizeof...(kChain), "no such layout");
  static constexpr const char* kParts[sizeof...(kChain)] = {kChain...};
  static constexpr std::size_t kLength = LengthOf(kParts, kCount);

  // The layout's byte at `at`, for `at` below kLength.
  static constexpr char At(std::size_t at) { return ByteAt(kParts, at); }

  // True when `at` is a separator: the first byte of a segment after the
  // first, where it is no letter.
  static constexpr bool IsSeparatorAt(std::size_t at) {
    for (std::size_t part = 0; part < kCount; ++part) {
      const std::size_t length = LengthOf(kParts[part]);
      if (at < length) {
        return part > 0 && at == 0 && FieldOf(kParts[part][0]) == kNoField;
      }
      at -= length;
    }
    return false;
  }

  // The position of the last letter of `field`, or kLength when the layout
  // has none.
  static constexpr std::size_t LastOf(Field field) {
    std::size_t last = kLength;
    for (std::size_t i = 0; i < kLength; ++i) {
      if (FieldOf(At(i)) == field) last = i;
    }
    return last;
  }

  // One bit for each letter the layout has (the year 1, the month 2, ...
  // the second 32), as the walk counts the letters it has read.
  static constexpr unsigned Letters() {
    unsigned letters = 0;
    for (std::size_t i = 0; i < kLength; ++i) {
      const Field field = FieldOf(At(i));
      if (field != kNoField) letters |= 1U << field;
    }
    return letters;
  }

  // True when the layout's letters stay within the walk's digit limits, so
  // that the walk reads a whole stamp of it without failing on a full field.
  static constexpr bool WithinLimits() {
    std::size_t count[kNoField] = {};
    for (std::size_t i = 0; i < kLength; ++i) {
      const Field field = FieldOf(At(i));
      if (field != kNoField) ++count[field];
    }
    if (count[kYear] > 4) return false;
    for (int field = kMonth; field < kNoField; ++field) {
      if (count[field] > 2) return false;
    }
    return true;
  }
};

// What the walk stores for `field` from the value its digits spell.
template <Field kField>
KELOCOMMON_LAYOUT_INLINE void Store(std::tm* result, unsigned value) {
  // At most 4 year digits and 2 of any other field: no value above 9999.
  const int v = static_cast<int>(value);
  if constexpr (kField == kYear) result->tm_year = v - 1900;
  if constexpr (kField == kMonth) result->tm_mon = v - 1;
  if constexpr (kField == kDay) result->tm_mday = v;
  if constexpr (kField == kHour) result->tm_hour = v;
  if constexpr (kField == kMinute) result->tm_min = v;
  if constexpr (kField == kSecond) result->tm_sec = v;
}

// Position kAt of the text: a digit where the layout has a letter, the
// format's own byte where the layout has a separator (it may differ from
// the layout's), and the layout's byte where it has another literal. A
// field is stored as soon as its last digit is read, which keeps few values
// live at once.
template <class kLayout, std::size_t kAt>
KELOCOMMON_LAYOUT_INLINE bool TextAt(const unsigned char* f,
                                     const unsigned char* t, unsigned* value,
                                     std::tm* result) {
  constexpr char kWant = kLayout::At(kAt);
  constexpr Field kField = FieldOf(kWant);
  if constexpr (kLayout::IsSeparatorAt(kAt)) {
    return t[kAt] == f[kAt];
  } else if constexpr (kField != kNoField) {
    const unsigned digit = t[kAt] - unsigned{'0'};  // above 9 for a non-digit
    if (digit > 9) return false;
    value[kField] = value[kField] * 10 + digit;
    if constexpr (kLayout::LastOf(kField) == kAt) {
      Store<kField>(result, value[kField]);
    }
    return true;
  } else {
    return t[kAt] == static_cast<unsigned char>(kWant);
  }
}

// Positions kOffset + kAt... of the text by kLayout.
template <class kLayout, std::size_t kOffset, std::size_t... kAt>
KELOCOMMON_LAYOUT_INLINE bool ReadPositions(const unsigned char* f,
                                            const unsigned char* t,
                                            std::tm* result,
                                            std::index_sequence<kAt...>) {
  // Read by the fold below, which cppcheck does not follow.
  // cppcheck-suppress unreadVariable
  unsigned value[kNoField] = {};
  return (TextAt<kLayout, kOffset + kAt>(f, t, value, result) && ...);
}

// A year or a month the layout lacks is read as 0, as the walk reads it.
template <class kLayout>
KELOCOMMON_LAYOUT_INLINE void StoreAbsentFields(std::tm* result) {
  if constexpr (kLayout::LastOf(kYear) == kLayout::kLength) {
    Store<kYear>(result, 0);
  }
  if constexpr (kLayout::LastOf(kMonth) == kLayout::kLength) {
    Store<kMonth>(result, 0);
  }
}

// Reads `t` by kLayout into a zeroed result, the format `f` having been
// found to be kLayout (its separators `f`'s own bytes). True when the text
// holds the whole layout, with the fields stored as the walk stores them;
// false when it ends early or differs, with some of the fields perhaps
// stored.
template <class kLayout>
KELOCOMMON_LAYOUT_INLINE bool ReadText(const unsigned char* f,
                                       const unsigned char* t,
                                       std::tm* result) {
  static_assert(kLayout::WithinLimits(),
                "a layout the walk would fail on a full field");
  if (!ReadPositions<kLayout, 0>(
          f, t, result, std::make_index_sequence<kLayout::kLength>{})) {
    return false;
  }
  StoreAbsentFields<kLayout>(result);
  return true;
}

// Whether a format byte is what a segment has there: that byte, or, for a
// separator, any byte that is no letter and no NUL (compared with the
// table's own first).
template <char kWant, bool kSeparatorHere>
KELOCOMMON_LAYOUT_INLINE bool FormatByteIs(unsigned char byte) {
  if constexpr (kSeparatorHere) {
    // The NUL first, before the table: where a layout of the table ends, so
    // does the format most often.
    return byte == static_cast<unsigned char>(kWant) ||
           (byte != 0 && kSeparators.is[byte]);
  } else {
    return byte == static_cast<unsigned char>(kWant);
  }
}

// True when the format holds kSegment from kOffset on, given that its
// first kFrom bytes are known to be there. A segment's first byte is a
// separator when it is no letter.
template <const char* kSegment, std::size_t kOffset, std::size_t kFrom,
          std::size_t... kIndex>
KELOCOMMON_LAYOUT_INLINE bool FormatHas(const unsigned char* f,
                                        std::index_sequence<kIndex...>) {
  return (
      FormatByteIs < kSegment[kFrom + kIndex],
      kFrom + kIndex == 0 &&
          FieldOf(kSegment[0]) == kNoField > (f[kOffset + kFrom + kIndex]) &&
          ...);
}

// How a format compared with a chain.
enum class Match : unsigned char {
  kOtherFormat,  // the format is no layout of the chain
  kRead,         // it is one, and the text holds the whole of it
  kBadText,      // it is one, and the text does not hold the whole of it
  kBegun,        // it begins with one and goes on; the text holds that one
};

// What the fixed-offset readers made of a format and a text. For kBegun,
// the format's first `read` bytes are a layout of the table whose text was
// read, each of its letters in one run with its field stored, and `runs` is
// the walk's count of those runs (RunsOnce).
struct LayoutRead {
  Match match;
  unsigned char read;
  std::uint64_t runs;
};

// The format from kOffset on holds segment kIndex of kChain, the segments
// before it having matched up to kOffset and their text read: reads the
// segment's text, then goes on with the next segment where the format holds
// it too. Where it does not, the layout ends here: a format that ends there
// too is that layout, and one that goes on otherwise has had the layout's
// part of the text read here, the walk taking the rest. The text is read a
// segment at a time, once the format is known to hold it, so that the
// format's separator is compared while it is at hand; a text that does not
// hold a segment the format has is refused whatever follows.
template <std::size_t kIndex, std::size_t kOffset, const char*... kChain>
KELOCOMMON_LAYOUT_INLINE LayoutRead MatchChain(const unsigned char* f,
                                               const unsigned char* t,
                                               std::tm* result) {
  using kLayout = Layout<kIndex + 1, kChain...>;
  static_assert(kLayout::WithinLimits(),
                "a layout the walk would fail on a full field");
  static_assert(kLayout::kLength < 256, "a layout too long to hand on");
  constexpr std::size_t kEnd = kLayout::kLength;
  if (!ReadPositions<kLayout, kOffset>(
          f, t, result, std::make_index_sequence<kEnd - kOffset>{})) {
    return {Match::kBadText, 0, 0};
  }
  // Kept, not read again after the stores below.
  const unsigned char next = f[kEnd];
  if constexpr (kIndex + 1 < sizeof...(kChain)) {
    constexpr const char* kNext = kLayout::kParts[kIndex + 1];
    constexpr std::size_t kLength = LengthOf(kNext);
    static_assert(kLength != 0, "an empty segment");
    if (FormatByteIs<kNext[0], FieldOf(kNext[0]) == kNoField>(next) &&
        FormatHas<kNext, kEnd, 1>(f, std::make_index_sequence<kLength - 1>{})) {
      return MatchChain<kIndex + 1, kEnd, kChain...>(f, t, result);
    }
  }
  StoreAbsentFields<kLayout>(result);
  if (next == 0) return {Match::kRead, 0, 0};
  return {Match::kBegun, static_cast<unsigned char>(kEnd),
          RunsOnce(kLayout::Letters())};
}

// For a format whose first byte the caller found to be the chain's.
template <const char*... kChain>
KELOCOMMON_LAYOUT_INLINE LayoutRead ReadChain(const unsigned char* f,
                                              const unsigned char* t,
                                              std::tm* result) {
  constexpr const char* kFirst = Layout<1, kChain...>::kParts[0];
  constexpr std::size_t kLength = LengthOf(kFirst);
  if (!FormatHas<kFirst, 0, 1>(f, std::make_index_sequence<kLength - 1>{})) {
    return {Match::kOtherFormat, 0, 0};
  }
  return MatchChain<0, 0, kChain...>(f, t, result);
}

// The segments of the table: each field with the byte before it, where a
// format may have any other byte that is no letter; or the field alone, in
// a layout written without separators.
inline constexpr char kYearDigits[] = "YYYY";
inline constexpr char kDashMonth[] = "-mm";
inline constexpr char kDashDay[] = "-dd";
inline constexpr char kDayDigits[] = "dd";
inline constexpr char kSpaceDay[] = " dd";
inline constexpr char kDotMonth[] = ".mm";
inline constexpr char kDotYear[] = ".YYYY";
inline constexpr char kMonthDigits[] = "mm";
inline constexpr char kSlashDay[] = "/dd";
inline constexpr char kSlashYear[] = "/YYYY";
inline constexpr char kHourDigits[] = "HH";
inline constexpr char kSpaceHour[] = " HH";
inline constexpr char kColonMinute[] = ":MM";
inline constexpr char kColonSecond[] = ":SS";
inline constexpr char kMinuteDigits[] = "MM";
inline constexpr char kSecondDigits[] = "SS";

// The text by the default layout, which a null format stands for, into a
// zeroed result: true when the text holds a whole stamp, the fields stored;
// false otherwise, with some of the fields perhaps stored.
KELOCOMMON_LAYOUT_INLINE bool ReadDefaultLayout(const unsigned char* t,
                                                std::tm* result) {
  return ReadText<Layout<1, kDefaultLayout>>(nullptr, t, result);
}

// The text by `f` into a zeroed result. kRead when `f` is a layout of the
// table and the text holds the whole of it, with the fields stored exactly
// as the walk stores them. kBegun when `f` begins with a layout of the table
// and the text holds the whole of that: the walk takes the rest from there.
// Otherwise the walk decides from the start: kOtherFormat has stored
// nothing, kBadText perhaps some of the fields.
KELOCOMMON_LAYOUT_INLINE LayoutRead ReadCommonLayout(const unsigned char* f,
                                                     const unsigned char* t,
                                                     std::tm* result) {
  // The first format byte picks the chain to compare.
  LayoutRead match = {Match::kOtherFormat, 0, 0};
  if (f[0] == 'Y') {
    // Two chains begin with the year: the fifth byte picks one.
    if (f[1] != 'Y' || f[2] != 'Y' || f[3] != 'Y') return match;
    if (f[4] == 'm') {
      // YYYYmmddHHMMSS and the layouts it begins with
      match =
          MatchChain<0, 0, kYearDigits, kMonthDigits, kDayDigits, kHourDigits,
                     kMinuteDigits, kSecondDigits>(f, t, result);
    } else {
      // YYYY-mm-dd HH:MM:SS and the layouts it begins with
      match = MatchChain<0, 0, kYearDigits, kDashMonth, kDashDay, kSpaceHour,
                         kColonMinute, kColonSecond>(f, t, result);
    }
  } else if (f[0] == 'd') {
    // dd.mm.YYYY HH:MM:SS and the layouts it begins with
    match = ReadChain<kDayDigits, kDotMonth, kDotYear, kSpaceHour, kColonMinute,
                      kColonSecond>(f, t, result);
  } else if (f[0] == 'H') {
    // HH:MM:SS dd.mm.YYYY and the layouts it begins with
    match = ReadChain<kHourDigits, kColonMinute, kColonSecond, kSpaceDay,
                      kDotMonth, kDotYear>(f, t, result);
  } else if (f[0] == 'm') {
    // mm/dd/YYYY HH:MM:SS and the layouts it begins with
    match = ReadChain<kMonthDigits, kSlashDay, kSlashYear, kSpaceHour,
                      kColonMinute, kColonSecond>(f, t, result);
  }
  return match;
}

}  // namespace common_layouts
}  // namespace kelocommon

#undef KELOCOMMON_LAYOUT_INLINE

#endif  // KELOCOMMON_TIMETEXT_COMMON_LAYOUTS_H_
