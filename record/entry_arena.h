// Internal: the memory of the entries that parse and copying make.
//
// An arena hands out room from blocks, one piece after the other, and frees
// all of it at once; nothing is freed piece by piece. It knows nothing of
// entries beyond their alignment: the tree and the text form live elsewhere.
//
// Blocks grow on a schedule of their own: the first has kFirstBlock bytes,
// each next one as many as all before it together, up to kLargestBlock.
// Room above kLargestShared gets a block of its own, so no more than that is
// ever left unused at the end of a shared block when the next piece does not
// fit there: at most 1/8 of any shared block.
//
// Invariants:
//   1. used_ <= capacity_, dead_ <= used_; live bytes are used_ - dead_.
//   2. Shared blocks form one list in the order they were first cut;
//      `current_` is the one being cut, the blocks before it are used up,
//      and the blocks after it were kept by Recycle and are not used yet.
//   3. free_ and end_ bound the unused room of `current_` (both null
//      without one).
//   4. Every piece handed out starts at a multiple of Entry::kAlign.
//
// So after a run of Allocate calls since the last Recycle and a call of
// ReleaseUnused, the arena's blocks (headers included) come to at most 7/6
// of the bytes handed out (kBoundShare below), plus kSpareRoom;
// AllocateIfRoom never adds a block. What Release reports dead stays until
// the next Recycle or clear, unless everything is dead: then the arena lets
// go of all its blocks.
//
// Under AddressSanitizer the room that holds nothing live is poisoned: the
// unused end of every block, and each piece from its Release until the
// room is handed out again. A read through a pointer into a replaced entry
// is then reported where it happens.
//
// Not thread-safe: the owner locks, or owns the arena alone.

#ifndef KELOCOMMON_RECORD_ENTRY_ARENA_H_
#define KELOCOMMON_RECORD_ENTRY_ARENA_H_

#include <cstddef>

#include "record/entry.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELOCOMMON_POISON_DEAD_ROOM 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(KELOCOMMON_POISON_DEAD_ROOM)
#define KELOCOMMON_POISON_DEAD_ROOM 1
#endif
#ifdef KELOCOMMON_POISON_DEAD_ROOM
#include <sanitizer/asan_interface.h>
#endif

namespace kelocommon {

// Room that holds nothing live, made unreadable under AddressSanitizer and
// readable again before it is handed out; nothing in other builds.
inline void PoisonRoom(const void* room, std::size_t bytes) noexcept {
#ifdef KELOCOMMON_POISON_DEAD_ROOM
  ASAN_POISON_MEMORY_REGION(room, bytes);
#else
  (void)room;
  (void)bytes;
#endif
}
inline void UnpoisonRoom(const void* room, std::size_t bytes) noexcept {
#ifdef KELOCOMMON_POISON_DEAD_ROOM
  ASAN_UNPOISON_MEMORY_REGION(room, bytes);
#else
  (void)room;
  (void)bytes;
#endif
}

class EntryArena {
 public:
  static constexpr std::size_t kFirstBlock = std::size_t{4} << 10;
  static constexpr std::size_t kLargestBlock = std::size_t{64} << 10;
  static constexpr std::size_t kLargestShared = kFirstBlock / 8;
  // What each block spends on its header before its room.
  static constexpr std::size_t kBlockHeader =
      (2 * sizeof(void*) + Entry::kAlign - 1) & ~(Entry::kAlign - 1);
  // ReleaseUnused keeps one block beyond the current one when less than this
  // is left in the current one, so that a run a little longer next time
  // finds its room (a stream of texts of about the same size whose end falls
  // near the end of a block).
  static constexpr std::size_t kKeepNextBelow = kLargestBlock / 8;
  // The unused room ReleaseUnused leaves at most: a current block with
  // nothing cut from it, or less than kKeepNextBelow and the block after it.
  static constexpr std::size_t kSpareRoom = kLargestBlock + kKeepNextBelow;
  // The blocks holding what was handed out come to at most 1 + 1/kBoundShare
  // of it, headers included: a shared block is cut until less than
  // kLargestShared is left in it, larger pieces get a block of their own.
  static constexpr std::size_t kBoundShare = 6;
  static_assert((kFirstBlock + kBlockHeader) * kBoundShare <=
                    (kFirstBlock - kLargestShared) * (kBoundShare + 1),
                "a used-up shared block, its header and its unused end");
  static_assert((kLargestShared + kBlockHeader) * kBoundShare <=
                    kLargestShared * (kBoundShare + 1),
                "a block of its own and its header");

  EntryArena() = default;
  ~EntryArena() { clear(); }
  EntryArena(const EntryArena&) = delete;
  EntryArena& operator=(const EntryArena&) = delete;

