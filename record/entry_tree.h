// Internal: the entry map of a Record, a red-black tree of variable-size
// entries.
//
// Each entry is one allocation holding its tree links, its sizes and its
// bytes: the key, "=", the value and a NUL. So a lookup compares key bytes
// that sit beside the links, get can hand out the value in place, and str can
// copy "key=value" with one append.
//
// Keys are ordered by their bytes taken as unsigned values, a key that begins
// another coming first. Only replacement and clearing remove entries, so the
// tree needs no single-entry erase. Not thread-safe: the owning Record locks.

#ifndef KELOCOMMON_RECORD_ENTRY_TREE_H_
#define KELOCOMMON_RECORD_ENTRY_TREE_H_

#include <cstddef>
#include <cstdint>

namespace kelocommon {

// The header of an entry. Its bytes follow it directly, at sizeof(Entry),
// so nothing of the header's own storage (padding included) holds them.
struct Entry {
  Entry* left;
  Entry* right;
  std::size_t key_size;
  std::size_t value_size;

  Entry* parent() const {
    return reinterpret_cast<Entry*>(parent_and_colour_ & ~kRed);
  }
  bool red() const { return (parent_and_colour_ & kRed) != 0; }
  void set_parent(Entry* parent) {
    parent_and_colour_ =
        reinterpret_cast<std::uintptr_t>(parent) | (parent_and_colour_ & kRed);
  }
  void set_red(bool red) {
    parent_and_colour_ = (parent_and_colour_ & ~kRed) | (red ? kRed : 0);
  }
  void set_parent_and_colour(Entry* parent, bool red) {
    parent_and_colour_ =
        reinterpret_cast<std::uintptr_t>(parent) | (red ? kRed : 0);
  }

  const char* key() const { return reinterpret_cast<const char*>(this + 1); }
  char* bytes() { return reinterpret_cast<char*>(this + 1); }
  // The value's bytes, followed by a NUL.
  const char* value() const { return key() + key_size + 1; }
  // The key, "=" and the value, as str writes them (without the ";").
  std::size_t pair_size() const { return key_size + 1 + value_size; }

 private:
  // Entries are allocated at least pointer-aligned, so the parent's lowest
  // bit is free to hold the colour.
  static constexpr std::uintptr_t kRed = 1;
  std::uintptr_t parent_and_colour_;
};

// True for the keys "CMD" in any letter case (ASCII rules only).
bool IsCmdKey(const char* key, std::size_t size) noexcept;

class EntryTree {
 public:
  EntryTree() = default;
  ~EntryTree() { clear(); }
  EntryTree(const EntryTree&) = delete;
  EntryTree& operator=(const EntryTree&) = delete;

  // A new entry, not yet in any tree. Throws std::bad_alloc, also when its
  // size does not fit in a size_t.
  static Entry* MakeEntry(const char* key, std::size_t key_size,
                          const char* value, std::size_t value_size);
  static void FreeEntry(Entry* entry) noexcept;

  // Puts `entry` in the tree, which takes ownership. An entry with an equal
  // key is replaced in its place and returned for the caller to free;
  // otherwise returns null. Cannot fail. Cheap for a key above all others.
  Entry* InsertOrReplace(Entry* entry) noexcept;

  const Entry* Find(const char* key, std::size_t size) const noexcept;

  // Frees every entry.
  void clear() noexcept;

  // Makes this tree, which must be empty, a copy of `source`. On failure it
  // stays empty and std::bad_alloc propagates.
  void CopyFrom(const EntryTree& source);

  void swap(EntryTree& other) noexcept;

  // In key order.
  const Entry* first() const noexcept;
  static const Entry* next(const Entry* entry) noexcept;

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

  Entry* root_ = nullptr;
  Entry* rightmost_ = nullptr;
  std::size_t size_ = 0;
  std::size_t text_size_ = 0;
  std::size_t cmd_count_ = 0;
};

}  // namespace kelocommon

#endif  // KELOCOMMON_RECORD_ENTRY_TREE_H_
