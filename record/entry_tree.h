// Internal: the entry map of a Record, a red-black tree of variable-size
// entries.
//
// Each entry is one piece of memory holding its tree links, its sizes and
// its bytes: the key, a NUL, the value and a NUL. So a lookup compares key
// bytes that sit beside the links, get and visit can hand out the texts in
// place, and str can copy a pair with one append and one "=" written over
// the NUL.
//
// An entry has an allocation of its own (set, copies), or lies in one of the
// tree's blocks (parse): many entries to one allocation, all freed together
// when the tree is cleared. A block entry that is replaced keeps its room
// until then, so the blocks are the only slack a tree holds.
//
// Keys are ordered by their bytes taken as unsigned values, a key that begins
// another coming first. Only replacement and clearing remove entries, so the
// tree needs no single-entry erase. Not thread-safe: the owning Record locks.

#ifndef KELOCOMMON_RECORD_ENTRY_TREE_H_
#define KELOCOMMON_RECORD_ENTRY_TREE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace kelocommon {

// The header of an entry. Its bytes follow it directly, at sizeof(Entry),
// so nothing of the header's own storage (padding included) holds them.
// Entries are written into raw memory by BuildEntry, never constructed.
// cppcheck-suppress noConstructor
struct Entry {
  Entry* left;
  Entry* right;
  std::size_t key_size;
  std::size_t value_size;

  Entry* parent() const {
    // The link is a pointer with two flag bits in it, by design.
    return reinterpret_cast<Entry*>(  // NOLINT(performance-no-int-to-ptr)
        links_ & ~kFlags);
  }
  bool red() const { return (links_ & kRed) != 0; }
  // In one of the tree's blocks rather than an allocation of its own.
  bool in_block() const { return (links_ & kInBlock) != 0; }

  void set_parent(Entry* parent) {
    links_ = reinterpret_cast<std::uintptr_t>(parent) | (links_ & kFlags);
  }
  void set_red(bool red) { links_ = (links_ & ~kRed) | (red ? kRed : 0); }
  void set_parent_and_colour(Entry* parent, bool red) {
    links_ = reinterpret_cast<std::uintptr_t>(parent) | (links_ & kInBlock) |
             (red ? kRed : 0);
  }
  void set_in_block(bool in_block) {
    links_ = (links_ & ~kInBlock) | (in_block ? kInBlock : 0);
  }

  // The key's bytes, followed by a NUL.
  const char* key() const { return reinterpret_cast<const char*>(this + 1); }
  char* bytes() { return reinterpret_cast<char*>(this + 1); }
  // The value's bytes, followed by a NUL.
  const char* value() const { return key() + key_size + 1; }
  // The key, the NUL after it and the value: what str writes as
  // key "=" value (without the ";").
  std::size_t pair_size() const { return key_size + 1 + value_size; }

 private:
  // Entries are at least 4-byte aligned, so the parent link's two lowest
  // bits are free to hold the colour and where the entry lives.
  static constexpr std::uintptr_t kRed = 1;
  static constexpr std::uintptr_t kInBlock = 2;
  static constexpr std::uintptr_t kFlags = kRed | kInBlock;
  std::uintptr_t links_;
};

static_assert(alignof(Entry) >= 4, "the parent link needs two spare bits");

// True for the keys "CMD" in any letter case (ASCII rules only).
inline bool IsCmdKey(const char* key, std::size_t size) noexcept {
  // Setting bit 5 maps exactly the two cases of an ASCII letter together.
  return size == 3 && (key[0] | 0x20) == 'c' && (key[1] | 0x20) == 'm' &&
         (key[2] | 0x20) == 'd';
}

// The room for the entries that parse stores: blocks cut into entries from
// their start, one after the other. Entries too large to share a block well
// get an allocation of their own instead. Blocks kept from an earlier parse
// wait as spares and are used before any new block is made.
class EntryBlocks {
 public:
  EntryBlocks() = default;
  ~EntryBlocks() { clear(); }
  EntryBlocks(const EntryBlocks&) = delete;
  EntryBlocks& operator=(const EntryBlocks&) = delete;

