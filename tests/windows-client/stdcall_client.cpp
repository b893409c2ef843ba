// A 32-bit client whose default calling convention is stdcall (built with
// -mrtd, as an MSVC client built with /Gz would be): the callee pops the
// arguments, unless a declaration says otherwise. The library's functions are
// cdecl, so the public header must say so; if it does not, each call leaves
// the stack 12 bytes off and the reads after it go wrong or the program
// crashes.
//
// It calls only strToTime: the C++ runtime's headers cannot be used under a
// default convention other than cdecl (stdcall_client/string stands in for
// <string>, which the public header needs).

#include <cstdio>
#include <ctime>

#include "kelocommon.h"

namespace {

struct Case {
  const char* text;
  const char* format;
  bool ok;
  int year;  // tm_year
  int mday;
  int sec;
};

const Case kCases[] = {
    {"2014-05-29 09:41:32", nullptr, true, 114, 29, 32},
    {"29.05.2014", "dd.mm.YYYY", true, 114, 29, 0},
    {"2014/05/29", nullptr, false, 0, 0, 0},
};

// One call, its result compared in this function's own frame, whose locals
// the stack pointer addresses. Not inlined, so that it has a frame of its own
// to return from.
__attribute__((noinline)) bool Matches(const Case& c) {
  std::tm t;
  const bool ok = strToTime(&t, c.text, c.format);
  return ok == c.ok && t.tm_year == c.year && t.tm_mday == c.mday &&
         t.tm_sec == c.sec;
}

}  // namespace

int main() {
  int failures = 0;
  for (int round = 0; round < 100; ++round) {
    for (const Case& c : kCases) {
      if (!Matches(c)) ++failures;
    }
  }
  std::printf("%d wrong results\n", failures);
  return failures == 0 ? 0 : 1;
}
