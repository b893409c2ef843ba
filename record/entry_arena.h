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
// ReleaseUnused, the arena's blocks (headers included) come to at most 8/7
// of the bytes handed out, plus kLargestBlock and kLargestShared, plus a
// header for each block; AllocateIfRoom never adds a block. What Release
// reports dead stays until the next Recycle or clear, unless everything is
// dead: then the arena lets go of all its blocks.
//
// Not thread-safe: the owner locks, or owns the arena alone.

#ifndef KELOCOMMON_RECORD_ENTRY_ARENA_H_
#define KELOCOMMON_RECORD_ENTRY_ARENA_H_

#include <cstddef>

#include "record/entry.h"

namespace kelocommon {

class EntryArena {
 public:
  static constexpr std::size_t kFirstBlock = std::size_t{4} << 10;
  static constexpr std::size_t kLargestBlock = std::size_t{64} << 10;
  static constexpr std::size_t kLargestShared = kFirstBlock / 8;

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

  // A piece of `bytes` handed out is no longer used. When nothing is left
  // in use, every block is freed.
  void Release(std::size_t bytes) noexcept;

  // All room free again for a new run of Allocate: the shared blocks are
  // kept, in order, and blocks of their own are freed. REQUIRES: nothing
  // handed out is used any more.
  void Recycle() noexcept;

  // Frees the blocks that Recycle kept and Allocate has not reached, but
  // one when the current block has less than kLargestShared left, so that a
  // few pieces more (set's entries) still find room.
  void ReleaseUnused() noexcept;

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
    free_ += bytes;
    used_ += bytes;
    return room;
  }
  void* AllocateFromNextBlock(std::size_t bytes);
  void* AllocateFromKeptBlock(std::size_t bytes) noexcept;
  Block* NewBlock(std::size_t room);
  void MakeCurrent(Block* block) noexcept;
  void FreeBlock(Block* block) noexcept;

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

}  // namespace kelocommon

#endif  // KELOCOMMON_RECORD_ENTRY_ARENA_H_
