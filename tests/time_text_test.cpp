// strToTime: positional reading of date and time texts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kelocommon.h"
#include "time_walk_reference.h"
#include "timetext/common_layouts.h"
#include "timetext/time_walk.h"
#include "tm_check.h"

namespace {

using tm_check::Case;
using tm_check::ExpectFields;
using tm_check::Fields;
using tm_check::Garbage;
using tm_check::kZero;
using tm_check::RunCases;
using tm_check::Show;

TEST(StrToTime, DocumentedEdgeCases) {
  const Case kCases[] = {
      {nullptr, "2014-05-29 09:41:32", true, {114, 4, 29, 9, 41, 32}},
      {nullptr, "2014-05-29", true, {114, 4, 29, 0, 0, 0}},
      {"YYYY-mm-dd HH:MM:SS",
       "2014-05-29 09:41:32",
       true,
       {114, 4, 29, 9, 41, 32}},
      {"YYYY-mm-dd", "2014-05-29 09:41:32", true, {114, 4, 29, 0, 0, 0}},
      {"YYYY-mm-dd", "2014-0", true, {114, -1, 0, 0, 0, 0}},
      {"YYYY-mm-dd", "2014-0a-29", false, kZero},
      {"YYYY-mm-dd", "2014/05/29", false, kZero},
      {"YYYYY", "20145", false, kZero},
      {"YYYYYY", "2014", true, {114, -1, 0, 0, 0, 0}},
      {"YY-YY", "20-14", true, {114, -1, 0, 0, 0, 0}},
      {"YYmmYY", "200514", true, {114, 4, 0, 0, 0, 0}},
      {"", "2014-05-29", true, {-1900, -1, 0, 0, 0, 0}},
      {"YYYY", "", true, {-1900, -1, 0, 0, 0, 0}},
      {"Y-m-d", "7-5-9", true, {-1893, 4, 9, 0, 0, 0}},
      {"YY", "14", true, {-1886, -1, 0, 0, 0, 0}},
      {"mmm", "123", false, kZero},
      {"dd.mm.YYYY", "29.05.2014", true, {114, 4, 29, 0, 0, 0}},
      {"mm/dd", "13/45", true, {-1900, 12, 45, 0, 0, 0}},
      {"YYYYmmddHHMMSS", "20140529094132", true, {114, 4, 29, 9, 41, 32}},
      {"YYYY-mm-ddTHH:MM", "2014-05-29t09:41", false, kZero},
      {"yyyy", "2014", false, kZero},
      {"DD", "DD", true, {-1900, -1, 0, 0, 0, 0}},
      {"HH:MM", "9:41", false, kZero},
      {"H:MM", "9:41", true, {-1900, -1, 0, 9, 41, 0}},
  };
  RunCases(kCases);
}

TEST(StrToTime, EachFailureDropsWhatWasRead) {
  const Case kCases[] = {
      // A letter meets a byte that is no digit: the neighbours of '0'..'9',
      // signs, spaces and letters.
      {nullptr, "2014-05-29 09:41:3/", false, kZero},
      {nullptr, "2014-05-29 09:41:3:", false, kZero},
      {nullptr, " 2014-05-29", false, kZero},
      {nullptr, "+014-05-29", false, kZero},
      {nullptr, "2014--5-29", false, kZero},
      {nullptr, "2014-05-29 09:41:3x", false, kZero},
      {"SS", "1 ", false, kZero},
      {"SS", "1S", false, kZero},
      // A digit beyond a letter's limit, for every letter, in one run and
      // split over the format.
      {"YYYYY", "00000", false, kZero},
      {"YY-YY-Y", "20-14-5", false, kZero},
      {"mm-m", "12-3", false, kZero},
      {"ddd", "123", false, kZero},
      {"d-d-d", "1-2-3", false, kZero},
      {"HHH", "123", false, kZero},
      {"MMM", "123", false, kZero},
      {"SSS", "123", false, kZero},
      {"YYYYmmddHHMMSSS", "201405290941329", false, kZero},
      // A literal differs, at the first and the last position, by case and
      // in the high bit.
      {"x-YYYY", "y-2014", false, kZero},
      {"YYYY-mm-dd!", "2014-05-29?", false, kZero},
      {"YYYYTHH", "2014t09", false, kZero},
      {"tYYYY", "T2014", false, kZero},
      {"YYYY\xC3\xA9", "2014\xC3\xA8", false, kZero},
      {"YYYY\xE9", "2014\x69", false, kZero},  // 0xE9 & 0x7F == 'i'
      {"YYYY\x69", "2014\xE9", false, kZero},
  };
  RunCases(kCases);
}

TEST(StrToTime, LettersSplitInterleavedAndInAnyOrder) {
  const Case kCases[] = {
      {"Y/Y/Y/Y", "2/0/1/4", true, {114, -1, 0, 0, 0, 0}},
      {"YmYmYY", "200514", true, {114, 4, 0, 0, 0, 0}},
      {"YmYmYY", "205114", true, {614, 0, 0, 0, 0, 0}},
      {"SMHdmY", "123456", true, {-1894, 4, 4, 3, 2, 1}},
      {"HMSHMS", "123456", true, {-1900, -1, 0, 14, 25, 36}},
      {"SSMMHHddmmYYYY", "32414129052014", true, {114, 4, 29, 41, 41, 32}},
      {"d-YYYY-d", "2-2014-9", true, {114, -1, 29, 0, 0, 0}},
      {"mYYYYm", "020141", true, {114, 0, 0, 0, 0, 0}},
      // Leading zeros and the largest values the digits can spell.
      {"YYYY-mm-dd HH:MM:SS",
       "9999-99-99 99:99:99",
       true,
       {8099, 98, 99, 99, 99, 99}},
      {"YYYY-mm-dd HH:MM:SS",
       "0000-00-00 00:00:00",
       true,
       {-1900, -1, 0, 0, 0, 0}},
      {"YYYY", "0005", true, {-1895, -1, 0, 0, 0, 0}},
      {"mm", "00", true, {-1900, -1, 0, 0, 0, 0}},
      // The lower-case and upper-case letters that are no format letters.
      {"ysDhYYYY", "ysDh2014", true, {114, -1, 0, 0, 0, 0}},
      {"ysDh", "1234", false, kZero},
  };
  RunCases(kCases);
}

TEST(StrToTime, EndsOfTextAndFormat) {
  const Case kCases[] = {
      {"", "", true, {-1900, -1, 0, 0, 0, 0}},
      {"", "garbage", true, {-1900, -1, 0, 0, 0, 0}},
      {nullptr, "", true, {-1900, -1, 0, 0, 0, 0}},
      // The text ends inside a literal run, right after a letter and inside
      // a field whose later letters are never reached.
      {"YYYY-mm-dd", "2014", true, {114, -1, 0, 0, 0, 0}},
      {"YYYY-mm-dd", "2014-", true, {114, -1, 0, 0, 0, 0}},
      {"YYYY-mm-dd", "20", true, {-1880, -1, 0, 0, 0, 0}},
      {nullptr, "2014-05-29 0", true, {114, 4, 29, 0, 0, 0}},
      {nullptr, "2014-05-29 09:41:3", true, {114, 4, 29, 9, 41, 3}},
      // After the text ends nothing more of the format is looked at: not
      // the bytes that would fail, nor the letters that would overflow.
      {"YYYY-mm-ddXXXX", "2014-05-29", true, {114, 4, 29, 0, 0, 0}},
      {"SSSSSS", "12", true, {-1900, -1, 0, 0, 0, 12}},
      {"YYYYYYYY", "2014", true, {114, -1, 0, 0, 0, 0}},
      // The format ends first: the rest of the text is not examined, even
      // where it could not match.
      {"YYYY", "2014-05-29", true, {114, -1, 0, 0, 0, 0}},
      {"YYYY", "2014\xFF", true, {114, -1, 0, 0, 0, 0}},
      {nullptr, "2014-05-29 09:41:32.123+02:00", true, {114, 4, 29, 9, 41, 32}},
      {"Y", "20145", true, {-1898, -1, 0, 0, 0, 0}},
  };
  RunCases(kCases);
}

TEST(StrToTime, ZeroByteEndsTextOrFormat) {
  // Bytes after a zero byte would fail if they were read.
  const Case kCases[] = {
      {nullptr, "2014-05\0-xx 09:41:32", true, {114, 4, 0, 0, 0, 0}},
      {"YYYY-mm-dd",
       "2014\0"
       "0529",
       true,
       {114, -1, 0, 0, 0, 0}},
      {"YYYY-mm-dd",
       "20\0"
       "14-05-29",
       true,
       {-1880, -1, 0, 0, 0, 0}},
      {"YYYY-mm\0-xx", "2014-05-29", true, {114, 4, 0, 0, 0, 0}},
      {"YYYY\0YYYY", "20142014", true, {114, -1, 0, 0, 0, 0}},
      {"\0YYYY", "2014", true, {-1900, -1, 0, 0, 0, 0}},
  };
  RunCases(kCases);
}

TEST(StrToTime, HighBytesAreLiteralsNeverDigitsNorLetters) {
  const Case kCases[] = {
      // High bytes in both, matched exactly, UTF-8 sequences included.
      {"YYYY\xE5\xB9\xB4mm\xE6\x9C\x88",
       "2014\xE5\xB9\xB4"
       "05\xE6\x9C\x88",
       true,
       {114, 4, 0, 0, 0, 0}},
      {"\x80YYYY\xFF",
       "\x80"
       "2014\xFF",
       true,
       {114, -1, 0, 0, 0, 0}},
      // 0xB0..0xB9 are the digits with the high bit set; 0xD9 'Y', 0xED 'm',
      // 0xE4 'd', 0xC8 'H', 0xCD 'M' and 0xD3 'S' the letters.
      {"YYYY", "201\xB4", false, kZero},
      {"YYYY",
       "\xB2"
       "014",
       false, kZero},
      {"SS", "\xB9\xB9", false, kZero},
      {"\xD9\xD9\xD9\xD9", "2014", false, kZero},
      {"\xED\xED", "05", false, kZero},
      {"\xE4\xC8\xCD\xD3", "1234", false, kZero},
      {"\xD9\xED\xE4\xC8\xCD\xD3",
       "\xD9\xED\xE4\xC8\xCD\xD3",
       true,
       {-1900, -1, 0, 0, 0, 0}},
  };
  RunCases(kCases);
}

// Every byte value, once as a one-byte format and once as a one-byte text:
// exactly the six letters read a digit and exactly '0'..'9' are digits.
TEST(StrToTime, EveryByteValueClassified) {
  for (int b = 1; b < 256; ++b) {
    const char one[2] = {static_cast<char>(b), 0};
    SCOPED_TRACE("byte " + Show(one));
    std::tm tm = Garbage();

    const bool is_letter = std::strchr("YmdHMS", b) != nullptr;
    EXPECT_EQ(strToTime(&tm, "7", one), is_letter || b == '7');
    if (is_letter) {
      const Fields want = {b == 'Y' ? 7 - 1900 : -1900,
                           b == 'm' ? 6 : -1,
                           b == 'd' ? 7 : 0,
                           b == 'H' ? 7 : 0,
                           b == 'M' ? 7 : 0,
                           b == 'S' ? 7 : 0};
      ExpectFields(tm, want);
    } else {
      ExpectFields(tm, b == '7' ? Fields{-1900, -1, 0, 0, 0, 0} : kZero);
    }

    tm = Garbage();
    const bool is_digit = b >= '0' && b <= '9';
    EXPECT_EQ(strToTime(&tm, one, "S"), is_digit);
    ExpectFields(tm, is_digit ? Fields{-1900, -1, 0, 0, 0, b - '0'} : kZero);
  }
}

TEST(StrToTime, NullPointers) {
  // Null result: false, and no crash from writing through it.
  EXPECT_FALSE(strToTime(nullptr, "2014-05-29 09:41:32", nullptr));
  EXPECT_FALSE(strToTime(nullptr, nullptr, nullptr));
  EXPECT_FALSE(strToTime(nullptr, "2014", "YYYY"));

  // Null text: false and a zeroed result, whatever the format.
  for (const char* format : {static_cast<const char*>(nullptr), "", "YYYY"}) {
    SCOPED_TRACE("format " + Show(format));
    std::tm tm = Garbage();
    EXPECT_FALSE(strToTime(&tm, nullptr, format));
    ExpectFields(tm, kZero);
  }
}

// A null format and the same layout written out agree on every text: whole,
// cut short, and with one byte changed to anything (a NUL, a high byte, a
// neighbour of a digit). Both the result and every field must match.
TEST(StrToTime, NullFormatMatchesLayoutWrittenOut) {
  std::mt19937 rng(1405);
  auto pick = [&rng](int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
  };
  const unsigned char kOdd[] = {0, '/', ':', ' ', '-', 'Y', 0x80, 0xB5, 0xFF};
  for (int i = 0; i < 20000; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d",
                  pick(0, 9999), pick(0, 99), pick(0, 99), pick(0, 99),
                  pick(0, 99), pick(0, 99));
    switch (pick(0, 3)) {
      case 0:
        break;
      case 1:
        text[pick(0, 19)] = 0;
        break;
      case 2:
        text[pick(0, 18)] = static_cast<char>(kOdd[pick(0, sizeof kOdd - 1)]);
        break;
      default:
        text[pick(0, 18)] = static_cast<char>(pick(1, 255));
        break;
    }
    SCOPED_TRACE("text " + Show(text));
    std::tm by_default = Garbage();
    std::tm written_out = Garbage();
    ASSERT_EQ(strToTime(&by_default, text, nullptr),
              strToTime(&written_out, text, "YYYY-mm-dd HH:MM:SS"));
    ExpectFields(by_default,
                 {written_out.tm_year, written_out.tm_mon, written_out.tm_mday,
                  written_out.tm_hour, written_out.tm_min, written_out.tm_sec});
    if (HasFailure()) break;
  }
}

