// Internal: the layout of one record entry.
//
// An entry is one piece of memory: a header (the two sizes) followed
// directly by its bytes, the key, a NUL, the value and a NUL. So a lookup
// compares key bytes that sit beside the sizes, get and visit hand out the
// texts in place, and the text form copies "key=value" with one copy and one
// "=" written over the key's NUL.
//
// Two shapes share that layout, so that whatever reads an entry reads both
// alike:
//   - a linked entry (Shape::kLinked), in the tree or on a chain, has its
//     tree links just before the header: the children and the parent link,
//     whose two lowest bits hold the colour and whether the entry lies in an
//     arena;
//   - a run entry (Shape::kRun), one of a long parse's or copy's, has none:
//     only the index (record/entry_index.h) orders those, and they always lie
//     in an arena. Which shape an entry has, its owner knows.
//
// Invariants, for every entry made by Entry::Make:
//   1. The key and the value hold no zero byte (texts come in
//      NUL-terminated); a NUL follows each.
//   2. At least kMinBytes bytes can be read from the key on (short entries
//      are zero-padded), so a key's first word is always read whole.
//   3. Its memory starts at a multiple of kAlign, so the entries a parent
//      link names leave its two lowest bits free.
//   4. Its memory, from start(), is exactly EntrySize(key_size, value_size,
//      shape) bytes.
// CheckEntry asserts them in debug builds.

#ifndef KELOCOMMON_RECORD_ENTRY_H_
#define KELOCOMMON_RECORD_ENTRY_H_

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "record/bytes.h"

// For the few functions that run once a pair inside parse's loop, where the
// compiler's own choice to call them costs a good part of a short pair's
// time.
#if defined(__GNUC__)
#define KELOCOMMON_FORCE_INLINE inline __attribute__((always_inline))
#define KELOCOMMON_LAMBDA_INLINE __attribute__((always_inline))
#elif defined(_MSC_VER)
#define KELOCOMMON_FORCE_INLINE __forceinline
#define KELOCOMMON_LAMBDA_INLINE
#else
#define KELOCOMMON_FORCE_INLINE inline
#define KELOCOMMON_LAMBDA_INLINE
#endif

namespace kelocommon {

class Entry;

// The tree links of a linked entry, just before its header.
struct EntryLinks {
  Entry* left;
  Entry* right;
  // The parent with two flag bits in it.
  std::uintptr_t parent_and_flags;
};

class Entry {
 public:
  // Where an entry's memory comes from: a block of an arena, freed with the
  // arena, or an allocation of its own (operator new), freed alone.
  enum class Home { kOwn, kArena };
  enum class Shape { kLinked, kRun };

  // Every entry's memory begins at a multiple of this, and has a size that
  // is one.
  static constexpr std::size_t kAlign = 8;
  static constexpr std::size_t kMinBytes = 8;

  // Makes an unlinked entry in `room`, EntrySize(key_size, value_size,
  // shape) bytes aligned to kAlign, with copies of the texts, its children
  // not set and its parent null. A run entry's home is the arena. The texts
  // may lie anywhere but in `room`; "key=value" in one piece is copied at
  // once.
  template <Shape shape>
  KELOCOMMON_FORCE_INLINE static Entry* Make(void* room, Home home,
                                             const char* key,
                                             std::size_t key_size,
                                             const char* value,
                                             std::size_t value_size) noexcept {
    if (value == key + key_size + 1) {
      return MakeJoined<shape>(room, home, key, key_size, value_size);
    }
    Entry* e = Start<shape>(room, home, key_size, value_size);
    char* out = e->bytes();
    bytes::Copy(out, key, key_size);
    bytes::Copy(out + key_size + 1, value, value_size);
    Finish(out, key_size, value_size);
    return e;
  }
  // Make for a key and a value that lie as one piece, the value one byte
  // after the key (a pair read straight from a text): one copy, which the
  // caller knows it may make, so no test for it.
  template <Shape shape>
  KELOCOMMON_FORCE_INLINE static Entry* MakeJoined(
      void* room, Home home, const char* key, std::size_t key_size,
      std::size_t value_size) noexcept {
    Entry* e = Start<shape>(room, home, key_size, value_size);
    char* out = e->bytes();
    bytes::Copy(out, key, key_size + 1 + value_size);
    Finish(out, key_size, value_size);
    return e;
  }
  // A linked entry, as the tree takes them.
  static Entry* Make(void* room, Home home, const char* key,
                     std::size_t key_size, const char* value,
                     std::size_t value_size) noexcept {
    return Make<Shape::kLinked>(room, home, key, key_size, value, value_size);
  }
  // Either shape.
  static Entry* Make(void* room, Home home, Shape shape, const char* key,
                     std::size_t key_size, const char* value,
                     std::size_t value_size) noexcept {
    return shape == Shape::kLinked
               ? Make<Shape::kLinked>(room, home, key, key_size, value,
                                      value_size)
               : Make<Shape::kRun>(room, home, key, key_size, value,
                                   value_size);
  }

