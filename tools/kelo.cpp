// kelo: looks at record texts and time texts from the shell.
//
//   kelo record [--entries | --get KEY | --find KEY] [--set KEY=VALUE]...
//               [TEXT]
//   kelo time TEXT [FORMAT]
//
// Exit status: 0 on success, 1 on a failure of the work (a time text that does
// not match, a key without an entry for --find, a text too long to parse, an
// unreadable input, an unwritable output), 2 on a usage error.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <sys/types.h>
#endif

#include "kelocommon.h"
#include "tools/kelo_main.h"
#include "tools/record_entries.h"

namespace {

// The code turns command-line arguments into one answer on standard output or a message on
// standard error. Main calls Run inside an out-of-memory handler; Run picks RunRecord or RunTime
// by the first argument and passes the rest on, and what they return is the exit status. Both
// settle their arguments before doing any work, so a usage error leaves standard input unread. The
// functions share no state but the standard streams, and each successful path ends in FlushOutput,
// because buffered output can still fail after the writes seemed to succeed.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Record::parse takes a signed 32-bit length.
constexpr std::size_t kMaxText =
    static_cast<std::size_t>((std::numeric_limits<std::int32_t>::max)());

const char kMainUsage[] =
    "Usage: kelo COMMAND [ARGUMENT]...\n"
    "\n"
    "Looks at record texts and time texts.\n"
    "\n"
    "Commands:\n"
    "  record   read a record text; write it back, list or change its entries\n"
    "  time     read a date and a time of day by a positional format\n"
    "\n"
    "Options:\n"
    "  -h, --help   show this help\n"
    "  --version    show the version\n"
    "\n"
    "'kelo COMMAND --help' describes a command.\n"
    "\n"
    "On Windows the arguments are read as UTF-16 and handed on as UTF-8,\n"
    "whatever the code page, so a typed command gives the bytes it gives on a\n"
    "UTF-8 system; elsewhere they are taken byte for byte. Bytes that are not\n"
    "UTF-8 go in through standard input.\n";

const char kRecordUsage[] =
    "Usage: kelo record [--entries | --get KEY | --find KEY] "
    "[--set KEY=VALUE]...\n"
    "                   [--] [TEXT]\n"
    "\n"
    "Reads a record text, TEXT or else all of standard input, every byte kept\n"
    "(zero bytes and a final newline too), stores its pairs in a record and\n"
    "writes the record's text form, CMD pairs first, then a newline:\n"
    "  kelo record 'B=2;CMD=go;A=\"x;y\"'    prints    CMD=go;A=x;y;B=2;\n"
    "\n"
    "Options:\n"
    "  --entries          write each entry on a line: key, a tab, value\n"
    "  --get KEY          write only the value stored under KEY, then a\n"
    "                     newline (an empty line when there is none)\n"
    "  --find KEY         the same, but fail when KEY has no entry\n"
    "  --set KEY=VALUE    store VALUE under KEY first (split at the first "
    "'=');\n"
    "                     may be repeated, applied in order\n"
    "  -h, --help         show this help\n"
    "\n"
    "--entries writes as \\xNN (two lower-case hex digits) every byte that\n"
    "would be unreadable or ambiguous on such a line: bytes below 0x20 (tab\n"
    "and newline included), backslash, DEL and bytes 0x80 to 0xff. The other\n"
    "outputs are written byte for byte.\n"
    "\n"
    "TEXT, KEY and VALUE reach the record as UTF-8 on Windows, whatever the\n"
    "code page, and byte for byte elsewhere; a text with bytes that are not\n"
    "UTF-8 goes in through standard input.\n"
    "\n"
    "Exit status: 0 on success; 1 when KEY of --find has no entry, the text\n"
    "is longer than 2147483647 bytes or cannot be read, or the output cannot\n"
    "be written; 2 on a usage error.\n";

const char kTimeUsage[] =
    "Usage: kelo time [--] TEXT [FORMAT]\n"
    "\n"
    "Reads a date and a time of day from TEXT by FORMAT (by default\n"
    "\"YYYY-mm-dd HH:MM:SS\") and writes the six fields on one line:\n"
    "  YEAR MONTH DAY HOUR MINUTE SECOND\n"
    "with the month counted from 1:\n"
    "  kelo time '29.05.2014' dd.mm.YYYY    prints    2014 5 29 0 0 0\n"
    "\n"
    "Each byte of FORMAT describes the byte of TEXT at the same position.\n"
    "These letters each stand for one digit 0-9 of their field:\n"
    "  Y year (up to 4 digits)   m month   d day   H hour   M minute   S "
    "second\n"
    "  (up to 2 digits each, counted over the whole format)\n"
    "Every other byte must equal the text's byte. Reading ends at the end of\n"
    "FORMAT or of TEXT; a field whose digits were not reached is 0.\n"
    "\n"
    "Exit status: 0 when TEXT matches FORMAT; 1 when it does not; 2 on a\n"
    "usage error.\n";

// A null command marks an error found before a command was chosen; its name and the colon are then
// left out, as in "kelo: no command given". Returning the status lets callers report and leave in
// one statement.
int UsageError(const char* command, const std::string& message,
               const char* usage) {
  std::fprintf(stderr, "kelo: %s%s%s\n\n%s", command ? command : "",
               command ? ": " : "", message.c_str(), usage);
  return kUsage;
}

// For failures of the work itself, so the usage text is not repeated. Unlike in UsageError,
// command must not be null.
int Failure(const char* command, const std::string& message) {
  std::fprintf(stderr, "kelo: %s: %s\n", command, message.c_str());
  return kFailed;
}

// Writes `bytes` to standard output; false when they could not be written.
bool Write(const std::string& bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
}

// ferror also catches an error left by an earlier write whose result was not looked at, such as
// the printf in RunTime or the fputs of a help text.
bool FlushOutput() { return std::fflush(stdout) == 0 && !std::ferror(stdout); }

// Positions in files beyond 2 GiB, where the platform has them.
#if defined(_WIN32)
using FileOffset = __int64;
FileOffset Tell(std::FILE* f) { return _ftelli64(f); }
int Seek(std::FILE* f, FileOffset at, int from) {
  return _fseeki64(f, at, from);
}
#else
using FileOffset = off_t;
FileOffset Tell(std::FILE* f) { return ftello(f); }
int Seek(std::FILE* f, FileOffset at, int from) { return fseeko(f, at, from); }
#endif

// All of standard input, or nothing when it is longer than kMaxText bytes
// (`too_long` set) or cannot be read.
std::optional<std::string> ReadInput(bool* too_long) {
  *too_long = false;
  std::string text;
  // A regular file tells its size: refuse an overlong one without reading.
  const FileOffset start = Tell(stdin);
  // A pipe or terminal usually has no position, so Tell gives a negative value and the size check
  // is skipped; the loop below then enforces the limit alone.
  if (start >= 0 && Seek(stdin, 0, SEEK_END) == 0) {
    const FileOffset end = Tell(stdin);
    // The position must go back to where it was, or the loop would start at the end and read
    // nothing. If that fails, the input counts as unreadable.
    if (Seek(stdin, start, SEEK_SET) != 0) return std::nullopt;
    if (end > start) {
      // Only the bytes from the current position on count, since standard input may be handed over
      // partly read: at offset 100 of a 250-byte file, size is 150.
      const auto size = static_cast<std::uint64_t>(end - start);
      if (size > kMaxText) {
        *too_long = true;
        return std::nullopt;
      }
      text.reserve(static_cast<std::size_t>(size));
    }
  }
  char buffer[1 << 16];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, stdin);
    // Checked before appending, so text never grows past kMaxText and the subtraction cannot wrap.
    // It is needed for regular files too, which may grow after their size was taken.
    if (got > kMaxText - text.size()) {
      *too_long = true;
      return std::nullopt;
    }
    text.append(buffer, got);
    // A short count means end of input or an error, told apart by ferror below. An input of 70000
    // bytes takes two reads, 65536 and 4464; one of exactly 65536 takes a second read that returns
    // 0.
    if (got < sizeof buffer) break;
  }
  if (std::ferror(stdin)) return std::nullopt;
  return text;
}

