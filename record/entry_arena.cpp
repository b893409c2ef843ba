/*
 * Serves the requests that the current block's unused end cannot, by stepping to the next shared
 * block or adding one, and puts large pieces on a list of their own. Releasing a piece only counts
 * its bytes as dead. Blocks go back when everything handed out is dead, or through the calls that
 * recycle, trim or clear. The byte counters mirror the two lists, so whatever links or frees a
 * block has to keep them in step.
 */
#include "record/entry_arena.h"

#include <cassert>
#include <cstddef>
#include <functional>
#include <new>
#include <utility>

namespace kelocommon {

struct EntryArena::Block {
  Block* next;
  std::size_t room;  // bytes after the header
  char* start() { return reinterpret_cast<char*>(this) + kHeader; }
  const char* start() const {
    return reinterpret_cast<const char*>(this) + kHeader;
  }
  static constexpr std::size_t kHeader = kBlockHeader;
};
static_assert(sizeof(void*) + sizeof(std::size_t) <= EntryArena::kBlockHeader,
              "a block's header holds its link and its room");

EntryArena::Block* EntryArena::NewBlock(std::size_t room) {
  // Header plus room would wrap around here and yield a block far too small.
  if (room > static_cast<std::size_t>(-1) - Block::kHeader) {
    throw std::bad_alloc();
  }
  void* memory = ::operator new(Block::kHeader + room);
  static_assert(alignof(std::max_align_t) % Entry::kAlign == 0,
                "operator new aligns pieces for entries");
  // Counted only once operator new has succeeded, so a throw leaves the arena as it was. Linking
  // the block and adding to shared_room_ are left to the caller.
  capacity_ += Block::kHeader + room;
  PoisonRoom(static_cast<char*>(memory) + Block::kHeader, room);
  return new (memory) Block{nullptr, room};
}

void EntryArena::FreeBlock(Block* block) noexcept {
  // Made readable again first, since the allocator may hand this memory to code that knows nothing
  // of the poisoning.
  UnpoisonRoom(block->start(), block->room);
  capacity_ -= Block::kHeader + block->room;
  block->~Block();
  ::operator delete(block);
}

void EntryArena::MakeCurrent(Block* block) noexcept {
  current_ = block;
  free_ = block->start();
  end_ = free_ + block->room;
}

void* EntryArena::AllocateFromNextBlock(std::size_t bytes) {
  if (bytes > kLargestShared) {
    // A block of its own; the shared block being cut stays current.
    Block* block = NewBlock(bytes);
    block->next = own_;
    own_ = block;
    used_ += bytes;
    UnpoisonRoom(block->start(), bytes);
    return block->start();
  }
  // After a Recycle current_ is null while first_ is not, so cutting starts over at the front of
  // the list.
  Block* next = current_ != nullptr ? current_->next : first_;
  if (next == nullptr) {
    // shared_room_ is the sum so far, so from empty the blocks get 4096, 4096, 8192, 16384, 32768
    // and then 65536 bytes each. A small reserved block, say of 100 bytes, is followed by one of
    // 4096.
    std::size_t room = shared_room_;
    if (room < kFirstBlock) room = kFirstBlock;
    if (room > kLargestBlock) room = kLargestBlock;
    next = NewBlock(room);
    shared_room_ += room;
    if (current_ != nullptr) {
      current_->next = next;
    } else {
      first_ = next;
    }
  }
  // Every kept block holds at least kFirstBlock, so the piece fits.
  MakeCurrent(next);
  return Cut(bytes);
}

void* EntryArena::AllocateFromKeptBlock(std::size_t bytes) noexcept {
  Block* next = current_ != nullptr ? current_->next : first_;
  // A piece above kLargestShared is refused even if the next block could hold it; current_ has not
  // moved then, so its unused end stays usable.
  if (next == nullptr || bytes > kLargestShared) return nullptr;
  MakeCurrent(next);
  return Cut(bytes);
}

void EntryArena::Reserve(std::size_t bytes) {
  assert(first_ == nullptr && own_ == nullptr);
  if (bytes == 0) return;
  // Listed as a shared block whatever its size, so even large pieces are cut from it while they
  // fit.
  Block* block = NewBlock(bytes);
  first_ = block;
  shared_room_ = bytes;
  MakeCurrent(block);
}

void EntryArena::Release(void* piece, std::size_t bytes) noexcept {
  PoisonRoom(piece, bytes);
  dead_ += bytes;
  assert(dead_ <= used_);
  // With pieces of 48 and 96 bytes handed out, releasing the first only makes dead_ 48; releasing
  // the second makes it 144, equal to used_, and all blocks go.
  if (dead_ == used_) clear();
}

void EntryArena::Recycle() noexcept {
  while (own_ != nullptr) {
    Block* next = own_->next;
    FreeBlock(own_);
    own_ = next;
  }
  // Only blocks of the schedule's sizes are kept: a block that Reserve made
  // for a copy may be of any size.
  Block** link = &first_;
  // Summed anew from the blocks that stay, so the growth schedule goes on from what is really
  // kept.
  shared_room_ = 0;
  while (*link != nullptr) {
    Block* block = *link;
    if (block->room < kFirstBlock || block->room > kLargestBlock) {
      *link = block->next;
      FreeBlock(block);
      // link stays where it is: it already names the block after the freed one, which needs the
      // same test.
      continue;
    }
    shared_room_ += block->room;
    PoisonRoom(block->start(), block->room);
    link = &block->next;
  }
  // With both bounds null the unused room is 0, so the next request takes the slow path and finds
  // first_.
  current_ = nullptr;
  free_ = end_ = nullptr;
  used_ = dead_ = 0;
}

void EntryArena::FreeSharedFrom(Block** link) noexcept {
  Block* block = *link;
  *link = nullptr;
  while (block != nullptr) {
    Block* next = block->next;
    // Taken off the sum too, so blocks made later are sized by what is left.
    shared_room_ -= block->room;
    FreeBlock(block);
    block = next;
  }
}

void EntryArena::ReleaseUnused() noexcept {
  Block** link = current_ != nullptr ? &current_->next : &first_;
  if (current_ != nullptr && *link != nullptr &&
      static_cast<std::size_t>(end_ - free_) < kKeepNextBelow) {
    // With 8191 bytes left in the current block the next one is spared; with 8192 it is freed.
    link = &(*link)->next;
  }
  FreeSharedFrom(link);
}

void EntryArena::KeepRoomFor(std::size_t room) noexcept {
  assert(current_ == nullptr && used_ == 0);
  Block** link = &first_;
  std::size_t kept = 0;
  while (*link != nullptr && kept < room) {
    // Whole blocks are kept until the sum reaches the request: of 4096, 4096 and 8192, a room of
    // 5000 keeps the first two, and 0 keeps none.
    kept += (*link)->room;
    link = &(*link)->next;
  }
  FreeSharedFrom(link);
}

bool EntryArena::Holds(const void* p) const noexcept {
  // std::less orders pointers into unrelated blocks, which the built-in < does not promise.
  const std::less<const void*> before;
  for (const Block* list : {first_, own_}) {
    for (const Block* b = list; b != nullptr; b = b->next) {
      if (!before(p, b->start()) && before(p, b->start() + b->room)) {
        return true;
      }
    }
  }
  return false;
}

void EntryArena::clear() noexcept {
  for (Block* list : {first_, own_}) {
    while (list != nullptr) {
      Block* next = list->next;
      FreeBlock(list);
      list = next;
    }
  }
  first_ = current_ = own_ = nullptr;
  free_ = end_ = nullptr;
  shared_room_ = 0;
  used_ = dead_ = 0;
  // capacity_ is not reset but counted down by FreeBlock, so this catches a block lost from both
  // lists.
  assert(capacity_ == 0);
}

void EntryArena::swap(EntryArena& other) noexcept {
  std::swap(first_, other.first_);
  std::swap(current_, other.current_);
  std::swap(own_, other.own_);
  std::swap(free_, other.free_);
  std::swap(end_, other.end_);
  std::swap(shared_room_, other.shared_room_);
  std::swap(capacity_, other.capacity_);
  std::swap(used_, other.used_);
  std::swap(dead_, other.dead_);
}

void EntryArena::Check() const noexcept {
#ifndef NDEBUG
  assert(dead_ <= used_);
  std::size_t capacity = 0;
  std::size_t shared = 0;
  bool seen_current = current_ == nullptr;
  for (Block* b = first_; b != nullptr; b = b->next) {
    capacity += Block::kHeader + b->room;
    shared += b->room;
    if (b == current_) seen_current = true;
  }
  for (Block* b = own_; b != nullptr; b = b->next) {
    capacity += Block::kHeader + b->room;
  }
  assert(seen_current);
  assert(capacity == capacity_);
  assert(shared == shared_room_);
  assert(used_ <= capacity_);
  assert((current_ == nullptr) == (free_ == nullptr));
  assert(free_ <= end_);
  assert(reinterpret_cast<std::uintptr_t>(free_) % Entry::kAlign == 0);
#endif
}

}  // namespace kelocommon