#if defined(__GLIBC__)
// The default layout reads what the C library's strptime reads from every
// valid timestamp, leading zeros and years below 1000 included.
TEST(StrToTime, DefaultLayoutAgreesWithStrptime) {
  std::mt19937 rng(20140529);
  auto pick = [&rng](int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
  };
  int mismatches = 0;
  for (int i = 0; i < 20000 && mismatches < 10; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d",
                  pick(0, 9999), pick(1, 12), pick(1, 31), pick(0, 23),
                  pick(0, 59), pick(0, 59));
    std::tm want;
    std::memset(&want, 0, sizeof want);
    const char* end = strptime(text, "%Y-%m-%d %H:%M:%S", &want);
    ASSERT_NE(end, nullptr) << text;
    ASSERT_EQ(*end, '\0') << text;

    std::tm got = Garbage();
    ASSERT_TRUE(strToTime(&got, text, nullptr)) << text;
    const bool same =
        got.tm_year == want.tm_year && got.tm_mon == want.tm_mon &&
        got.tm_mday == want.tm_mday && got.tm_hour == want.tm_hour &&
        got.tm_min == want.tm_min && got.tm_sec == want.tm_sec;
    if (!same) {
      ++mismatches;
      ADD_FAILURE() << text << ": strToTime " << got.tm_year << ' '
                    << got.tm_mon << ' ' << got.tm_mday << ' ' << got.tm_hour
                    << ' ' << got.tm_min << ' ' << got.tm_sec << ", strptime "
                    << want.tm_year << ' ' << want.tm_mon << ' ' << want.tm_mday
                    << ' ' << want.tm_hour << ' ' << want.tm_min << ' '
                    << want.tm_sec;
    }
  }
}
#endif