  // Room for an entry of `size` bytes (a multiple of 8), or null
  // when it should have an allocation of its own. `text_left`, the bytes
  // still to be read, sizes a new block. Throws std::bad_alloc.
  void* Take(std::size_t size, std::size_t text_left) {
    if (size <= static_cast<std::size_t>(end_ - free_)) return Cut(size);
    return TakeFromNextBlock(size, text_left);
  }

  // Room in the unused end of the last block, or null; makes no block.
  void* TakeLeftover(std::size_t size) noexcept {
    return size <= static_cast<std::size_t>(end_ - free_) ? Cut(size) : nullptr;
  }

  // Frees every block.
  void clear() noexcept;

  // Makes the blocks spares, all their room free again: as many as suit
  // reading a text of `text_size` bytes. Frees the others. No entry may be
  // left in them.
  void KeepForReuse(std::size_t text_size) noexcept;

  // Frees the spares.
  void FreeSpares() noexcept;

  // Takes over the other's blocks, whose entries stay where they are, and
  // its spares; the other ends with none.
  void Adopt(EntryBlocks& other) noexcept;

  void swap(EntryBlocks& other) noexcept;

  // Bytes of room in all blocks, spares included, used or not.
  std::size_t capacity() const noexcept { return capacity_; }

 private:
  struct Block;
  static void FreeChain(Block* first) noexcept;
  void* TakeFromNextBlock(std::size_t size, std::size_t text_left);
  void* Cut(std::size_t size) noexcept {
    void* room = free_;
    free_ += size;
    return room;
  }

  Block* first_ = nullptr;  // blocks in use, the last one being cut
  Block* last_ = nullptr;
  Block* spare_ = nullptr;
  char* free_ = nullptr;  // the unused room of `last_`
  char* end_ = nullptr;
  std::size_t capacity_ = 0;
};

class EntryTree {
 public:
  EntryTree() = default;
  ~EntryTree() { clear(); }
  EntryTree(const EntryTree&) = delete;
  EntryTree& operator=(const EntryTree&) = delete;

  // A new entry of its own, not yet in any tree. Throws std::bad_alloc,
  // also when its size does not fit in a size_t.
  static Entry* MakeEntry(const char* key, std::size_t key_size,
                          const char* value, std::size_t value_size);
  // Frees an entry of its own; an entry in a block is left for its block.
  static void FreeEntry(Entry* entry) noexcept {
    if (entry != nullptr && !entry->in_block()) ::operator delete(entry);
  }

  // A new entry for this tree, not yet in it: in the unused end of its last
  // block when it fits there, so that it costs no allocation, and otherwise
  // of its own. Throws std::bad_alloc.
  Entry* MakeEntryNearBlocks(const char* key, std::size_t key_size,
                             const char* value, std::size_t value_size);

  // A new entry in this tree's blocks (or of its own when large), not yet in
  // the tree, for a pair of a parsed text: the two sizes together are below
  // 2^31. `text_left` sizes a new block. Throws std::bad_alloc.
  Entry* MakeBlockEntry(const char* key, std::size_t key_size,
                        const char* value, std::size_t value_size,
                        std::size_t text_left);

  // Puts `entry` in the tree, which takes ownership. An entry with an equal
  // key is replaced in its place and returned for the caller to free;
  // otherwise returns null. Cannot fail. Cheap for a key above all others.
  Entry* InsertOrReplace(Entry* entry) noexcept;

  // Puts new entries in the tree, which takes ownership: a chain of them,
  // each linked to the next by its left link, in the order they came. Of
  // entries with equal keys the one that came last stays (a chain's entry
  // replaces the tree's) and the others are freed. Into an empty tree, the
  // sorted chain is linked as a balanced tree at once. Cannot fail.
  void InsertChain(Entry* first) noexcept;

  const Entry* Find(const char* key, std::size_t size) const noexcept;

  // Frees every entry and every block.
  void clear() noexcept;

  // Frees every entry of its own and empties the tree, keeping its blocks.
  void ClearKeepingBlocks() noexcept;

