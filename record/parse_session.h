// Internal: one call of Record::parse, from the emptying of the record to
// the linking of the pairs it read, whichever way the call ends.
//
//   1. Under one hold of the record's lock its entries are taken out, and
//      the record is left empty. Outside the lock (this call alone owns
//      them then) the text is copied if it lies among them (a value that get
//      returned), they are freed, and as many of their arena's blocks are
//      kept for the new pairs as the text's pairs can fill.
//   2. The lock is taken again and held until the session ends. Entries that
//      other threads stored meanwhile (sets, or another parse) are taken
//      over first, as if they came before the text's pairs, each as an
//      entry of its own: those that the text replaces are freed at once.
//      A small record whose entries all lie in its arena (a typical
//      message's) is instead emptied in place in step 1, its arena
//      recycled there, and that hold is the session's: no second hold, and
//      nothing to take over.
//   3. Each pair read goes into the session's arena, and its item (its
//      key's first word and its entry) into an array on the stack, its text
//      counted as it comes; past kStackItems pairs the rest go onto a chain.
//   4. At the end, on success or when an exception leaves the parse alike,
//      the items (or the chain) are sorted, the last of equal keys kept, and
//      linked into the record at once as a balanced tree; the blocks not
//      reached are freed.
//
// A text that may hold kArrayFrom pairs or more (by the count of its ";"
// bytes) is a long one: its pairs go into the arena as run entries, without
// tree links, and their items into an array sized for that count, which is
// sorted in place at the end (record/chain_sort.h) and stays as the
// record's index, cut down to the pairs kept. Entries taken over in step 2
// go to the tree beside it. The arrays of the index the record's entries
// had, taken out with them in step 1, serve again when their size suits the
// new pairs, so a stream of long texts of about the same size allocates
// nothing. Without memory for the arrays, a long text is read as a chain.
//
// So a parse leaves no more room in the record than its own pairs take,
// however parses overlap or fail; while it runs it holds besides no more
// than its own text can fill (MaxRoomOfPairs) and a copy of the text. Pairs
// that another thread stored between the two holds stay beside its own.
//
// Up to kStackItems pairs of a text that is not long are sorted as items on
// the stack, more as a chain: the items then become its first entries.

#ifndef KELOCOMMON_RECORD_PARSE_SESSION_H_
#define KELOCOMMON_RECORD_PARSE_SESSION_H_

#include <cassert>
#include <cstddef>
#include <string>

#include "record/chain_sort.h"
#include "record/entry.h"
#include "record/entry_store.h"
#include "record/record_store.h"
#include "record/text_scan.h"
#include "sync/section.h"
#include "sync/thread_annotations.h"

namespace kelocommon {

// The most room the pairs of a text of `size` bytes can take: every pair
// but the last takes three bytes of text or more ("k=;"), and an entry at
// most EntrySize(1, 0) for three bytes and less for each byte beyond.
constexpr std::size_t kRoomPerTextByte = (EntrySize(1, 0) + 2) / 3;
inline std::size_t MaxRoomOfPairs(std::size_t size) noexcept {
  const std::size_t limit = static_cast<std::size_t>(-1) / kRoomPerTextByte;
  return size < limit ? (size + 1) * kRoomPerTextByte
                      : static_cast<std::size_t>(-1);
}

// The most pairs a text of `size` bytes holds: each but the last takes
// three bytes or more.
inline std::size_t MaxPairsOf(std::size_t size) noexcept {
  return size / 3 + 1;
}
// The most bytes, for a byte of text, of the arrays of the record's index
// that a parse keeps or makes while it runs (for its most pairs): the items
// and the levels, each up to an eighth larger than that many pairs need.
constexpr std::size_t kIndexRoomPerTextByte = 8;

// The most pairs a text holds by its ";" bytes: every pair but the last
// ends at one of its own. No more than MaxPairsOf either.
inline std::size_t PairsBoundOf(const char* text, std::size_t size) noexcept {
  const std::size_t semicolons = CountSemicolons(text, size);
  const std::size_t most = MaxPairsOf(size);
  return semicolons < most ? semicolons + 1 : most;
}

// Holds a record's lock until it ends: entered here, or already held, by the
// emptying of a small record in place, and taken over.
class KELO_SCOPED_CAPABILITY SessionHold {
 public:
  SessionHold(Section& lock, bool held) noexcept KELO_ACQUIRE(lock)
      : lock_(lock) {
    if (!held) lock_.Enter();
  }
  ~SessionHold() KELO_RELEASE() { lock_.Leave(); }
  SessionHold(const SessionHold&) = delete;
  SessionHold& operator=(const SessionHold&) = delete;

 private:
  Section& lock_;
};

// Holds the record's lock from the end of its construction (step 2) to the
// end of its destruction (step 4).
class KELO_SCOPED_CAPABILITY ParseSession {
 public:
  static constexpr std::size_t kArrayFrom = EntryIndex::kFrom;