// ---------------------------------------------------------------------------
// strToTime, the walk and the fixed-offset readers against the reference:
// the general walk as it was before the quick walk replaced it.

const unsigned char* Bytes(const char* s) {
  return reinterpret_cast<const unsigned char*>(s);
}

bool SameTm(const std::tm& a, const std::tm& b) {
  return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min &&
         a.tm_hour == b.tm_hour && a.tm_mday == b.tm_mday &&
         a.tm_mon == b.tm_mon && a.tm_year == b.tm_year &&
         a.tm_wday == b.tm_wday && a.tm_yday == b.tm_yday &&
#if defined(__GLIBC__)
         a.tm_gmtoff == b.tm_gmtoff && a.tm_zone == b.tm_zone &&
#endif
         a.tm_isdst == b.tm_isdst;
}

std::string ShowTm(const std::tm& tm) {
  char out[96];
  std::snprintf(out, sizeof out, "%d-%d-%d %d:%d:%d wday %d yday %d dst %d",
                tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min,
                tm.tm_sec, tm.tm_wday, tm.tm_yday, tm.tm_isdst);
  return out;
}

// A NUL-terminated copy in a heap block of exactly its size: under
// AddressSanitizer a read past the terminator is caught.
class ExactCopy {
 public:
  explicit ExactCopy(const std::string& s) : bytes_(new char[s.size() + 1]) {
    std::memcpy(bytes_.get(), s.data(), s.size());
    bytes_[s.size()] = '\0';
  }
  const char* get() const { return bytes_.get(); }