  const std::size_t key_size;
  const std::size_t value_size;

  // The tree links; REQUIRES: a linked entry.
  Entry*& left() noexcept { return links().left; }
  Entry*& right() noexcept { return links().right; }
  Entry* left() const noexcept { return links().left; }
  Entry* right() const noexcept { return links().right; }
  Entry* parent() const noexcept {
    // The link is a pointer with two flag bits in it, by design.
    return reinterpret_cast<Entry*>(  // NOLINT(performance-no-int-to-ptr)
        links().parent_and_flags & ~kFlags);
  }
  bool red() const noexcept { return (links().parent_and_flags & kRed) != 0; }
  bool in_arena() const noexcept {
    return (links().parent_and_flags & kInArena) != 0;
  }
  void set_parent(Entry* parent) noexcept {
    std::uintptr_t& link = links().parent_and_flags;
    link = reinterpret_cast<std::uintptr_t>(parent) | (link & kFlags);
  }
  void set_red(bool red) noexcept {
    std::uintptr_t& link = links().parent_and_flags;
    link = (link & ~kRed) | (red ? kRed : 0);
  }
  void set_parent_and_colour(Entry* parent, bool red) noexcept {
    std::uintptr_t& link = links().parent_and_flags;
    link = reinterpret_cast<std::uintptr_t>(parent) | (link & kInArena) |
           (red ? kRed : 0);
  }

  // The key's bytes, followed by a NUL.
  const char* key() const { return reinterpret_cast<const char*>(this + 1); }
  // The value's bytes, followed by a NUL.
  const char* value() const { return key() + key_size + 1; }
  // The key, the NUL after it and the value: what the text form writes as
  // key "=" value.
  std::size_t pair_size() const { return key_size + 1 + value_size; }
  // Bytes of its memory, and where that begins, for either shape.
  std::size_t size(Shape shape) const noexcept;
  void* start(Shape shape) noexcept {
    char* header = reinterpret_cast<char*>(this);
    return shape == Shape::kLinked ? header - sizeof(EntryLinks) : header;
  }
  const void* start(Shape shape) const noexcept {
    return const_cast<Entry*>(this)->start(shape);
  }

 private:
  static constexpr std::uintptr_t kRed = 1;
  static constexpr std::uintptr_t kInArena = 2;
  static constexpr std::uintptr_t kFlags = kRed | kInArena;

  Entry(std::size_t key, std::size_t value) noexcept
      : key_size(key), value_size(value) {}

  char* bytes() { return reinterpret_cast<char*>(this + 1); }

