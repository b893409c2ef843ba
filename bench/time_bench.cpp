// strToTime against the readers a user would pick instead: glibc strptime,
// sscanf, and std::get_time on a reused stream; and against strptime on
// formats outside the table of common layouts.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kelocommon.h"
#include "stamps.h"

namespace {

using bench::kStampCount;
using bench::MakeStamps;

// Times strToTime against strptime, sscanf and std::get_time, each reading one stamp per iteration
// from a ring of prepared strings. The stamps are built before the timed loop starts, so only the
// parsing is measured. Each strToTime benchmark first runs SameAsStrptime over its whole set, then
// hands over to the shared loop TimeStrToTime; the strptime ones go straight to TimeStrptime. The
// fixed layouts register through the macro, while those in kOtherFormats register in a loop during
// static initialization.
const std::vector<std::string>& DefaultStamps() {
  static const std::vector<std::string> stamps =
      MakeStamps("%Y-%m-%d %H:%M:%S");
  return stamps;
}

const std::vector<std::string>& DottedStamps() {
  // This layout drops the seconds: the second stamp, 06:56:07 on 15 January 2000, becomes
  // "15.01.2000 06:56".
  static const std::vector<std::string> stamps = MakeStamps("%d.%m.%Y %H:%M");
  return stamps;
}

// Both readers must agree on every stamp, or the comparison means nothing:
// on each field the format has (strToTime stores a year and a month it
// lacks as 0, strptime leaves them).
bool SameAsStrptime(const std::vector<std::string>& stamps, const char* format,
                    const char* strptime_format) {
  // A null format selects the default layout, which has a date. Otherwise a Y stands for year and
  // month together, so a format with only one of the two would need a finer test.
  const bool date = format == nullptr || std::strchr(format, 'Y') != nullptr;
  for (const std::string& s : stamps) {
    // Left uninitialized while theirs starts zeroed: a day or time field the format lacks matches
    // only if strToTime itself stores 0 there.
    std::tm ours;
    std::tm theirs{};
    if (!strToTime(&ours, s.c_str(), format) ||
        strptime(s.c_str(), strptime_format, &theirs) == nullptr) {
      return false;
    }
    // For a format such as "HHMMSS" the year and month are copied across, so the comparison below
    // passes them and still checks the other four fields.
    if (!date) {
      ours.tm_year = theirs.tm_year;
      ours.tm_mon = theirs.tm_mon;
    }
    if (ours.tm_year != theirs.tm_year || ours.tm_mon != theirs.tm_mon ||
        ours.tm_mday != theirs.tm_mday || ours.tm_hour != theirs.tm_hour ||
        ours.tm_min != theirs.tm_min || ours.tm_sec != theirs.tm_sec) {
      return false;
    }
  }
  return true;
}

void ReportStamps(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations());
}

void TimeStrToTime(benchmark::State& state,
                   const std::vector<std::string>& stamps, const char* format) {
  std::size_t i = 0;
  std::tm tm;
  for (auto _ : state) {
    const bool ok =
        strToTime(&tm, stamps[i++ & (kStampCount - 1)].c_str(), format);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(tm);
  }
  ReportStamps(state);
}

void TimeStrptime(benchmark::State& state,
                  const std::vector<std::string>& stamps, const char* format) {
  std::size_t i = 0;
  for (auto _ : state) {
    // Zeroed on each pass because strptime writes only the fields its format names; this cost is
    // part of the measured time.
    std::tm tm{};
    const char* end =
        strptime(stamps[i++ & (kStampCount - 1)].c_str(), format, &tm);
    benchmark::DoNotOptimize(end);
    benchmark::DoNotOptimize(tm);
  }
  ReportStamps(state);
}

void BM_DefaultStrToTime(benchmark::State& state) {
  if (!SameAsStrptime(DefaultStamps(), nullptr, "%Y-%m-%d %H:%M:%S")) {
    // No return is needed: once an error is set before the loop, the library runs none of its
    // iterations.
    state.SkipWithError("strToTime disagrees with strptime");
  }
  TimeStrToTime(state, DefaultStamps(), nullptr);
}
BENCHMARK(BM_DefaultStrToTime)->Name("time/default/kelocommon");