 private:
  std::unique_ptr<char[]> bytes_;
};

// A result between guard bytes, garbage-filled: a write outside it shows.
struct GuardedTm {
  static constexpr unsigned char kGuard = 0xC3;
  unsigned char before[32];
  std::tm tm;
  unsigned char after[32];

  GuardedTm() : tm(tm_check::Garbage()) {
    std::memset(before, kGuard, sizeof before);
    std::memset(after, kGuard, sizeof after);
  }
  bool Intact() const {
    for (std::size_t i = 0; i < sizeof before; ++i) {
      if (before[i] != kGuard || after[i] != kGuard) return false;
    }
    return true;
  }
};

// Counts the calls that differed and reports the first few, whole.
class AgainstReference {
 public:
  // strToTime and the walk alone on the same text and format, each into a
  // guarded result: the answer and every field the reference gives, and
  // nothing written beside the result. The text and the format sit at the
  // ends of exactly sized blocks. False once too many have differed.
  bool Check(const std::string& text_bytes, const char* format_or_null) {
    const ExactCopy text(text_bytes);
    const std::unique_ptr<ExactCopy> format(
        format_or_null != nullptr ? new ExactCopy(format_or_null) : nullptr);
    const char* f = format != nullptr ? format->get() : nullptr;

    std::tm want = tm_check::Garbage();
    const bool want_ok = time_reference::StrToTime(&want, text.get(), f);

    GuardedTm got;
    const bool got_ok = strToTime(&got.tm, text.get(), f);
    Compare("strToTime", got_ok, got, want_ok, want, text.get(), f);

    // The walk is the way through for every text the fixed-offset readers
    // refuse, table layouts included: it must agree on every format.
    const ExactCopy layout(f != nullptr ? f : kelocommon::kDefaultLayout);
    GuardedTm walked;
    kelocommon::ResetResult(&walked.tm);
    const bool walked_ok = kelocommon::WalkFormat(
        Bytes(layout.get()), Bytes(text.get()), &walked.tm);
    Compare("walk", walked_ok, walked, want_ok, want, text.get(), f);
    return differed_ < 10;
  }