  // Room for `bytes`. REQUIRES: bytes > 0 and a multiple of Entry::kAlign.
  // From the current block when it fits; otherwise from the next kept
  // block, or a new one. Throws std::bad_alloc, the arena unchanged.
  void* Allocate(std::size_t bytes) {
    CheckRequest(bytes);
    if (bytes <= static_cast<std::size_t>(end_ - free_)) return Cut(bytes);
    return AllocateFromNextBlock(bytes);
  }

  // Room in the current block's unused end, or in a kept block after it,
  // or null: makes no block.
  void* AllocateIfRoom(std::size_t bytes) noexcept {
    CheckRequest(bytes);
    if (bytes <= static_cast<std::size_t>(end_ - free_)) return Cut(bytes);
    return AllocateFromKeptBlock(bytes);
  }

  // Makes a block for `bytes` in all, to be cut by the Allocate calls that
  // follow (a copy whose size is known). REQUIRES: an arena without blocks.
  // Throws std::bad_alloc, the arena unchanged.
  void Reserve(std::size_t bytes);

  // The piece of `bytes` at `piece`, handed out, is no longer used. When
  // nothing is left in use, every block is freed.
  void Release(void* piece, std::size_t bytes) noexcept;

  // All room free again for a new run of Allocate: the shared blocks are
  // kept, in order, and blocks of their own are freed. REQUIRES: nothing
  // handed out is used any more.
  void Recycle() noexcept;

  // Frees the blocks that Recycle kept and Allocate has not reached, but
  // one when the current block has less than kKeepNextBelow left, so that a
  // few pieces more (set's entries, or the next run's) still find room.
  void ReleaseUnused() noexcept;

  // Frees the blocks that Recycle kept beyond the first ones whose room
  // comes to `room`. REQUIRES: nothing handed out since the Recycle.
  void KeepRoomFor(std::size_t room) noexcept;

  // Whether `p` points into one of the arena's blocks.
  bool Holds(const void* p) const noexcept;

  // Frees every block.
  void clear() noexcept;

  void swap(EntryArena& other) noexcept;

  // Bytes of all blocks, headers included.
  std::size_t memory_usage() const noexcept { return capacity_; }
  // Bytes handed out since the last Recycle, and those of them released.
  std::size_t used_bytes() const noexcept { return used_; }
  std::size_t dead_bytes() const noexcept { return dead_; }

  // Asserts the invariants (debug builds).
  void Check() const noexcept;

 private:
  struct Block;

  static void CheckRequest(std::size_t bytes) noexcept {
    assert(bytes > 0 && bytes % Entry::kAlign == 0);
    (void)bytes;
  }
  void* Cut(std::size_t bytes) noexcept {
    void* room = free_;
    UnpoisonRoom(room, bytes);
    free_ += bytes;
    used_ += bytes;
    return room;
  }
  void* AllocateFromNextBlock(std::size_t bytes);
  void* AllocateFromKeptBlock(std::size_t bytes) noexcept;
  Block* NewBlock(std::size_t room);
  void MakeCurrent(Block* block) noexcept;
  void FreeBlock(Block* block) noexcept;
  // Frees the shared blocks from *link on; *link becomes null.
  void FreeSharedFrom(Block** link) noexcept;

  Block* first_ = nullptr;    // shared blocks, in the order they are cut
  Block* current_ = nullptr;  // the one being cut; null before the first
  Block* own_ = nullptr;      // blocks of their own, for large pieces
  char* free_ = nullptr;      // the unused room of current_
  char* end_ = nullptr;
  std::size_t shared_room_ = 0;  // room of the shared blocks
  std::size_t capacity_ = 0;     // bytes of all blocks, headers included
  std::size_t used_ = 0;
  std::size_t dead_ = 0;
};

// The bound kelocommon.h states for a record, from the constants above.
// Beside its live entries, a record holds the room of the pairs its last
// parse read (or of the entries it last copied), counting each pair as its
// key's and value's bytes plus kPairRoom, plus 1/kBoundShare of that, plus
// kRecordSlack: the arena's spare room with the headers of the two blocks it
// lies in, and the two buffers parse keeps for texts it had to copy.
constexpr std::size_t kPairRoom = sizeof(void*) == 8 ? 56 : 32;
static_assert(EntrySize(0, 0) <= kPairRoom &&
                  sizeof(EntryLinks) + sizeof(Entry) + 2 + Entry::kAlign - 1 <=
                      kPairRoom,
              "an entry takes at most its texts and kPairRoom");
constexpr std::size_t kKeptTextRoom = std::size_t{2} << 10;
constexpr std::size_t kRecordSlack = std::size_t{80} << 10;
static_assert(EntryArena::kSpareRoom + 2 * EntryArena::kBlockHeader +
                      2 * (kKeptTextRoom + 1) <=
                  kRecordSlack,
              "the slack of a record's bound");

}  // namespace kelocommon

#endif  // KELOCOMMON_RECORD_ENTRY_ARENA_H_
