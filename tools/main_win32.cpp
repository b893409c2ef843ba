// The program entry on Windows. The arguments are taken in UTF-16 (wmain,
// parsed by the C runtime as for main) and converted to UTF-8, so that a
// typed command gives the same bytes as on other systems; main's arguments
// would be in the ANSI code page, which cannot hold most characters. Standard
// input and output are binary: record texts are bytes, with no newline
// translation either way.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "tools/kelo_main.h"

namespace {

// The UTF-8 form of a NUL-terminated UTF-16 text; an unpaired surrogate
// becomes U+FFFD.
std::string Utf8(const wchar_t* text) {
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return std::string();
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(size - 1));
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** wargv) {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  std::vector<std::string> args;
  std::vector<char*> argv;
  try {
    args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) args.push_back(Utf8(wargv[i]));
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
  } catch (const std::bad_alloc&) {
    std::fputs("kelo: out of memory\n", stderr);
    return 1;
  }
  return kelo::Main(argc, argv.data());
}
