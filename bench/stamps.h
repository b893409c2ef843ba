// Time stamps for the strToTime benchmarks: distinct stamps in a strftime
// layout, and the same layout in strptime's and in strToTime's letters.

#ifndef KELOCOMMON_BENCH_STAMPS_H_
#define KELOCOMMON_BENCH_STAMPS_H_

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

namespace bench {

constexpr std::size_t kStampCount = 1024;  // a power of two, for the mask

// kStampCount distinct stamps about 14 days apart from 2000 on, in the given
// strftime layout.
inline std::vector<std::string> MakeStamps(const char* layout) {
  std::vector<std::string> stamps;
  stamps.reserve(kStampCount);
  char buffer[64];
  for (std::size_t i = 0; i < kStampCount; ++i) {
    const std::time_t t =
        static_cast<std::time_t>(946684800 + i * 1234567);  // from 2000
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(buffer, sizeof buffer, layout, &tm);
    stamps.emplace_back(buffer);
  }
  return stamps;
}

// A strToTime format (YYYY, mm, dd, HH, MM, SS and literal bytes) in
// strftime's and strptime's letters: "YYYY-mm-dd" is "%Y-%m-%d".
inline std::string PercentLayout(const char* format) {
  std::string out;
  for (const char* p = format; *p != 0;) {
    const char c = *p;
    const bool field =
        c == 'Y' || c == 'm' || c == 'd' || c == 'H' || c == 'M' || c == 'S';
    if (!field) {
      out += c;
      ++p;
      continue;
    }
    out += '%';
    out += c;
    while (*p == c) ++p;
  }
  return out;
}

// A format in a benchmark's name: spaces as underscores, "null" for none.
inline std::string FormatName(const char* format) {
  if (format == nullptr) return "null";
  std::string name = format;
  std::replace(name.begin(), name.end(), ' ', '_');
  return name;
}

// Formats outside the table of common layouts, as users write them: other
// separators, none, a time before its date (all read at fixed offsets), and
// two that the general walk reads, from the start (a stamp in brackets, as
// logs write it) or after the hour.
inline constexpr const char* kOtherFormats[] = {"YYYY/mm/dd HH:MM",
                                                "YYYYmmddHHMMSS",
                                                "dd-mm-YYYY",
                                                "HH:MM:SS dd.mm.YYYY",
                                                "YYYY-mm-ddTHH:MM:SS",
                                                "[YYYY-mm-dd HH:MM:SS]",
                                                "HHMMSS"};

}  // namespace bench

#endif  // KELOCOMMON_BENCH_STAMPS_H_
