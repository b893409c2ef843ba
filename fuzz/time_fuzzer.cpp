// Fuzz target for strToTime.
//
// The input is the text, then, after its first zero byte, the format; an
// input without a zero byte is a text read with the default layout (a null
// format). Each is NUL-terminated in a heap buffer of exactly its size, so
// ASan catches a read past either terminator. On false all nine fields must
// be 0; on true every field must lie within what the digits read for it
// allow (one "H" read gives an hour of 0 to 9), and a letter may not have
// read more digits than its limit. Whatever the way through (a fixed-offset
// reader, the quick walk or the full one), the answer and every field must
// be what the reference walk (the one the quick walk replaced) gives, and
// so must the general walk's alone.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>

#include "fuzz_check.h"
#include "kelocommon.h"
#include "tests/time_walk_reference.h"
#include "timetext/common_layouts.h"
#include "timetext/time_walk.h"

namespace {

using kelocommon::common_layouts::FieldOf;
using kelocommon::common_layouts::kDay;
using kelocommon::common_layouts::kHour;
using kelocommon::common_layouts::kMinute;
using kelocommon::common_layouts::kMonth;
using kelocommon::common_layouts::kNoField;
using kelocommon::common_layouts::kSecond;
using kelocommon::common_layouts::kYear;

std::unique_ptr<char[]> Terminated(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<char[]> text(new char[size + 1]);
  if (size != 0) std::memcpy(text.get(), data, size);
  text[size] = '\0';
  return text;
}

// A value spelled by `digits` decimal digits lies in [0, 10^digits - 1].
bool Fits(int value, int digits) {
  int limit = 1;
  for (int i = 0; i < digits; ++i) limit *= 10;
  return value >= 0 && value < limit;
}

// The nine standard fields of two results are equal.
bool SameFields(const std::tm& a, const std::tm& b) {
  return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min &&
         a.tm_hour == b.tm_hour && a.tm_mday == b.tm_mday &&
         a.tm_mon == b.tm_mon && a.tm_year == b.tm_year &&
         a.tm_wday == b.tm_wday && a.tm_yday == b.tm_yday &&
         a.tm_isdst == b.tm_isdst;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const void* zero = size != 0 ? std::memchr(data, 0, size) : nullptr;
  const std::size_t text_size =
      zero != nullptr ? static_cast<std::size_t>(
                            static_cast<const std::uint8_t*>(zero) - data)
                      : size;
  const std::unique_ptr<char[]> text = Terminated(data, text_size);
  std::unique_ptr<char[]> format;
  if (zero != nullptr) {
    format = Terminated(data + text_size + 1, size - text_size - 1);
  }

  std::tm result;
  std::memset(&result, 0x5A, sizeof result);  // nothing of this may remain
  const bool ok = strToTime(&result, text.get(), format.get());

  const int fields[] = {result.tm_sec,  result.tm_min,  result.tm_hour,
                        result.tm_mday, result.tm_mon,  result.tm_year,
                        result.tm_wday, result.tm_yday, result.tm_isdst};

  const char* layout =
      format != nullptr ? format.get() : kelocommon::kDefaultLayout;
  std::tm reference;
  const bool reference_ok =
      time_reference::StrToTime(&reference, text.get(), format.get());
  FUZZ_CHECK(ok == reference_ok);
  FUZZ_CHECK(SameFields(result, reference));

  std::tm walked;
  kelocommon::ResetResult(&walked);
  const bool walked_ok = kelocommon::WalkFormat(
      reinterpret_cast<const unsigned char*>(layout),
      reinterpret_cast<const unsigned char*>(text.get()), &walked);
  FUZZ_CHECK(walked_ok == reference_ok);
  FUZZ_CHECK(SameFields(walked, reference));
  if (!ok) {
    for (const int field : fields) FUZZ_CHECK(field == 0);
    return 0;
  }
  FUZZ_CHECK(result.tm_wday == 0 && result.tm_yday == 0 &&
             result.tm_isdst == 0);

  // The digits read for each letter: one per position before the format or
  // the text ends.
  const std::size_t read = (std::min)(std::strlen(layout), text_size);
  int digits[kNoField] = {};
  for (std::size_t i = 0; i < read; ++i) {
    const auto field = FieldOf(layout[i]);
    if (field != kNoField) ++digits[field];
  }
  FUZZ_CHECK(digits[kYear] <= 4);
  for (int field = kMonth; field < kNoField; ++field) {
    FUZZ_CHECK(digits[field] <= 2);
  }
  FUZZ_CHECK(Fits(result.tm_year + 1900, digits[kYear]));
  FUZZ_CHECK(Fits(result.tm_mon + 1, digits[kMonth]));
  FUZZ_CHECK(Fits(result.tm_mday, digits[kDay]));
  FUZZ_CHECK(Fits(result.tm_hour, digits[kHour]));
  FUZZ_CHECK(Fits(result.tm_min, digits[kMinute]));
  FUZZ_CHECK(Fits(result.tm_sec, digits[kSecond]));
  return 0;
}
