// Checking what strToTime leaves in a std::tm, shared by the time tests.

#ifndef KELOCOMMON_TESTS_TM_CHECK_H_
#define KELOCOMMON_TESTS_TM_CHECK_H_

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "gtest/gtest.h"
#include "kelocommon.h"

namespace tm_check {

struct Fields {
  int year, mon, mday, hour, min, sec;  // as stored in tm
};

inline constexpr Fields kZero = {0, 0, 0, 0, 0, 0};

// Neither a letter nor a digit reached: what a successful read stores.
inline constexpr Fields kNothingRead = {-1900, -1, 0, 0, 0, 0};

// A result structure with no zero anywhere, beyond the nine fields too.
inline std::tm Garbage() {
  std::tm tm;
  std::memset(&tm, 0xA5, sizeof tm);
  tm.tm_sec = 71;
  tm.tm_min = 72;
  tm.tm_hour = 73;
  tm.tm_mday = 74;
  tm.tm_mon = 75;
  tm.tm_year = 76;
  tm.tm_wday = 77;
  tm.tm_yday = 78;
  tm.tm_isdst = 79;
#if defined(__GLIBC__)
  tm.tm_gmtoff = 80;
  tm.tm_zone = "garbage";
#endif
  return tm;
}

// Checks all of *tm: the six fields as given, everything else 0.
inline void ExpectFields(const std::tm& tm, const Fields& f) {
  EXPECT_EQ(tm.tm_year, f.year);
  EXPECT_EQ(tm.tm_mon, f.mon);
  EXPECT_EQ(tm.tm_mday, f.mday);
  EXPECT_EQ(tm.tm_hour, f.hour);
  EXPECT_EQ(tm.tm_min, f.min);
  EXPECT_EQ(tm.tm_sec, f.sec);
  EXPECT_EQ(tm.tm_wday, 0);
  EXPECT_EQ(tm.tm_yday, 0);
  EXPECT_EQ(tm.tm_isdst, 0);
#if defined(__GLIBC__)
  EXPECT_EQ(tm.tm_gmtoff, 0);
  EXPECT_EQ(tm.tm_zone, nullptr);
#endif
}

inline void ExpectAllZero(const std::tm& tm) { ExpectFields(tm, kZero); }

// A text with every byte outside printable ASCII written as \xNN, so that a
// failing case names its format and text readably; cut after 64 bytes.
inline std::string Show(const char* s) {
  if (s == nullptr) return "(null)";
  std::string out = "\"";
  std::size_t shown = 0;
  for (const auto* p = reinterpret_cast<const unsigned char*>(s); *p != 0;
       ++p) {
    if (++shown > 64) return out + "\"...";
    if (*p >= 0x20 && *p < 0x7F) {
      out += static_cast<char>(*p);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", *p);
      out += hex;
    }
  }
  return out + "\"";
}

// A case of strToTime and what it gives.
struct Case {
  const char* format;  // nullptr: the default layout
  const char* text;
  bool ok;
  Fields want;                 // kZero whenever ok is false
  const char* what = nullptr;  // a name for the case, where its texts are long
};

// Every case starts from a garbage-filled result, so each also shows that
// nothing of the former content survives, whatever the outcome.
template <std::size_t N>
void RunCases(const Case (&cases)[N]) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what != nullptr ? c.what : "") + " format " +
                 Show(c.format) + ", text " + Show(c.text));
    std::tm tm = Garbage();
    EXPECT_EQ(strToTime(&tm, c.text, c.format), c.ok);
    ExpectFields(tm, c.want);
  }
}

}  // namespace tm_check

#endif  // KELOCOMMON_TESTS_TM_CHECK_H_