  // The fixed-offset reader alone, where it takes the text: what the
  // reference stores, and the reference must succeed too. Returns whether
  // it took it.
  bool CheckReader(const std::string& text_bytes, const char* format_or_null) {
    const ExactCopy text(text_bytes);
    const std::unique_ptr<ExactCopy> exact_format(
        format_or_null != nullptr ? new ExactCopy(format_or_null) : nullptr);
    const char* format =
        exact_format != nullptr ? exact_format->get() : nullptr;
    GuardedTm got;
    kelocommon::ResetResult(&got.tm);
    using kelocommon::common_layouts::Match;
    const bool taken = format != nullptr
                           ? kelocommon::common_layouts::ReadCommonLayout(
                                 Bytes(format), Bytes(text.get()), &got.tm)
                                     .match == Match::kRead
                           : kelocommon::common_layouts::ReadDefaultLayout(
                                 Bytes(text.get()), &got.tm);
    if (!taken) return false;
    std::tm want = tm_check::Garbage();
    const bool want_ok = time_reference::StrToTime(&want, text.get(), format);
    Compare("fixed-offset reader", true, got, want_ok, want, text.get(),
            format);
    return true;
  }

 private:
  void Compare(const char* what, bool got_ok, const GuardedTm& got,
               bool want_ok, const std::tm& want, const char* text,
               const char* format) {
    if (got_ok == want_ok && SameTm(got.tm, want) && got.Intact()) return;
    ADD_FAILURE() << "format " << Show(format) << ", text " << Show(text)
                  << ": " << what << " " << got_ok << " " << ShowTm(got.tm)
                  << (got.Intact() ? "" : " (wrote beside the result)")
                  << ", reference " << want_ok << " " << ShowTm(want);
    ++differed_;
  }

  int differed_ = 0;
};

// Format letters, the literals of the table's layouts, a letter that is no
// format letter and a byte above 0x7F.
constexpr char kAlphabet[] = "YmdHMS-:. /y\xE9";

