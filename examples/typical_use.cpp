// The typical use of a Record: a text of pairs arrives from elsewhere, values
// are read and changed, and the text goes on with the CMD pair in front.

#include <cstdio>
#include <cstring>
#include <string>

#include "kelocommon.h"

int main(int argc, char** argv) {
  const char* received =
      argc > 1 ? argv[1] : "user=alice;retries=2;note=\"a;b\";CMD=login;";

  Record record;
  record.parse(received, static_cast<std::int32_t>(std::strlen(received)));

  std::printf("received: %s\n", received);
  std::printf("user:     %s\n", record.get("user"));
  std::printf("note:     %s\n", record.get("note"));
  std::printf("missing:  \"%s\"\n", record.get("missing"));

  record.set("retries", "3");
  record.set("status", "ok");

  // The text from str stays valid until the next str call on this thread.
  const std::string& text = record.str();
  std::printf("send:     %s\n", text.c_str());

  std::tm when{};
  if (strToTime(&when, "2014-05-29 09:41:32", nullptr)) {
    std::printf("stamp:    %04d-%02d-%02d %02d:%02d:%02d\n",
                when.tm_year + 1900, when.tm_mon + 1, when.tm_mday,
                when.tm_hour, when.tm_min, when.tm_sec);
  }
  return 0;
}