// Matches "--name VALUE" and "--name=VALUE" at args[*i], moving *i past the
// value. Sets *missing when the value is absent.
bool TakeValue(const std::vector<std::string>& args, std::size_t* i,
               const char* name, std::string* value, bool* missing) {
  // Bound before *i moves, so arg stays the option itself and not its value.
  const std::string& arg = args[*i];
  const std::size_t n = std::strlen(name);
  if (arg.compare(0, n, name) != 0) return false;
  if (arg.size() == n) {
    // True with *missing set means that the option was recognised but is the last argument, so
    // callers must test missing before using the value. A following argument is taken as it
    // stands, even one that starts with a dash: "--get --entries" asks for the key "--entries".
    if (*i + 1 >= args.size()) {
      *missing = true;
      return true;
    }
    *value = args[++*i];
    return true;
  }
  // A longer name that merely starts the same, such as "--getter", is no match and falls through
  // to the next test.
  if (arg[n] != '=') return false;
  *value = arg.substr(n + 1);
  return true;
}

int RunRecord(const std::vector<std::string>& args) {
  const char* const cmd = "record";
  bool entries = false;
  std::optional<std::string> get_key;
  std::optional<std::string> find_key;
  std::vector<std::pair<std::string, std::string>> sets;
  std::optional<std::string> text;
  bool options_done = false;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string value;
    bool missing = false;
    // An empty argument and a lone "-" count as TEXT, so an empty TEXT gives an empty record
    // instead of a read from standard input.
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      if (text) return UsageError(cmd, "more than one TEXT", kRecordUsage);
      text = arg;
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kRecordUsage, stdout);
      return FlushOutput() ? kOk : Failure(cmd, "cannot write the output");
    } else if (arg == "--entries") {
      entries = true;
    } else if (TakeValue(args, &i, "--get", &value, &missing)) {
      if (missing) return UsageError(cmd, "--get needs a KEY", kRecordUsage);
      if (get_key) return UsageError(cmd, "--get given twice", kRecordUsage);
      get_key = value;
    } else if (TakeValue(args, &i, "--find", &value, &missing)) {
      if (missing) return UsageError(cmd, "--find needs a KEY", kRecordUsage);
      if (find_key) return UsageError(cmd, "--find given twice", kRecordUsage);
      find_key = value;
    } else if (TakeValue(args, &i, "--set", &value, &missing)) {
      // The first '=' splits, so "A=b=c" stores "b=c" under "A". A key may therefore not contain
      // '=' here, though a value may.
      const std::size_t eq = value.find('=');
      if (missing || eq == std::string::npos) {
        return UsageError(cmd, "--set needs KEY=VALUE", kRecordUsage);
      }
      sets.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    } else {
      return UsageError(cmd, "unknown option '" + arg + "'", kRecordUsage);
    }
  }
  // Each choice adds 0 or 1, so a sum above 1 means a conflict. --set is not counted, as it
  // combines with any of them.
  if (int{entries} + int{get_key.has_value()} + int{find_key.has_value()} > 1) {
    return UsageError(cmd, "--entries, --get and --find exclude each other",
                      kRecordUsage);
  }

  if (!text) {
    bool too_long = false;
    text = ReadInput(&too_long);
    // Tested first, because ReadInput returns nothing both for an overlong text and for a failed
    // read.
    if (too_long) {
      return Failure(cmd, "the text is longer than 2147483647 bytes");
    }
    if (!text) return Failure(cmd, "cannot read standard input");
  }
  // Covers a TEXT given as an argument, which ReadInput never measured; the cast to a signed
  // 32-bit length below relies on it.
  if (text->size() > kMaxText) {
    return Failure(cmd, "the text is longer than 2147483647 bytes");
  }

  Record record;
  record.parse(text->data(), static_cast<std::int32_t>(text->size()));
  // Releases the input, which may be close to 2 GiB, before the output is built.
  text.reset();
  // Runs after the parse and before any output is chosen, so --get, --find and --entries all see
  // the changed record.
  for (const auto& [key, value] : sets) record.set(key.c_str(), value.c_str());

  bool written = true;
  if (get_key) {
    written = Write(std::string(record.get(get_key->c_str())) + "\n");
  } else if (find_key) {
    std::string value;
    // Leaves before anything is written, so a script sees empty output and status 1. An entry with
    // an empty value is found and gives an empty line with status 0.
    if (!record.find(find_key->c_str(), value)) {
      return Failure(cmd, "no entry under the key '" + *find_key + "'");
    }
    written = Write(value + "\n");
  } else if (entries) {
    for (const kelo::Entry& e : kelo::ListEntries(record)) {
      if (!written) break;
      written = Write(kelo::EscapeForLine(e.key) + "\t" +
                      kelo::EscapeForLine(e.value) + "\n");
    }
  } else {
    // str() hands back a reference, so the newline is added in place without copying the text. The
    // record is not read after this.
    std::string& out = record.str();
    out += '\n';
    written = Write(out);
  }
  // A failed write skips the flush; a write that only filled the buffer is confirmed by it.
  if (!written || !FlushOutput()) {
    return Failure(cmd, "cannot write the output");
  }
  return kOk;
}

