// The typical use, as a program built outside the library's own tree: a text
// of pairs arrives, values are read and changed, the text goes on with the CMD
// pair in front; a time stamp is read and a section is held by a guard.
// Its output is compared with expected_output.txt.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

// Included first, as a client may: the library's header leaves the order of
// the platform's headers to the client.
#include "kelocommon.h"

#if defined(min) || defined(max) || defined(near) || defined(ERROR)
#error "kelocommon.h brought in the platform's macros"
#endif

#if defined(_WIN32)
#include <winsock2.h>
// After <winsock2.h>, which warns when it comes later.
#include <windows.h>
#endif

int main() {
  const char received[] = "user=alice;retries=2;note=\"a;b\";CMD=login;";

  Record record;
  record.parse(received, static_cast<std::int32_t>(std::strlen(received)));
  std::printf("user: %s\n", record.get("user"));
  std::printf("note: %s\n", record.get("note"));
  std::printf("missing: \"%s\"\n", record.get("missing"));

  record.set("retries", "3");
  record.set("status", "ok");
  std::printf("send: %s\n", record.str().c_str());

  Record copy(record);
  copy.set("user", "bob");
  std::printf("copy: %s\n", copy.get("user"));
  std::printf("original: %s\n", record.get("user"));

  std::tm when{};
  const bool read = strToTime(&when, "29.05.2014 09:41", "dd.mm.YYYY HH:MM");
  std::printf("stamp: %d %04d-%02d-%02d %02d:%02d\n", read ? 1 : 0,
              when.tm_year + 1900, when.tm_mon + 1, when.tm_mday, when.tm_hour,
              when.tm_min);

  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  {
    CSync guard(&section);
    guard.unlock();
    guard.lock();
  }
  DeleteCriticalSection(&section);
  std::printf("guard: done\n");
  return 0;
}
