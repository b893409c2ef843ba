// strToTime: a positional reader of date and time texts.
//
// One pass over the format and the text together, no allocation and no
// state. Bytes are compared as unsigned values and classified by fixed
// tables, never by the C library's character classes, so neither the locale
// nor the signedness of char changes the result.

#include <cstdint>
#include <ctime>

#include "kelocommon.h"

namespace {

enum Field : std::int8_t {
  kLiteral = -1,
  kYear,
  kMonth,
  kDay,
  kHour,
  kMinute,
  kSecond,
  kFieldCount
};

// Most digits each field may read, counted over the whole format.
constexpr unsigned kDigitLimit[kFieldCount] = {4, 2, 2, 2, 2, 2};

constexpr char kDefaultLayout[] = "YYYY-mm-dd HH:MM:SS";

struct FieldTable {
  Field of[256];
  constexpr FieldTable() : of() {
    // std::fill is not constexpr before C++20.
    // cppcheck-suppress useStlAlgorithm
    for (Field& f : of) f = kLiteral;
    of[static_cast<unsigned char>('Y')] = kYear;
    of[static_cast<unsigned char>('m')] = kMonth;
    of[static_cast<unsigned char>('d')] = kDay;
    of[static_cast<unsigned char>('H')] = kHour;
    of[static_cast<unsigned char>('M')] = kMinute;
    of[static_cast<unsigned char>('S')] = kSecond;
  }
};
constexpr FieldTable kFields;

}  // namespace

bool strToTime(std::tm* result, const char* text, const char* format) {
  if (result == nullptr) return false;
  *result = std::tm{};  // also clears any fields beyond the standard nine
  if (text == nullptr) return false;
  if (format == nullptr) format = kDefaultLayout;

  const auto* f = reinterpret_cast<const unsigned char*>(format);
  const auto* t = reinterpret_cast<const unsigned char*>(text);
  int value[kFieldCount] = {};
  unsigned digits[kFieldCount] = {};

  // The end of the format is tested before the end of the text.
  for (; *f != 0 && *t != 0; ++f, ++t) {
    const Field field = kFields.of[*f];
    if (field == kLiteral) {
      if (*t != *f) return false;
      continue;
    }
    const unsigned digit = static_cast<unsigned>(*t) - '0';
    if (digit > 9 || digits[field] == kDigitLimit[field]) return false;
    value[field] = value[field] * 10 + static_cast<int>(digit);
    ++digits[field];
  }

  result->tm_year = value[kYear] - 1900;
  result->tm_mon = value[kMonth] - 1;
  result->tm_mday = value[kDay];
  result->tm_hour = value[kHour];
  result->tm_min = value[kMinute];
  result->tm_sec = value[kSecond];
  return true;
}