  EntryBlocks& blocks() noexcept { return blocks_; }

  // Makes this tree, which must be empty, a copy of `source`. On failure it
  // stays empty and std::bad_alloc propagates.
  void CopyFrom(const EntryTree& source);

  void swap(EntryTree& other) noexcept;

  // In key order.
  const Entry* first() const noexcept {
    const Entry* e = root_;
    if (e == nullptr) return nullptr;
    while (e->left != nullptr) e = e->left;
    return e;
  }
  static const Entry* next(const Entry* e) noexcept {
    if (e->right != nullptr) {
      e = e->right;
      while (e->left != nullptr) e = e->left;
      return e;
    }
    const Entry* p = e->parent();
    while (p != nullptr && e == p->right) {
      e = p;
      p = p->parent();
    }
    return p;
  }

  std::size_t size() const noexcept { return size_; }
  // Bytes that str writes for all entries.
  std::size_t text_size() const noexcept { return text_size_; }
  // Number of entries whose key is a form of "CMD".
  std::size_t cmd_count() const noexcept { return cmd_count_; }

 private:
  void Link(Entry* entry, Entry* parent, bool as_left) noexcept;
  Entry* Replace(Entry* old_entry, Entry* entry) noexcept;
  void RotateLeft(Entry* x) noexcept;
  void RotateRight(Entry* x) noexcept;
  void Rebalance(Entry* z) noexcept;
  void ResetCounts() noexcept;
  // Adds a new entry to the counts.
  void Count(const Entry* entry) noexcept;

  Entry* root_ = nullptr;
  Entry* rightmost_ = nullptr;
  std::size_t size_ = 0;
  std::size_t text_size_ = 0;
  std::size_t cmd_count_ = 0;
  std::size_t own_entries_ = 0;  // entries with an allocation of their own
  bool in_order_ = true;         // the last new key went to the right end
  EntryBlocks blocks_;
};

// --- Inline definitions ------------------------------------------------------

