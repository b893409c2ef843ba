// Record's text form: parse reads pairs leniently, str writes them plainly.
//
//   pair := key "=" value ";"
//
// On reading, a double-quote byte switches quoting on and off and is
// dropped, unless the byte before it is a double-quote byte too, in which
// case it is kept. Inside quoting "=" and ";" are ordinary bytes. A ";" ends a
// pair only outside quoting; the first "=" outside quoting ends the key.

#include <cstring>
#include <new>
#include <string>

#include "kelocommon.h"
#include "record/entry_tree.h"
#include "record/record_store.h"
#include "record/text_scan.h"
#include "sync/section.h"
#include "sync/thread_text.h"

using kelocommon::Entry;
using kelocommon::EntryTree;
using kelocommon::SectionHold;

namespace {

// A pending key or text. While its bytes are one stretch of the input (no
// dropped quote inside) it is only a view of them; otherwise it is copied
// into a buffer of its own. Either way it holds exactly the bytes collected.
class Pending {
 public:
  void Append(const char* p, std::size_t n) {
    if (n == 0) return;
    if (!buffered_) {
      if (size_ == 0) {
        view_ = p;
        size_ = n;
        return;
      }
      if (view_ + size_ == p) {
        size_ += n;
        return;
      }
      buffer_.assign(view_, size_);
      buffered_ = true;
    }
    buffer_.append(p, n);
    size_ += n;
  }

  // The bytes being collected hold a zero byte, which cuts the stored text.
  void MarkZero() { has_zero_ = true; }

  void Clear() {
    size_ = 0;
    buffered_ = false;
    has_zero_ = false;
  }

  // Makes this the other's bytes and empties the other.
  void TakeFrom(Pending& other) {
    if (other.buffered_) buffer_.swap(other.buffer_);
    view_ = other.view_;
    size_ = other.size_;
    buffered_ = other.buffered_;
    has_zero_ = other.has_zero_;
    other.Clear();
  }

  bool empty() const { return size_ == 0; }
  // Nothing collected, not even a zero byte.
  bool untouched() const { return size_ == 0 && !has_zero_; }
  const char* data() const { return buffered_ ? buffer_.data() : view_; }

  // The length that set would see: up to the first zero byte.
  std::size_t StoredSize() const {
    if (!has_zero_) return size_;
    const void* zero = std::memchr(data(), 0, size_);
    return static_cast<std::size_t>(static_cast<const char*>(zero) - data());
  }

 private:
  const char* view_ = nullptr;
  std::size_t size_ = 0;
  bool buffered_ = false;
  bool has_zero_ = false;
  std::string buffer_;
};

// The pairs of one text, stored in the tree's blocks and chained in text
// order. They go into the tree together when this goes out of scope, on a
// failure too, so that the pairs read before it stay.
class ParsedPairs {
 public:
  explicit ParsedPairs(EntryTree& entries) : entries_(entries) {}
  ~ParsedPairs() { entries_.InsertChain(first_); }
  ParsedPairs(const ParsedPairs&) = delete;
  ParsedPairs& operator=(const ParsedPairs&) = delete;

  // `text_left` bytes are still to come.
  void Store(const char* key, std::size_t key_size, const char* value,
             std::size_t value_size, std::size_t text_left) {
    Entry* entry =
        entries_.MakeBlockEntry(key, key_size, value, value_size, text_left);
    *tail_ = entry;  // its left link is null
    tail_ = &entry->left;
  }

  void Store(const Pending& key, const Pending& value, std::size_t text_left) {
    Store(key.data(), key.StoredSize(), value.data(), value.StoredSize(),
          text_left);
  }

 private:
  EntryTree& entries_;
  Entry* first_ = nullptr;
  Entry** tail_ = &first_;
};

// Writes "key=value;" at `out`, which has room for it; returns its end.
char* PutPair(char* out, const Entry* e) {
  const std::size_t size = e->pair_size();
  kelocommon::entry_tree_internal::CopyBytes(out, e->key(), size);
  out[e->key_size] = '=';  // over the NUL that ends the key
  out[size] = ';';
  return out + size + 1;
}

}  // namespace

