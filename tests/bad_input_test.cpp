// Hostile and extreme input: every byte value, runs of double quotes, zero
// bytes, texts of several MiB, lengths of zero and below, and formats and
// texts of 1 MiB with bytes above 0x7F. Results are checked exactly.
//
// The large cases are there so that an algorithm worse than linear shows up
// as a timeout of this test (its CTest limit is set low for that); speed
// itself is measured by the benchmarks.

#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "kelocommon.h"
#include "tm_check.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// cppcheck-suppress constParameter ; the library's Record reads are not const
std::string Text(Record& r) { return r.str(); }

// Parses from a heap buffer of exactly the text's length, with no
// terminator behind it, so that a sanitizer catches a read past the end.
void ParseExact(Record& r, const std::string& text) {
  const std::vector<char> bytes(text.begin(), text.end());
  r.parse(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

// A record with an entry that every parse must remove first.
struct StaleRecord {
  StaleRecord() { record.set("stale", "must be gone"); }
  Record record;
};

std::string Repeat(const std::string& piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string Byte(int b) { return std::string(1, static_cast<char>(b)); }

// --- parse: every byte value -------------------------------------------------

TEST(BadInputParse, EveryByteAloneStoresNothing) {
  for (int b = 0; b < 256; ++b) {
    StaleRecord s;
    ParseExact(s.record, Byte(b));
    EXPECT_EQ(Text(s.record), "") << "byte " << b;
  }
}

TEST(BadInputParse, AllByteValuesInARow) {
  std::string ascending;
  for (int b = 0; b < 256; ++b) ascending += Byte(b);
  std::string descending(ascending.rbegin(), ascending.rend());

  // Ascending: the double quote (0x22) comes before "=" and ";" and turns
  // quoting on, so no key is ever ended.
  StaleRecord up;
  ParseExact(up.record, ascending);
  EXPECT_EQ(Text(up.record), "");

  // Descending: bytes 0xFF to 0x3E make the key, "=" ends it, "<" is the
  // value and ";" stores the pair; what follows has no key, and from the
  // double quote on everything is quoted.
  StaleRecord down;
  ParseExact(down.record, descending);
  const std::string key = descending.substr(0, 0xFF - 0x3E + 1);
  EXPECT_EQ(Text(down.record), key + "=<;");
  EXPECT_STREQ(down.record.get(key.c_str()), "<");
}

// Each byte value inside a key and a value, and as a whole key and value.
TEST(BadInputParse, EveryByteInPairs) {
  for (int b = 0; b < 256; ++b) {
    const std::string c = Byte(b);
    std::string embedded;  // written for "k" b "=v" b ";"
    std::string alone;     // written for b "=" b ";"
    switch (b) {
      case 0:  // keys and values are cut at a zero byte
        embedded = "k=v;";
        alone = "=;";
        break;
      case '=':  // the first "=" ends the key; later ones are value bytes
        embedded = "k==v=;";
        alone = "";
        break;
      case ';':  // ends the would-be key before any "="
      case '"':  // quotes the "=", so no key is ever ended
        embedded = "";
        alone = "";
        break;
      default:
        embedded = "k" + c + "=v" + c + ";";
        alone = c + "=" + c + ";";
        break;
    }
    StaleRecord first;
    ParseExact(first.record, "k" + c + "=v" + c + ";");
    EXPECT_EQ(Text(first.record), embedded) << "byte " << b;
    StaleRecord second;
    ParseExact(second.record, c + "=" + c + ";");
    EXPECT_EQ(Text(second.record), alone) << "byte " << b;
  }
}

// --- parse: double quotes --------------------------------------------------

TEST(BadInputParse, RunsOfDoubleQuotes) {
  for (std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{3},
                        std::size_t{4}, std::size_t{1000}, kMiB}) {
    SCOPED_TRACE(std::to_string(n) + " double quotes");
    const std::string quotes(n, '"');
    const std::string kept(n - 1, '"');

    // The first quote switches quoting on, the others are collected.
    StaleRecord value;
    ParseExact(value.record, "A=" + quotes);
    EXPECT_EQ(Text(value.record), "A=" + kept + ";");

    // Quoting stays on, so what follows joins the value.
    StaleRecord rest;
    ParseExact(rest.record, "A=" + quotes + ";B=2");
    EXPECT_EQ(Text(rest.record), "A=" + kept + ";B=2;");

    // Quotes first: the "=" is quoted and no key is ever pending.
    StaleRecord first;
    ParseExact(first.record, quotes + "=v;C=3");
    EXPECT_EQ(Text(first.record), "");
  }
}

TEST(BadInputParse, QuotingSwitchedMillionsOfTimes) {
  // Each "x;" is quoted and each y is not: the value is "x;y" over and over.
  const std::size_t times = 2 * kMiB;
  StaleRecord s;
  ParseExact(s.record, "A=" + Repeat("\"x;\"y", times) + ";B=2");
  const std::string value = Repeat("x;y", times);
  EXPECT_EQ(Text(s.record), "A=" + value + ";B=2;");
}

// --- parse: zero bytes -------------------------------------------------------

TEST(BadInputParse, ZeroBytes) {
  const std::string z(1, '\0');
  const struct {
    std::string text;
    std::string written;
  } cases[] = {
      {std::string(kMiB, '\0'), ""},
      {"A=" + std::string(kMiB, '\0') + ";B=2", "A=;B=2;"},
      {z + z + z + "=v", "=v;"},
      {"k" + z + "ey=va" + z + "lue;", "k=va;"},
      {"A=1" + z, "A=1;"},
      {"\"" + z + "\"=x", "=x;"},  // a quoted zero byte is a pending key
      {z + "=" + z + ";" + z + "=2", "=2;"},  // the empty key, set twice
  };
  for (const auto& c : cases) {
    StaleRecord s;
    ParseExact(s.record, c.text);
    EXPECT_EQ(Text(s.record), c.written)
        << "text of " << c.text.size() << " bytes";
  }
}

// --- parse: texts of several MiB ---------------------------------------------

TEST(BadInputParse, EightMiBOfOnePairRepeated) {
  StaleRecord s;
  ParseExact(s.record, Repeat("a=1;", 2 * kMiB));
  EXPECT_EQ(Text(s.record), "a=1;");
}

TEST(BadInputParse, EightMiBOfDistinctKeysInDescendingOrder) {
  // 11 bytes per pair: "k" and 7 digits, "=v;".
  const int pairs = static_cast<int>(8 * kMiB / 11);
  std::string text;
  text.reserve(8 * kMiB);
  std::vector<std::string> keys(static_cast<std::size_t>(pairs));
  for (int i = 0; i < pairs; ++i) {
    std::string digits = std::to_string(i);
    keys[static_cast<std::size_t>(i)] =
        "k" + std::string(7 - digits.size(), '0') + digits;
  }
  for (int i = pairs - 1; i >= 0; --i) {
    text += keys[static_cast<std::size_t>(i)] + "=v;";
  }
  std::string written;
  written.reserve(text.size());
  for (const std::string& key : keys) written += key + "=v;";

  StaleRecord s;
  ParseExact(s.record, text);
  EXPECT_EQ(Text(s.record), written);  // all of them, in key order
}

TEST(BadInputParse, HugeKeysAndValues) {
  const std::string big(8 * kMiB, 'x');
  const std::string separators = Repeat("=;", 4 * kMiB);
  const struct {
    const char* what;
    std::string text;
    std::string written;
  } cases[] = {
      {"huge value", "A=" + big + ";B=2", "A=" + big + ";B=2;"},
      {"huge quoted value of separators", "A=\"" + separators,
       "A=" + separators + ";"},
      {"huge key", big + "=v", big + "=v;"},
      {"huge text without a key", big, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StaleRecord s;
    ParseExact(s.record, c.text);
    EXPECT_TRUE(Text(s.record) == c.written);  // too long to print
  }
  StaleRecord s;
  ParseExact(s.record, "A=" + big);
  EXPECT_EQ(std::strlen(s.record.get("A")), big.size());
}

// A 32-bit record can hold more than a std::string can: str reports such a
// text as exhausted memory, like any other, not as std::length_error.
TEST(BadInputStr, TextBeyondTheStringLimitIsExhaustedMemory) {
  const std::size_t limit = std::string().max_size();
  if (limit > (std::size_t{3} << 29)) GTEST_SKIP() << "strings of any size";
  const std::string value(kMiB, 'v');
  Record record;
  std::size_t text_size = 0;
  int entries = 0;
  try {
    while (text_size <= limit) {
      const std::string key = std::to_string(entries);
      record.set(key.c_str(), value.c_str());
      text_size += key.size() + value.size() + 2;
      ++entries;
    }
  } catch (const std::bad_alloc&) {
    GTEST_SKIP() << "no memory for a record of " << text_size << " bytes";
  }
  EXPECT_THROW(record.str(), std::bad_alloc);
  // The lock was released and the record is unchanged.
  std::thread([&] {
    EXPECT_EQ(std::strlen(record.get("0")), value.size());
    EXPECT_EQ(std::strlen(record.get(std::to_string(entries - 1).c_str())),
              value.size());
  }).join();
}

// --- parse: lengths ----------------------------------------------------------

TEST(BadInputParse, LengthsOfZeroAndBelowReadNothing) {
  static const char kText[] = "A=1;B=2";
  for (const char* text : {static_cast<const char*>(nullptr), kText}) {
    for (std::int32_t length :
         {std::int32_t{0}, std::int32_t{-1}, std::int32_t{-7},
          (std::numeric_limits<std::int32_t>::min)()}) {
      StaleRecord s;
      s.record.parse(text, length);
      EXPECT_EQ(Text(s.record), "")
          << "length " << length << (text ? " with text" : " with null");
    }
  }
}

// --- strToTime ---------------------------------------------------------------

using tm_check::Case;
using tm_check::ExpectAllZero;
using tm_check::ExpectFields;
using tm_check::Fields;
using tm_check::kNothingRead;
using tm_check::kZero;
using tm_check::RunCases;

// What each format letter stores for the digit 5.
const struct {
  char letter;
  int Fields::*field;
  int value;
} kLetters[] = {
    {'Y', &Fields::year, 5 - 1900}, {'m', &Fields::mon, 4},
    {'d', &Fields::mday, 5},        {'H', &Fields::hour, 5},
    {'M', &Fields::min, 5},         {'S', &Fields::sec, 5},
};

TEST(BadInputTime, EveryByteAsAOneByteFormat) {
  for (int b = 1; b < 256; ++b) {
    SCOPED_TRACE("format byte " + std::to_string(b));
    const std::string format = Byte(b);
    std::tm tm = tm_check::Garbage();
    const bool ok = strToTime(&tm, "5", format.c_str());
    Fields expected = kNothingRead;
    bool match = b == '5';  // a literal that matches
    for (const auto& letter : kLetters) {
      if (b == letter.letter) {
        expected.*letter.field = letter.value;
        match = true;
      }
    }
    EXPECT_EQ(ok, match);
    if (match) {
      ExpectFields(tm, expected);
    } else {
      ExpectAllZero(tm);
    }
  }
}

TEST(BadInputTime, EveryByteWhereADigitIsExpected) {
  for (int b = 1; b < 256; ++b) {
    SCOPED_TRACE("text byte " + std::to_string(b));
    const std::string text = Byte(b);
    std::tm tm = tm_check::Garbage();
    const bool ok = strToTime(&tm, text.c_str(), "S");
    const bool digit = b >= '0' && b <= '9';
    EXPECT_EQ(ok, digit);
    if (digit) {
      Fields expected = kNothingRead;
      expected.sec = b - '0';
      ExpectFields(tm, expected);
    } else {
      ExpectAllZero(tm);
    }
  }
}

TEST(BadInputTime, BytesAboveSevenFAreLiterals) {
  std::string high;
  for (int b = 0x80; b < 256; ++b) high += Byte(b);
  std::string high_off_by_one = high;
  high_off_by_one[60] = static_cast<char>(high_off_by_one[60] ^ 0x20);

  // UTF-8 date and time words between the fields.
  const char* kFormat =
      "YYYY\xE5\xB9\xB4mm\xE6\x9C\x88"
      "dd\xE6\x97\xA5 "
      "HH\xE6\x99\x82MM\xE5\x88\x86SS\xE7\xA7\x92";
  const char* kText =
      "2014\xE5\xB9\xB4"
      "05\xE6\x9C\x88"
      "29\xE6\x97\xA5 "
      "09\xE6\x99\x82"
      "41\xE5\x88\x86"
      "32\xE7\xA7\x92";
  // The same, one byte of the month word changed.
  const char* kTextChanged =
      "2014\xE5\xB9\xB4"
      "05\xE6\x9C\x89"
      "29\xE6\x97\xA5";
  // Arabic-Indic digits are not digits.
  const char* kIndicDigits = "\xD9\xA2\xD9\xA0\xD9\xA1\xD9\xA4";

  const Case kCases[] = {
      {high.c_str(), high.c_str(), true, kNothingRead,
       "all high bytes match themselves"},
      {high.c_str(), high_off_by_one.c_str(), false, kZero,
       "a high byte differs in one bit"},
      {"\xC9", "\x49", false, kZero, "high byte against its ASCII twin"},
      {kFormat,
       kText,
       true,
       {114, 4, 29, 9, 41, 32},
       "UTF-8 words between fields"},
      {kFormat, kTextChanged, false, kZero, "UTF-8 word with one byte changed"},
      {"YYYY", kIndicDigits, false, kZero, "non-ASCII digits"},
      {"Ym", "2\xB2", false, kZero, "high byte where a letter stands"},
  };
  RunCases(kCases);
}

TEST(BadInputTime, FormatsAndTextsOfOneMiB) {
  const std::string xs(kMiB, 'x');
  std::string xs_last_differs = xs;
  xs_last_differs.back() = 'y';
  const std::string dashes(kMiB, '-');
  const std::string high(kMiB, '\xFF');
  const std::string years(kMiB, 'Y');
  const std::string digits(kMiB, '7');

  const std::string kilobyte_of_xs(1024, 'x');
  const std::string dashes_then_year = dashes + "2014";
  const std::string dashes_then_fields = dashes + "YYYY-mm-dd";
  const std::string dashes_then_date = dashes + "2014-05-29";

  const Case kCases[] = {
      {xs.c_str(), xs.c_str(), true, kNothingRead, "literal x against x"},
      {xs.c_str(), xs_last_differs.c_str(), false, kZero,
       "the last byte differs"},
      {xs.c_str(), kilobyte_of_xs.c_str(), true, kNothingRead,
       "text ends first"},
      {dashes.c_str(), dashes_then_year.c_str(), true, kNothingRead,
       "format ends first"},
      {dashes_then_fields.c_str(),
       dashes_then_date.c_str(),
       true,
       {114, 4, 29, 0, 0, 0},
       "fields after 1 MiB of literals"},
      {high.c_str(), high.c_str(), true, kNothingRead, "1 MiB of 0xFF bytes"},
      {years.c_str(), digits.c_str(), false, kZero, "1 MiB of year letters"},
      {years.c_str(),
       "2014",
       true,
       {114, -1, 0, 0, 0, 0},
       "year letters, four digits"},
  };
  RunCases(kCases);
}

}  // namespace
