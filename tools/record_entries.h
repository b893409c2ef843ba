// The entries of a record, for listing them: Record has no iteration, so they
// are read back out of its text form.

#ifndef KELOCOMMON_TOOLS_RECORD_ENTRIES_H_
#define KELOCOMMON_TOOLS_RECORD_ENTRIES_H_

#include <optional>
#include <string>
#include <vector>

#include "kelocommon.h"

namespace kelo {

struct Entry {
  std::string key;
  std::string value;
};

// Every entry of `record`, in the order str writes them (CMD keys first, then
// key order). Exact whatever the keys and values hold, although the text form
// alone is ambiguous once keys hold "=" or values hold ";": each candidate
// split is confirmed with get, and a key that get reports empty is confirmed
// to exist. Empty only when the record's text does not split into its
// entries, which would mean str broke its own order. The record must not
// change meanwhile. Calls str, which refills this thread's text.
std::optional<std::vector<Entry>> ListEntries(Record& record);

// `bytes` with every byte that would be unreadable or ambiguous on a line of
// "key<TAB>value" written as \xNN (lower-case hex): control bytes, tab and
// newline included, backslash, DEL and bytes from 0x80.
std::string EscapeForLine(const std::string& bytes);

}  // namespace kelo

#endif  // KELOCOMMON_TOOLS_RECORD_ENTRIES_H_
