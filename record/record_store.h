// Internal: what a Record owns, behind its one pointer.

#ifndef KELOCOMMON_RECORD_RECORD_STORE_H_
#define KELOCOMMON_RECORD_RECORD_STORE_H_

#include <string>

#include "kelocommon.h"
#include "record/entry_store.h"
#include "sync/section.h"
#include "sync/thread_annotations.h"

namespace kelocommon {

// The memory bound of kelocommon.h, derived.
//
// In detail (the constants are record/entry_arena.h's and entry_index.h's,
// and memory_bound_test checks this form): count each pair as its key's and
// value's bytes plus kPairRoom (56 bytes, 32 in a 32-bit program). Beside
// its live entries, counted the same way, a record holds at most the room
// of the pairs its last parse read, duplicate keys included (or of the
// entries of the record it was last copied or assigned from, if that came
// later), plus 1/kBoundShare of that (the arena's blocks round up by no
// more) and kRecordSlack (80 KiB: the arena's spare room, two block headers
// and the two kept parse texts); when that parse or copy made an index
// (EntryIndex::kFrom pairs or more, a text of 1,023 ";" or more), 8 bytes
// more a pair it read, the arrays kept for the next long parse's sort; and
// should memory run out as such a parse ends, 20 bytes more for each ";" of
// its text that ended no pair (its arrays were sized by the ";" and could
// not be cut down). The index takes 20 bytes an entry and a little more
// where the tree's links took 24 (12 in a 32-bit program), so that count
// is within kPairRoom. A parse running holds besides at most 24 bytes a
// byte of its text (19 in a 32-bit program) for the blocks its pairs fill
// and the arrays of its index, or what it keeps of the record's index for
// reuse instead, a block of 64 KiB, and a copy of the text when it lies in
// the record (one byte a byte).
//
// In the few terms kelocommon.h states: a pair takes at least two bytes of
// the text form (key "=" value ";", the key and value empty), so a live
// entry's room is at most kPairRoom + t - 2 <= 32 t for its t bytes of text
// form. A pair that a parse reads has a key of one byte or more, and all
// but the last take their ";": at worst t = 2 bytes for 1 + kPairRoom of
// room, 7/6 of it with the blocks' rounding and 8 for the index, 74.5 bytes,
// below 40 t; a ";" that ended no pair is 20 bytes, below 40. A copy's
// entries take two bytes or more of the source's text form each: 56 7/6 +
// 8 = 73.3 bytes at worst, below 40 t too. The slack is kRecordSlack. A
// running parse's 24 bytes a byte and its copy of the text make 25; the
// 32-bit counts are smaller throughout.
//
// What the blocks do for it: the next parse reuses them as far as its text
// can fill them (a block that a copy made, of other than the usual 4 to
// 64 KiB, it frees); a replaced entry keeps its room in them until the next
// parse, clear or assignment, and they are all freed at once when none of
// them holds a live entry any more.
//
// A steady stream of messages of about the same size allocates nothing once
// warm: a parse refills the blocks the last one filled, also where the size
// goes up and down across the end of a block by less than 8 KiB of room
// (within one block more), and, from EntryIndex::kFrom pairs on, by an
// eighth of the pairs or less, since the next long parse takes the index's
// arrays over for its sort where its pairs are as many as the arrays hold
// or up to an eighth fewer (EntryIndex::Fits), allocating anew otherwise.

// A record's entries and the lock that guards them. Code that expects the
// lock held says so with KELO_REQUIRES(record.lock) on a LockedEntries&.
struct LockedEntries {
  LockedEntries() = default;
  // Takes `taken` over, leaving it empty: for a record that no other thread
  // can reach yet.
  explicit LockedEntries(EntryStore& taken) noexcept { entries.swap(taken); }
  LockedEntries(const LockedEntries&) = delete;
  LockedEntries& operator=(const LockedEntries&) = delete;

  EntryStore entries KELO_GUARDED_BY(lock);
  // The buffers of the key and value parse copies (split by a dropped
  // quote), kept up to kKeptTextRoom each.
  std::string parse_texts[2] KELO_GUARDED_BY(lock);
  // Declared last, so that it goes first, before any entry is freed.
  Section lock;
};

}  // namespace kelocommon

// On a cache line of its own: records made one after the other would
// otherwise share lines, and threads working on neighbours would contend for
// them through the lock and the counts that every call writes.
struct alignas(64) Record::Store : kelocommon::LockedEntries {
  using LockedEntries::LockedEntries;
};

#endif  // KELOCOMMON_RECORD_RECORD_STORE_H_
