// Internal: the entry map of a Record, a red-black tree of variable-size
// entries.
//
// Each entry is one allocation holding its tree links, its sizes and its
// bytes: the key, a NUL, the value and a NUL. So a lookup compares key bytes
// that sit beside the links, get and visit can hand out the texts in place,
// and str can copy a pair with one append and one "=" written over the NUL.
//
// Keys are ordered by their bytes taken as unsigned values, a key that begins
// another coming first. Only replacement and clearing remove entries, so the
// tree needs no single-entry erase. Not thread-safe: the owning Record locks.

#ifndef KELOCOMMON_RECORD_ENTRY_TREE_H_
#define KELOCOMMON_RECORD_ENTRY_TREE_H_

#include <cstddef>

namespace kelocommon {

struct Entry {
  Entry* left;
  Entry* right;
  Entry* parent;
  std::size_t key_size;
  std::size_t value_size;
  bool red;

  // The key's bytes, followed by a NUL.
  const char* key() const;
  // The value's bytes, followed by a NUL.
  const char* value() const { return key() + key_size + 1; }
  // The key, the NUL after it and the value: what str writes as
  // key "=" value (without the ";").
  std::size_t pair_size() const { return key_size + 1 + value_size; }
};

// Bytes follow the header directly, with no padding to the struct's size.
constexpr std::size_t kEntryBytesOffset = offsetof(Entry, red) + sizeof(bool);

inline const char* Entry::key() const {
  return reinterpret_cast<const char*>(this) + kEntryBytesOffset;
}

// True for the keys "CMD" in any letter case (ASCII rules only).
bool IsCmdKey(const char* key, std::size_t size) noexcept;

class EntryTree {
 public:
  EntryTree() = default;
  ~EntryTree() { clear(); }
  EntryTree(const EntryTree&) = delete;
  EntryTree& operator=(const EntryTree&) = delete;

  // A new entry, not yet in any tree. Throws std::bad_alloc.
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