void BM_DefaultStrptime(benchmark::State& state) {
  TimeStrptime(state, DefaultStamps(), "%Y-%m-%d %H:%M:%S");
}
BENCHMARK(BM_DefaultStrptime)->Name("time/default/strptime");

// The default layout written out, against the null format above: the same
// stamps, so the two differ only in how the layout is given.
void BM_SpelledOutStrToTime(benchmark::State& state) {
  if (!SameAsStrptime(DefaultStamps(), "YYYY-mm-dd HH:MM:SS",
                      "%Y-%m-%d %H:%M:%S")) {
    state.SkipWithError("strToTime disagrees with strptime");
  }
  TimeStrToTime(state, DefaultStamps(), "YYYY-mm-dd HH:MM:SS");
}
BENCHMARK(BM_SpelledOutStrToTime)->Name("time/spelled_out/kelocommon");

void BM_DefaultSscanf(benchmark::State& state) {
  const std::vector<std::string>& stamps = DefaultStamps();
  std::size_t i = 0;
  for (auto _ : state) {
    std::tm tm{};
    int year = 0;
    int month = 0;
    const int n = std::sscanf(stamps[i++ & (kStampCount - 1)].c_str(),
                              "%4d-%2d-%2d %2d:%2d:%2d", &year, &month,
                              &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec);
    // struct tm counts years from 1900 and months from 0, so 2000-01 is stored as 100 and 0.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(tm);
  }
  ReportStamps(state);
}
BENCHMARK(BM_DefaultSscanf)->Name("time/default/sscanf");

void BM_DefaultGetTime(benchmark::State& state) {
  const std::vector<std::string>& stamps = DefaultStamps();
  std::size_t i = 0;
  std::istringstream stream;
  for (auto _ : state) {
    std::tm tm{};
    // Reading to the end of the previous stamp leaves eofbit set, and the next extraction would
    // fail at once without this reset; str() replaces the text but not the state flags.
    stream.clear();
    stream.str(stamps[i++ & (kStampCount - 1)]);
    stream >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
    bool ok = !stream.fail();
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(tm);
  }
  ReportStamps(state);
}
BENCHMARK(BM_DefaultGetTime)->Name("time/default/get_time");

void BM_DottedStrToTime(benchmark::State& state) {
  if (!SameAsStrptime(DottedStamps(), "dd.mm.YYYY HH:MM", "%d.%m.%Y %H:%M")) {
    state.SkipWithError("strToTime disagrees with strptime");
  }
  TimeStrToTime(state, DottedStamps(), "dd.mm.YYYY HH:MM");
}
BENCHMARK(BM_DottedStrToTime)->Name("time/dotted/kelocommon");

void BM_DottedStrptime(benchmark::State& state) {
  TimeStrptime(state, DottedStamps(), "%d.%m.%Y %H:%M");
}
BENCHMARK(BM_DottedStrptime)->Name("time/dotted/strptime");

// Formats outside the table, each against strptime on the same stamps.
const bool kOtherFormatsRegistered = [] {
  for (const char* format : bench::kOtherFormats) {
    const std::string name = "time/other/" + bench::FormatName(format);
    const std::string percent = bench::PercentLayout(format);
    // Shared ownership lets both closures use one set of stamps after this loop iteration ends.
    // For "HHMMSS" the set starts "000000", "065607".
    const auto stamps = std::make_shared<const std::vector<std::string>>(
        MakeStamps(percent.c_str()));
    benchmark::RegisterBenchmark(
        (name + "/kelocommon").c_str(),
        [format, percent, stamps](benchmark::State& state) {
          if (!SameAsStrptime(*stamps, format, percent.c_str())) {
            state.SkipWithError("strToTime disagrees with strptime");
          }
          TimeStrToTime(state, *stamps, format);
        });
    benchmark::RegisterBenchmark((name + "/strptime").c_str(),
                                 [percent, stamps](benchmark::State& state) {
                                   TimeStrptime(state, *stamps,
                                                percent.c_str());
                                 });
  }
  return true;
}();

}  // namespace