  // Steps 1 and 2, for the `size` bytes at `text`: when they lie in the
  // record's own memory they are copied into `copy` first, and `text` then
  // points there. Throws std::logic_error, the record unchanged, when the
  // calling thread is visiting the record; std::bad_alloc when copying the
  // text fails (the record is then empty) or taking over entries fails (the
  // record then keeps them). The lock is released either way.
  ParseSession(LockedEntries& record, const char*& text, std::size_t size,
               std::string& copy) KELO_ACQUIRE(record.lock);
  // Step 4.
  ~ParseSession() KELO_RELEASE();
  ParseSession(const ParseSession&) = delete;
  ParseSession& operator=(const ParseSession&) = delete;

  // Whether the text is a long one, whose pairs go to StoreRun.
  bool long_text() const noexcept { return long_text_; }

  // Step 3 for a pair of a text of at most 2^31 - 1 bytes that is not long.
  // Throws std::bad_alloc; the pairs stored before stay. Runs once a pair,
  // inside the parse loop: a call would cost a fifth of a short pair's time.
  // kJoined: the value lies one byte after the key, as Entry::MakeJoined
  // takes them.
  template <bool kJoined = false>
  KELOCOMMON_FORCE_INLINE void StoreChained(const char* key,
                                            std::size_t key_size,
                                            const char* value,
                                            std::size_t value_size) {
    assert(!kJoined || value == key + key_size + 1);
    void* room = arena().Allocate(EntrySize(key_size, value_size));
    Entry* entry =
        kJoined
            ? Entry::MakeJoined<Entry::Shape::kLinked>(
                  room, Entry::Home::kArena, key, key_size, value_size)
            : Entry::Make<Entry::Shape::kLinked>(room, Entry::Home::kArena, key,
                                                 key_size, value, value_size);
    counts_.Add(key, key_size, value_size);
    if (stacked_ != kStackItems) {
      items_[stacked_++] = MakeSortItem(entry);
    } else {
      chain_.Append(entry);
    }
  }
  // The same for a pair of a long text.
  // kJoined as for StoreChained.
  template <bool kJoined = false>
  void StoreRun(const char* key, std::size_t key_size, const char* value,
                std::size_t value_size);

 private:
  // The record's entries as they were: emptied out of it under one hold,
  // freed outside it, their arena's blocks kept for recycling.
  struct Taken {
    Taken(LockedEntries& record, const char*& text, std::size_t size,
          std::string& copy);
    EntryStore store;
    // The arrays of the index the entries had, for this parse's sort and
    // index to reuse; what is left of them goes with the session.
    IndexRoom index_room;
    // The record was emptied in place, its lock held since: `store` is
    // unused, the pairs go straight into the record's arena.
    bool in_place = false;
  };

  // Parses of up to this many pairs sort them as items on the stack.
  static constexpr std::size_t kStackItems = 256;

  void GrowRunItems();
  // For a long text: the arrays for its items, reusing the index's when
  // they suit; false, without them, when memory runs out.
  bool PrepareRun(const char* text, std::size_t size) noexcept;
  // Step 4 for a long text.
  void LinkRun() noexcept;

  // Where the pairs go until they are linked.
  EntryStore& session_store() noexcept {
    return taken_.in_place ? entries_ : taken_.store;
  }
  EntryArena& arena() noexcept { return arena_; }
  // Takes over a chain of entries of their own, in no order, as if they
  // were the first pairs read.
  void AdoptTaken(Entry* chain) noexcept;
  // Takes an entry out of the session, freeing it (or its room), its text
  // no longer counted: the one of two equal keys that came first.
  void Drop(Entry* dropped) noexcept;
  // Hands the session's arena, holding the new entries, to the record.
  void MoveArena() noexcept;
  // Step 4 for a few pairs, over the items on the stack: no index.
  void LinkOnStack() noexcept;
  // Step 4 for more pairs, as a chain.
  void LinkChain() noexcept;

  EntryStore& entries_;
  Taken taken_;
  // session_store()'s, looked up once rather than at every pair.
  EntryArena& arena_;
  SessionHold hold_;
  // The first kStackItems pairs' items, in the order they came, and the
  // pairs after them; the counts of all of their texts, and how many of
  // them have an allocation of their own (those taken over).
  SortItem items_[kStackItems];
  std::size_t stacked_ = 0;
  ChainBuilder chain_;
  TextCounts counts_;
  std::size_t own_ = 0;
  // A long text's pairs go to taken_.index_room's items: how many there
  // are, and their counts.
  bool long_text_ = false;
  std::size_t run_count_ = 0;
  TextCounts run_counts_;
  // Entries taken over in step 2 while reading a long text, chained.
  Entry* run_taken_ = nullptr;
};

}  // namespace kelocommon

#endif  // KELOCOMMON_RECORD_PARSE_SESSION_H_