int RunTime(const std::vector<std::string>& args) {
  const char* const cmd = "time";
  std::vector<std::string> operands;
  bool options_done = false;
  for (const std::string& arg : args) {
    // A TEXT or FORMAT that starts with a dash and has more than one byte must follow "--", or it
    // is refused as an unknown option.
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kTimeUsage, stdout);
      return FlushOutput() ? kOk : Failure(cmd, "cannot write the output");
    } else {
      return UsageError(cmd, "unknown option '" + arg + "'", kTimeUsage);
    }
  }
  if (operands.empty()) return UsageError(cmd, "TEXT is missing", kTimeUsage);
  if (operands.size() > 2) {
    return UsageError(cmd, "too many arguments", kTimeUsage);
  }

  // Null selects the default layout, while an empty FORMAT is a format of its own: it matches any
  // TEXT at once and prints six zeros. The pointer stays valid because operands is not changed
  // again.
  const char* format = operands.size() == 2 ? operands[1].c_str() : nullptr;
  std::tm when{};
  if (!strToTime(&when, operands[0].c_str(), format)) {
    return Failure(cmd, "'" + operands[0] + "' does not match '" +
                            (format ? format : "YYYY-mm-dd HH:MM:SS") + "'");
  }
  // Undoes the offsets of std::tm: 114 and 4 print as 2014 and 5. Year and month digits that were
  // not reached are stored as -1900 and -1, which print as 0.
  std::printf("%d %d %d %d %d %d\n", when.tm_year + 1900, when.tm_mon + 1,
              when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
  return FlushOutput() ? kOk : Failure(cmd, "cannot write the output");
}

int Run(int argc, char** argv) {
  // Must come before argv[1] and argv + 2 are used. With exactly one argument the range below is
  // empty, and the command gets no arguments.
  if (argc < 2) return UsageError(nullptr, "no command given", kMainUsage);
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "record") return RunRecord(args);
  if (command == "time") return RunTime(args);
  if (command == "-h" || command == "--help") {
    std::fputs(kMainUsage, stdout);
    return FlushOutput() ? kOk : kFailed;
  }
  if (command == "--version") {
    std::printf("kelo %s\n", KELO_VERSION);
    return FlushOutput() ? kOk : kFailed;
  }
  // Only the wording differs from the case below; a lone "-" is reported as a command.
  if (command.size() > 1 && command[0] == '-') {
    return UsageError(nullptr, "unknown option '" + command + "'", kMainUsage);
  }
  return UsageError(nullptr, "unknown command '" + command + "'", kMainUsage);
}

}  // namespace

// Catches std::bad_alloc alone, which a large input can cause; other exceptions pass to the
// caller. The message is a literal, so reporting it builds no string.
int kelo::Main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("kelo: out of memory\n", stderr);
    return kFailed;
  }
}