namespace entry_tree_internal {

inline std::uint64_t Load64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline std::uint32_t Load32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline std::uint16_t Load16(const char* p) {
  std::uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

#if defined(__GNUC__) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline std::uint64_t BigEndian(std::uint64_t v) { return __builtin_bswap64(v); }
inline std::uint32_t BigEndian(std::uint32_t v) { return __builtin_bswap32(v); }
inline std::uint16_t BigEndian(std::uint16_t v) { return __builtin_bswap16(v); }
#else
// Big-endian, or a compiler without the builtins: bytes in order.
template <typename Word>
Word BigEndian(Word v) {
  unsigned char b[sizeof v];
  std::memcpy(b, &v, sizeof v);
  Word out = 0;
  for (unsigned char c : b) out = static_cast<Word>((out << 8) | c);
  return out;
}
#endif

// memcpy for the short texts that records mostly hold, without a call: up
// to 32 bytes are moved as two words that may overlap, which reads and
// writes exactly the `n` bytes.
inline void CopyBytes(char* to, const char* from, std::size_t n) {
  if (n > 32) {
    std::memcpy(to, from, n);
  } else if (n >= 16) {
    char head[16];
    char tail[16];
    std::memcpy(head, from, 16);
    std::memcpy(tail, from + n - 16, 16);
    std::memcpy(to, head, 16);
    std::memcpy(to + n - 16, tail, 16);
  } else if (n >= 8) {
    const std::uint64_t head = Load64(from);
    const std::uint64_t tail = Load64(from + n - 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4) {
    const std::uint32_t head = Load32(from);
    const std::uint32_t tail = Load32(from + n - 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else if (n != 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

// -1, 0 or 1 for the first `n` bytes of a and b. Words of up to 8 bytes are
// compared whole, first as they are, and only the pair that differs is put
// in byte order. A tail shorter than a word is read as the word that ends at
// the last byte; its bytes before the tail are already known to be equal.
template <typename Word>
int CompareWords(Word x, Word y) {
  x = BigEndian(x);
  y = BigEndian(y);
  return x < y ? -1 : 1;
}

inline int CompareBytes(const char* a, const char* b, std::size_t n) {
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      const std::uint64_t x = Load64(a + i);
      const std::uint64_t y = Load64(b + i);
      if (x != y) return CompareWords(x, y);
    }
    const std::uint64_t x = Load64(a + n - 8);
    const std::uint64_t y = Load64(b + n - 8);
    return x == y ? 0 : CompareWords(x, y);
  }
  if (n >= 4) {
    std::uint32_t x = Load32(a);
    std::uint32_t y = Load32(b);
    if (x == y) {
      x = Load32(a + n - 4);
      y = Load32(b + n - 4);
      if (x == y) return 0;
    }
    return CompareWords(x, y);
  }
  if (n >= 2) {
    std::uint16_t x = Load16(a);
    std::uint16_t y = Load16(b);
    if (x == y) {
      x = Load16(a + n - 2);
      y = Load16(b + n - 2);
      if (x == y) return 0;
    }
    return CompareWords(x, y);
  }
  if (n == 1) {
    const int x = static_cast<unsigned char>(*a);
    const int y = static_cast<unsigned char>(*b);
    return x - y;
  }
  return 0;
}

// Every entry has at least this many bytes from its key on, so the first
// word of any key can be read whole; short entries are zero-padded.
constexpr std::size_t kMinBytes = 8;

// The header, the key, a NUL, the value and a NUL, at least kMinBytes after
// the header; for sizes whose sum is known to fit.
inline std::size_t UncheckedEntrySize(std::size_t key_size,
                                      std::size_t value_size) {
  const std::size_t size = sizeof(Entry) + 2 + key_size + value_size;
  return size < sizeof(Entry) + kMinBytes ? sizeof(Entry) + kMinBytes : size;
}

// The same, throwing std::bad_alloc when the sum does not fit in a size_t
// (possible with 32-bit sizes only).
inline std::size_t EntrySize(std::size_t key_size, std::size_t value_size) {
  constexpr std::size_t kLimit =
      static_cast<std::size_t>(-1) - sizeof(Entry) - 2 - 8;
  if (key_size > kLimit || value_size > kLimit - key_size) {
    throw std::bad_alloc();
  }
  return UncheckedEntrySize(key_size, value_size);
}

// Entries in a block start at multiples of 8.
constexpr std::size_t kBlockAlign = alignof(Entry) > 8 ? alignof(Entry) : 8;
inline std::size_t RoundToBlock(std::size_t size) {
  return (size + kBlockAlign - 1) & ~(kBlockAlign - 1);
}

// Writes the header and the bytes of a new, unlinked entry at `room`.
inline Entry* BuildEntry(void* room, bool in_block, const char* key,
                         std::size_t key_size, const char* value,
                         std::size_t value_size) {
  auto* e = static_cast<Entry*>(room);
  e->left = nullptr;
  e->right = nullptr;
  e->key_size = key_size;
  e->value_size = value_size;
  e->set_in_block(in_block);
  e->set_parent_and_colour(nullptr, true);
  char* bytes = e->bytes();
  if (value == key + key_size + 1) {
    // "key=value" already in one piece, as parse usually finds it.
    CopyBytes(bytes, key, key_size + 1 + value_size);
  } else {
    CopyBytes(bytes, key, key_size);
    CopyBytes(bytes + key_size + 1, value, value_size);
  }
  bytes[key_size] = '\0';
  const std::size_t used = key_size + 1 + value_size;
  bytes[used] = '\0';
  if (used + 1 < kMinBytes)
    std::memset(bytes + used + 1, 0, kMinBytes - used - 1);
  return e;
}

// The first word of a key of `size` bytes: its first 8 bytes as a big-endian
// number, with 0 for the bytes beyond a shorter key. Read without going
// beyond the key.
inline std::uint64_t FirstWord(const char* key, std::size_t size) {
  if (size >= 8) return BigEndian(Load64(key));
  if (size >= 4) {
    return (std::uint64_t{BigEndian(Load32(key))} << 32) |
           (std::uint64_t{BigEndian(Load32(key + size - 4))}
            << (64 - 8 * size));
  }
  if (size >= 2) {
    return (std::uint64_t{BigEndian(Load16(key))} << 48) |
           (std::uint64_t{BigEndian(Load16(key + size - 2))}
            << (64 - 8 * size));
  }
  return size == 1 ? std::uint64_t{static_cast<unsigned char>(*key)} << 56 : 0;
}

// The size of a block entry, rounded for the next entry.
inline std::size_t BlockEntrySize(std::size_t key_size,
                                  std::size_t value_size) {
  const std::size_t size = EntrySize(key_size, value_size);
  const std::size_t rounded = RoundToBlock(size);
  if (rounded < size) throw std::bad_alloc();
  return rounded;
}

}  // namespace entry_tree_internal

// Key order: bytes as unsigned values, a prefix first. Negative, zero or
// positive like memcmp. Inline and without a call; never reads beyond
// either key.
inline int CompareKeys(const char* a, std::size_t a_size, const char* b,
                       std::size_t b_size) noexcept {
  const std::size_t common = a_size < b_size ? a_size : b_size;
  const int c = entry_tree_internal::CompareBytes(a, b, common);
  if (c != 0) return c;
  return a_size < b_size ? -1 : (a_size > b_size ? 1 : 0);
}

// A key to look up, made ready to be compared with entries' keys a word at
// a time: its first word, and the mask that keeps as many bytes of another
// word as the key has, up to 8.
struct KeyProbe {
  KeyProbe(const char* k, std::size_t n)
      : key(k),
        size(n),
        word(entry_tree_internal::FirstWord(k, n)),
        mask(MaskFor(n)) {}
  // An entry's key, whose first word can be read whole.
  explicit KeyProbe(const Entry* e)
      : key(e->key()),
        size(e->key_size),
        word(entry_tree_internal::BigEndian(entry_tree_internal::Load64(key)) &
             MaskFor(size)),
        mask(MaskFor(size)) {}

  static std::uint64_t MaskFor(std::size_t n) {
    return n >= 8 ? ~std::uint64_t{0} : ~(~std::uint64_t{0} >> (8 * n));
  }

  const char* key;
  std::size_t size;
  std::uint64_t word;
  std::uint64_t mask;
};

// Key order of a probed key against an entry's: one comparison of words
// decides for most keys. An entry's first word is read whole (every entry
// has 8 bytes from its key on) and cut to the probe's length. No key holds a
// zero byte and every stored key is followed by one, so an entry key shorter
// than the probe differs from it within that length, at its NUL at the
// latest, and sorts first there, as a prefix must.
inline int CompareKeys(const KeyProbe& probe, const Entry* entry) noexcept {
  using entry_tree_internal::BigEndian;
  using entry_tree_internal::Load64;
  const std::uint64_t other = BigEndian(Load64(entry->key())) & probe.mask;
  if (probe.word != other) return probe.word < other ? -1 : 1;
  // The entry's key begins with the probe's first min(size, 8) bytes.
  if (probe.size <= 8) return probe.size < entry->key_size ? -1 : 0;
  if (entry->key_size == 8) return 1;  // a prefix of the probe's key
  return CompareKeys(probe.key + 8, probe.size - 8, entry->key() + 8,
                     entry->key_size - 8);
}

inline Entry* EntryTree::MakeBlockEntry(const char* key, std::size_t key_size,
                                        const char* value,
                                        std::size_t value_size,
                                        std::size_t text_left) {
  using entry_tree_internal::BuildEntry;
  // The texts come from one parsed text of at most 2^31 - 1 bytes, so the
  // sum cannot wrap even with 32-bit sizes.
  const std::size_t bytes =
      entry_tree_internal::UncheckedEntrySize(key_size, value_size);
  void* room =
      blocks_.Take(entry_tree_internal::RoundToBlock(bytes), text_left);
  if (room == nullptr) return MakeEntry(key, key_size, value, value_size);
  return BuildEntry(room, true, key, key_size, value, value_size);
}

}  // namespace kelocommon

#endif  // KELOCOMMON_RECORD_ENTRY_TREE_H_