// Texts that a format might meet: the format with each letter written as a
// digit, then that text cut short at every length, with trailing bytes, and
// with each position changed to a byte that a letter or a literal refuses,
// or to the other kind.
std::vector<std::string> TextsFor(const std::string& format,
                                  std::mt19937& rng) {
  std::string stamp = format;
  for (char& c : stamp) {
    if (std::strchr("YmdHMS", c) != nullptr && c != 0) {
      c = static_cast<char>('0' + rng() % 10);
    }
  }
  std::vector<std::string> texts;
  for (std::size_t n = 0; n <= stamp.size(); ++n)
    texts.push_back(stamp.substr(0, n));
  texts.push_back(stamp + "7");
  texts.push_back(stamp + ":59x");
  const char kOdd[] = {'/', ':', '-',    'a',    'Y',
                       '0', '9', '\xB5', '\xFF', '\x80'};
  for (std::size_t i = 0; i < stamp.size(); ++i) {
    for (const char odd : kOdd) {
      if (odd == stamp[i]) continue;
      std::string changed = stamp;
      changed[i] = odd;
      texts.push_back(changed);
    }
  }
  return texts;
}

// Every format of up to four bytes over the alphabet, each with the texts
// made for it: the shortest layouts of the table, the first bytes of every
// other, where the choice of a reader is made, and formats that come back to
// a letter, which the quick walk hands to the full one.
TEST(StrToTimeAgainstReference, EveryShortFormat) {
  std::mt19937 rng(22);
  AgainstReference check;
  const std::size_t symbols = sizeof kAlphabet - 1;
  std::vector<std::string> formats = {""};
  for (std::size_t begin = 0, length = 1; length <= 4; ++length) {
    const std::size_t end = formats.size();
    for (std::size_t i = begin; i < end; ++i) {
      for (std::size_t k = 0; k < symbols; ++k)
        formats.push_back(formats[i] + kAlphabet[k]);
    }
    begin = end;
  }
  for (const std::string& format : formats) {
    for (const std::string& text : TextsFor(format, rng)) {
      if (!check.Check(text, format.c_str())) return;
    }
  }
}

// The layouts the fast way through knows: the table's own, some with other
// separators in their place, and those written without any.
const char* const kTableLayouts[] = {
    "YYYY",
    "YYYY-mm",
    "YYYY-mm-dd",
    "YYYY-mm-dd HH",
    "YYYY-mm-dd HH:MM",
    "YYYY-mm-dd HH:MM:SS",
    "dd",
    "dd.mm",
    "dd.mm.YYYY",
    "dd.mm.YYYY HH",
    "dd.mm.YYYY HH:MM",
    "dd.mm.YYYY HH:MM:SS",
    "mm",
    "mm/dd",
    "mm/dd/YYYY",
    "mm/dd/YYYY HH",
    "mm/dd/YYYY HH:MM",
    "mm/dd/YYYY HH:MM:SS",
    "HH",
    "HH:MM",
    "HH:MM:SS",
    "HH:MM:SS dd",
    "HH:MM:SS dd.mm",
    "HH:MM:SS dd.mm.YYYY",
    "YYYYmm",
    "YYYYmmdd",
    "YYYYmmddHH",
    "YYYYmmddHHMM",
    "YYYYmmddHHMMSS",
    "YYYY/mm/dd HH:MM",
    "YYYY-mm-ddTHH:MM:SS",
    "dd-mm-YYYY",
    "dd/mm/YYYY HH.MM",
    "mm-dd-YYYY\xE9HH",
    "HH.MM.SS",
    "YYYY mm",
};

// Formats next to a layout: the layout cut short at every length, with one
// byte more, and with each byte changed to every byte of the alphabet, to a
// byte with the high bit flipped and to its letter in the other case.
std::vector<std::string> Neighbours(const std::string& layout) {
  std::vector<std::string> out;
  for (std::size_t n = 0; n < layout.size(); ++n)
    out.push_back(layout.substr(0, n));
  for (const char* a = kAlphabet; *a != 0; ++a) out.push_back(layout + *a);
  for (std::size_t i = 0; i < layout.size(); ++i) {
    std::string changed = layout;
    for (const char* a = kAlphabet; *a != 0; ++a) {
      if (*a == layout[i]) continue;
      changed[i] = *a;
      out.push_back(changed);
    }
    changed[i] = static_cast<char>(layout[i] ^ 0x80);
    out.push_back(changed);
    changed[i] = static_cast<char>(layout[i] ^ 0x20);
    out.push_back(changed);
  }
  return out;
}

