// Internal: the layout of one record entry.
//
// An entry is one piece of memory: a header (tree links and sizes) followed
// directly by its bytes, the key, a NUL, the value and a NUL. So a lookup
// compares key bytes that sit beside the links, get and visit hand out the
// texts in place, and the text form copies "key=value" with one copy and one
// "=" written over the key's NUL.
//
// Invariants, for every entry made by Entry::Make:
//   1. The key and the value hold no zero byte (texts come in
//      NUL-terminated); a NUL follows each.
//   2. At least kMinBytes bytes can be read from the key on (short entries
//      are zero-padded), so a key's first word is always read whole.
//   3. The entry starts at a multiple of kAlign, so the two lowest bits of
//      the parent link are free: they hold the colour and whether the entry
//      lies in an arena.
//   4. Its memory is exactly EntrySize(key_size, value_size) bytes.
// CheckEntry asserts them in debug builds.

#ifndef KELOCOMMON_RECORD_ENTRY_H_
#define KELOCOMMON_RECORD_ENTRY_H_

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "record/bytes.h"

namespace kelocommon {

class Entry {
 public:
  // Where an entry's memory comes from: a block of an arena, freed with the
  // arena, or an allocation of its own (operator new), freed alone.
  enum class Home { kOwn, kArena };

  // Every entry begins at a multiple of this, and has a size that is one.
  static constexpr std::size_t kAlign = 8;
  static constexpr std::size_t kMinBytes = 8;

  // Makes an unlinked entry in `room`, EntrySize(key_size, value_size)
  // bytes aligned to kAlign, with copies of the texts. The texts may lie
  // anywhere but in `room`; "key=value" in one piece is copied at once.
  static Entry* Make(void* room, Home home, const char* key,
                     std::size_t key_size, const char* value,
                     std::size_t value_size) noexcept {
    assert(reinterpret_cast<std::uintptr_t>(room) % kAlign == 0);
    Entry* e = new (room) Entry(home, key_size, value_size);
    char* out = e->bytes();
    if (value == key + key_size + 1) {
      bytes::Copy(out, key, key_size + 1 + value_size);
    } else {
      bytes::Copy(out, key, key_size);
      bytes::Copy(out + key_size + 1, value, value_size);
    }
    out[key_size] = '\0';
    const std::size_t used = key_size + 1 + value_size;
    out[used] = '\0';
    if (used + 1 < kMinBytes)
      std::memset(out + used + 1, 0, kMinBytes - used - 1);
    return e;
  }

  Entry* left = nullptr;
  Entry* right = nullptr;
  const std::size_t key_size;
  const std::size_t value_size;

  Entry* parent() const {
    // The link is a pointer with two flag bits in it, by design.
    return reinterpret_cast<Entry*>(  // NOLINT(performance-no-int-to-ptr)
        links_ & ~kFlags);
  }
  bool red() const { return (links_ & kRed) != 0; }
  bool in_arena() const { return (links_ & kInArena) != 0; }

  void set_parent(Entry* parent) {
    links_ = reinterpret_cast<std::uintptr_t>(parent) | (links_ & kFlags);
  }
  void set_red(bool red) { links_ = (links_ & ~kRed) | (red ? kRed : 0); }
  void set_parent_and_colour(Entry* parent, bool red) {
    links_ = reinterpret_cast<std::uintptr_t>(parent) | (links_ & kInArena) |
             (red ? kRed : 0);
  }

  // The key's bytes, followed by a NUL.
  const char* key() const { return reinterpret_cast<const char*>(this + 1); }
  // The value's bytes, followed by a NUL.
  const char* value() const { return key() + key_size + 1; }
  // The key, the NUL after it and the value: what the text form writes as
  // key "=" value.
  std::size_t pair_size() const { return key_size + 1 + value_size; }
  std::size_t size() const;

 private:
  static constexpr std::uintptr_t kRed = 1;
  static constexpr std::uintptr_t kInArena = 2;
  static constexpr std::uintptr_t kFlags = kRed | kInArena;

  Entry(Home home, std::size_t key, std::size_t value) noexcept
      : key_size(key),
        value_size(value),
        links_(home == Home::kArena ? kInArena : 0) {}

  char* bytes() { return reinterpret_cast<char*>(this + 1); }

  std::uintptr_t links_;
};

static_assert(alignof(Entry) >= 4, "the parent link needs two spare bits");
static_assert(Entry::kAlign % alignof(Entry) == 0, "entries are aligned");

// The bytes of an entry: the header, the key, a NUL, the value and a NUL, at
// least kMinBytes from the key on, rounded up to kAlign. For sizes whose sum
// is known to fit (the texts of one parse, an existing entry's).
constexpr std::size_t EntrySize(std::size_t key_size, std::size_t value_size) {
  const std::size_t bytes = key_size + value_size + 2;
  const std::size_t padded =
      bytes < Entry::kMinBytes ? Entry::kMinBytes : bytes;
  return (sizeof(Entry) + padded + Entry::kAlign - 1) & ~(Entry::kAlign - 1);
}

// The same for any sizes; throws std::bad_alloc when they do not fit in a
// size_t (possible with 32-bit sizes only).
inline std::size_t CheckedEntrySize(std::size_t key_size,
                                    std::size_t value_size) {
  constexpr std::size_t kLimit = static_cast<std::size_t>(-1) - sizeof(Entry) -
                                 2 - Entry::kMinBytes - Entry::kAlign;
  if (key_size > kLimit || value_size > kLimit - key_size) {
    throw std::bad_alloc();
  }
  return EntrySize(key_size, value_size);
}

inline std::size_t Entry::size() const {
  return EntrySize(key_size, value_size);
}

// Asserts the invariants of one entry (debug builds).
inline void CheckEntry(const Entry* e) {
  assert(e != nullptr);
  assert(reinterpret_cast<std::uintptr_t>(e) % Entry::kAlign == 0);
  assert(std::memchr(e->key(), 0, e->key_size) == nullptr);
  assert(e->key()[e->key_size] == '\0');
  assert(std::memchr(e->value(), 0, e->value_size) == nullptr);
  assert(e->value()[e->value_size] == '\0');
  (void)e;
}

}  // namespace kelocommon

#endif  // KELOCOMMON_RECORD_ENTRY_H_