  // The links, if any, and the header of an entry of Make, in `room`.
  template <Shape shape>
  KELOCOMMON_FORCE_INLINE static Entry* Start(void* room, Home home,
                                              std::size_t key_size,
                                              std::size_t value_size) noexcept {
    assert(reinterpret_cast<std::uintptr_t>(room) % kAlign == 0);
    assert(shape == Shape::kLinked || home == Home::kArena);
    if (shape == Shape::kLinked) {
      // The children are set where the entry is linked or chained.
      auto* made = new (room) EntryLinks;
      made->parent_and_flags = home == Home::kArena ? kInArena : 0;
    }
    char* header = static_cast<char*>(room) +
                   (shape == Shape::kLinked ? sizeof(EntryLinks) : 0);
    return new (header) Entry(key_size, value_size);
  }
  // The NULs after the copied texts, and the padding up to kMinBytes.
  // The sizes are the caller's, not read back after the copies.
  KELOCOMMON_FORCE_INLINE static void Finish(char* out, std::size_t key_size,
                                             std::size_t value_size) noexcept {
    out[key_size] = '\0';
    const std::size_t used = key_size + 1 + value_size;
    out[used] = '\0';
    if (used + 1 < kMinBytes)
      std::memset(out + used + 1, 0, kMinBytes - used - 1);
  }
  EntryLinks& links() noexcept {
    // The links lie just before the header, in the same piece of memory.
    // As bytes of that memory rather than through an integer, so that the
    // compiler folds their offsets into its loads: a walk of the tree takes
    // an instruction or two fewer an entry.
    return *reinterpret_cast<EntryLinks*>(reinterpret_cast<char*>(this) -
                                          sizeof(EntryLinks));
  }
  const EntryLinks& links() const noexcept {
    return const_cast<Entry*>(this)->links();
  }
};

static_assert(alignof(Entry) >= 4, "a parent link needs two spare bits");
static_assert(Entry::kAlign % alignof(EntryLinks) == 0 &&
                  sizeof(EntryLinks) % alignof(Entry) == 0,
              "entries of either shape are aligned");

// The bytes of an entry: its links if linked, the header, the key, a NUL,
// the value and a NUL, at least kMinBytes from the key on, rounded up to
// kAlign. For sizes whose sum is known to fit (the texts of one parse, an
// existing entry's).
constexpr std::size_t EntrySize(std::size_t key_size, std::size_t value_size,
                                Entry::Shape shape = Entry::Shape::kLinked) {
  const std::size_t bytes = key_size + value_size + 2;
  const std::size_t padded =
      bytes < Entry::kMinBytes ? Entry::kMinBytes : bytes;
  const std::size_t header =
      sizeof(Entry) + (shape == Entry::Shape::kLinked ? sizeof(EntryLinks) : 0);
  return (header + padded + Entry::kAlign - 1) & ~(Entry::kAlign - 1);
}

// The same for a linked entry of any sizes; throws std::bad_alloc when they
// do not fit in a size_t (possible with 32-bit sizes only).
inline std::size_t CheckedEntrySize(std::size_t key_size,
                                    std::size_t value_size) {
  constexpr std::size_t kLimit = static_cast<std::size_t>(-1) - sizeof(Entry) -
                                 sizeof(EntryLinks) - 2 - Entry::kMinBytes -
                                 Entry::kAlign;
  if (key_size > kLimit || value_size > kLimit - key_size) {
    throw std::bad_alloc();
  }
  return EntrySize(key_size, value_size);
}

inline std::size_t Entry::size(Shape shape) const noexcept {
  return EntrySize(key_size, value_size, shape);
}

// Asserts the invariants of one entry (debug builds).
inline void CheckEntry(const Entry* e) {
  assert(e != nullptr);
  assert(reinterpret_cast<std::uintptr_t>(e) % alignof(Entry) == 0);
  assert(std::memchr(e->key(), 0, e->key_size) == nullptr);
  assert(e->key()[e->key_size] == '\0');
  assert(std::memchr(e->value(), 0, e->value_size) == nullptr);
  assert(e->value()[e->value_size] == '\0');
  (void)e;
}

}  // namespace kelocommon

#endif  // KELOCOMMON_RECORD_ENTRY_H_