// Each layout of the table and every format next to it, on texts made for
// the format and on texts made for the layout (a stamp read by a format
// that differs from its own in one place). The fixed-offset reader must
// take every whole stamp of each layout, and give what the walk gives
// wherever it takes a text.
TEST(StrToTimeAgainstReference, TheTableAndAroundIt) {
  std::mt19937 rng(2014);
  AgainstReference check;
  for (const char* layout : kTableLayouts) {
    SCOPED_TRACE(std::string("layout ") + layout);
    int taken = 0;
    int refused = 0;
    for (int round = 0; round < 20; ++round) {
      const std::vector<std::string> own = TextsFor(layout, rng);
      for (const std::string& text : own) {
        if (!check.Check(text, layout)) return;
        (check.CheckReader(text, layout) ? taken : refused) += 1;
      }
      // The whole stamp, the first text of full length.
      EXPECT_TRUE(check.CheckReader(own[std::strlen(layout)], layout));
      for (const std::string& format : Neighbours(layout)) {
        for (const std::string& text : own) {
          if (!check.Check(text, format.c_str())) return;
          check.CheckReader(text, format.c_str());
        }
        if (round == 0) {
          for (const std::string& text : TextsFor(format, rng)) {
            if (!check.Check(text, format.c_str())) return;
            check.CheckReader(text, format.c_str());
          }
        }
      }
    }
    EXPECT_GT(taken, 0);
    EXPECT_GT(refused, 0);
  }
}

// The null format's reader, on the default layout's texts and those around
// them.
TEST(StrToTimeAgainstReference, NullFormat) {
  std::mt19937 rng(529);
  AgainstReference check;
  for (int round = 0; round < 50; ++round) {
    const std::vector<std::string> texts =
        TextsFor(kelocommon::kDefaultLayout, rng);
    for (const std::string& text : texts) {
      if (!check.Check(text, nullptr)) return;
      check.CheckReader(text, nullptr);
    }
    EXPECT_TRUE(check.CheckReader(texts[19], nullptr));
  }
}

// Formats outside the table, the quick walk's own work, and every format
// next to them, on texts made for each.
TEST(StrToTimeAgainstReference, FormatsOutsideTheTable) {
  std::mt19937 rng(1900);
  AgainstReference check;
  const char* const kFormats[] = {
      "YYYY/mm/dd HH:MM", "YYYYmmddHHMMSS", "dd-mm-YYYY", "HH:MM:SS dd.mm.YYYY",
      "YYYY-mm-ddTHH:MM:SS",
      // Short and long runs of a letter, single letters, a letter's runs
      // apart and the table's layouts with something after them.
      "dd.mm.YY", "YYY-m-d", "H:M:S", "YY-YY mm", "mm-m", "YYYYY",
      "SSMMHHddmmYYYY", "YYYY-mm-dd HH:MM:SS.SS", "HH:MM:SSZ",
      "dd.mm.YYYY HH:MMh", "20YY-mm-dd", "YYYY-mm-ddYY", "HH:MM:SSS",
      "mm/dd/YYYY mm", "dd.mm.YYYY HH:MM:SSd"};
  for (const char* format : kFormats) {
    SCOPED_TRACE(std::string("format ") + format);
    for (int round = 0; round < 10; ++round) {
      for (const std::string& text : TextsFor(format, rng)) {
        if (!check.Check(text, format)) return;
      }
    }
    for (const std::string& neighbour : Neighbours(format)) {
      for (const std::string& text : TextsFor(neighbour, rng)) {
        if (!check.Check(text, neighbour.c_str())) return;
      }
    }
  }
}

// A letter written in many runs: the count of runs must not wrap into a
// false "one run each" however many runs there are, and each run past the
// collector's room fails as soon as a digit is read for it.
TEST(StrToTimeAgainstReference, ManyRunsOfOneLetter) {
  AgainstReference check;
  for (const char letter : {'Y', 'm', 'S'}) {
    for (const std::size_t runs :
         {std::size_t{2}, std::size_t{4}, std::size_t{5}, std::size_t{64},
          std::size_t{256}, std::size_t{257}, std::size_t{65537}}) {
      SCOPED_TRACE(std::string(1, letter) + " in " + std::to_string(runs) +
                   " runs");
      std::string format;
      std::string digits;
      for (std::size_t i = 0; i < runs; ++i) {
        format += letter;
        format += '-';
        digits += "0-";
      }
      // The whole text, and the text cut at each of its first bytes.
      if (!check.Check(digits, format.c_str())) return;
      for (std::size_t cut = 0; cut < 12 && cut < digits.size(); ++cut) {
        if (!check.Check(digits.substr(0, cut), format.c_str())) return;
      }
    }
  }
}

}  // namespace