void Record::parse(const char* text, std::int32_t length) {
  const std::size_t size = length > 0 ? static_cast<std::size_t>(length) : 0;
  // Emptied under one hold, as clear does; the old entries are freed after
  // it, and the blocks that suit this text are kept for its pairs.
  EntryTree old;
  {
    SectionHold hold(&store_->lock);
    store_->entries.swap(old);
  }
  old.ClearKeepingBlocks();
  old.blocks().KeepForReuse(size);

  SectionHold hold(&store_->lock);
  EntryTree& entries = store_->entries;
  entries.blocks().Adopt(old.blocks());
  if (size == 0) {
    entries.blocks().FreeSpares();
    return;
  }

  ParsedPairs pairs(entries);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  Pending key;      // a key is pending while it is non-empty
  Pending pending;  // bytes collected since the last "=" or ";"
  bool quoting = false;
  std::size_t run = 0;  // the first byte not yet collected
  kelocommon::TextScan scan(bytes, size);
  for (std::size_t at = scan.Next(); at != size; at = scan.Next()) {
    switch (bytes[at]) {
      case '\0':  // collected like any other byte
        pending.MarkZero();
        continue;
      case '"':
        // Right after another double-quote byte it is collected; the run
        // then already starts at it, since that one was dropped or
        // collected itself.
        if (at > 0 && bytes[at - 1] == '"') continue;
        quoting = !quoting;
        break;
      case '=':
        if (quoting || !key.empty()) continue;
        if (at != run && pending.untouched()) {
          // Most pairs are plain: no quote or zero byte from the key to the
          // ";". Those go from the text to the tree directly.
          const std::size_t end = scan.Next();
          if (end == size || bytes[end] == ';') {
            pairs.Store(text + run, at - run, text + at + 1, end - at - 1,
                        size - end);
            run = end == size ? size : end + 1;
            continue;
          }
          scan.Unread(end);
        }
        pending.Append(text + run, at - run);
        key.TakeFrom(pending);
        run = at + 1;
        continue;
      default:  // ';'
        if (quoting) continue;
        pending.Append(text + run, at - run);
        if (!key.empty()) {
          pairs.Store(key, pending, size - at);
          key.Clear();
        }
        pending.Clear();
        run = at + 1;
        continue;
    }
    // A switching double-quote byte is dropped.
    pending.Append(text + run, at - run);
    run = at + 1;
  }
  pending.Append(text + run, size - run);
  // The last pair needs no ";", and quoting still on at the end is no error.
  if (!key.empty()) pairs.Store(key, pending, 0);
  entries.blocks().FreeSpares();
}

std::string& Record::str() {
  std::string& out = kelocommon::ThreadText();
  SectionHold hold(&store_->lock);
  const EntryTree& entries = store_->entries;
  // The text is sized once and then written in place. Emptied first only
  // when it must grow, so that no old bytes are copied; otherwise resize
  // keeps the old bytes, which are all overwritten.
  const std::size_t size = entries.text_size();
  // A 32-bit record can hold more than a string can; that is exhausted
  // memory like any other, not a std::length_error.
  if (size > out.max_size()) throw std::bad_alloc();
  if (out.capacity() < size) out.clear();
  out.resize(size);
  char* p = &out[0];

  // The CMD entries first, in key order: the eight letter-case forms of
  // "CMD" in byte order are found directly, so all other entries are still
  // written in one walk without a tail buffer.
  const std::size_t cmd_count = entries.cmd_count();
  std::size_t cmd_found = 0;
  for (int form = 0; form < 8 && cmd_found != cmd_count; ++form) {
    const char key[3] = {static_cast<char>((form & 4) != 0 ? 'c' : 'C'),
                         static_cast<char>((form & 2) != 0 ? 'm' : 'M'),
                         static_cast<char>((form & 1) != 0 ? 'd' : 'D')};
    const Entry* e = entries.Find(key, sizeof key);
    if (e != nullptr) {
      p = PutPair(p, e);
      ++cmd_found;
    }
  }
  for (const Entry* e = entries.first(); e != nullptr; e = EntryTree::next(e)) {
    if (cmd_count != 0 && kelocommon::IsCmdKey(e->key(), e->key_size)) {
      continue;
    }
    p = PutPair(p, e);
  }
  return out;
}
