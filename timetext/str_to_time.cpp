// strToTime: a positional reader of date and time texts.
//
// No allocation and no state. Two ways through, with the same results:
// common layouts (the default one among them) are read at fixed offsets
// when the text holds a whole stamp of the layout; everything else (other
// formats, and texts that are short or do not match) takes the general walk.

#include <ctime>

#include "kelocommon.h"
#include "timetext/common_layouts.h"
#include "timetext/time_walk.h"

bool KELOCOMMON_CDECL strToTime(std::tm* result, const char* text,
                                const char* format) {
  if (result == nullptr) return false;
  *result = std::tm{};  // also clears any fields beyond the standard nine
  if (text == nullptr) return false;
  const auto* t = reinterpret_cast<const unsigned char*>(text);
  const auto* f = reinterpret_cast<const unsigned char*>(format);
  using kelocommon::common_layouts::Match;
  if (f == nullptr) {
    if (kelocommon::common_layouts::ReadDefaultLayout(t, result)) return true;
    // The fixed-offset read may have stored some fields before it gave up.
    kelocommon::ResetResult(result);
    return kelocommon::WalkFormat(
        reinterpret_cast<const unsigned char*>(kelocommon::kDefaultLayout), t,
        result);
  }
  const kelocommon::common_layouts::LayoutRead read =
      kelocommon::common_layouts::ReadCommonLayout(f, t, result);
  if (read.match == Match::kRead) return true;
  if (read.match == Match::kBegun) {
    return kelocommon::WalkFormat(f, t, result, read.read, read.runs);
  }
  if (read.match == Match::kBadText) {
    kelocommon::ResetResult(result);
  } else {
    kelocommon::StoreNothingRead(result);  // the result is still zeroed
  }
  return kelocommon::WalkFormat(f, t, result);
}
