// The entries of a record, for listing them.

#ifndef KELOCOMMON_TOOLS_RECORD_ENTRIES_H_
#define KELOCOMMON_TOOLS_RECORD_ENTRIES_H_

#include <string>
#include <vector>

#include "kelocommon.h"

namespace kelo {

struct Entry {
  std::string key;
  std::string value;
};

// Every entry of `record`, in the order str writes them: the entries under
// the spellings of CMD first, then all others, each group in key order. The
// record must not change meanwhile (it is read by find, then by visit).
std::vector<Entry> ListEntries(Record& record);

// `bytes` with every byte that would be unreadable or ambiguous on a line of
// "key<TAB>value" written as \xNN (lower-case hex): control bytes, tab and
// newline included, backslash, DEL and bytes from 0x80.
std::string EscapeForLine(const std::string& bytes);

}  // namespace kelo

#endif  // KELOCOMMON_TOOLS_RECORD_ENTRIES_H_
