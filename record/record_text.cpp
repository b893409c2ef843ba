// Record's text form: parse reads pairs leniently, str writes them plainly.
//
//   pair := key "=" value ";"
//
// On reading, a double-quote byte switches quoting on and off and is
// dropped, unless the byte before it is a double-quote byte too, in which
// case it is kept. Inside quoting "=" and ";" are ordinary bytes. A ";" ends a
// pair only outside quoting; the first "=" outside quoting ends the key.

#include <cstring>
#include <string>

#include "kelocommon.h"
#include "record/entry_tree.h"
#include "record/record_store.h"
#include "sync/section_hold.h"
#include "sync/thread_text.h"

using kelocommon::Entry;
using kelocommon::EntryTree;
using kelocommon::SectionHold;

namespace {

// Which bytes end a run of ordinary bytes, by reading state. A zero byte is
// an ordinary byte in every state, but it ends a run too, so that a text is
// searched for its first zero only when it holds one.
enum : unsigned char {
  kStopQuoted = 1,      // quoting on
  kStopNoKey = 2,       // quoting off, no key pending
  kStopKeyPending = 4,  // quoting off, key pending
};
constexpr unsigned char kStopAlways =
    kStopQuoted | kStopNoKey | kStopKeyPending;

struct StopTable {
  unsigned char stops[256];
  constexpr StopTable() : stops() {
    stops[0] = kStopAlways;
    stops[static_cast<unsigned char>('"')] = kStopAlways;
    stops[static_cast<unsigned char>('=')] = kStopNoKey;
    stops[static_cast<unsigned char>(';')] = kStopNoKey | kStopKeyPending;
  }
};
constexpr StopTable kStops;

// The end of the run of bytes from `i` that `mask` lets through.
std::size_t RunEnd(const unsigned char* bytes, std::size_t i, std::size_t size,
                   unsigned char mask) {
  for (; i + 4 <= size; i += 4) {
    if ((kStops.stops[bytes[i]] & mask) != 0) return i;
    if ((kStops.stops[bytes[i + 1]] & mask) != 0) return i + 1;
    if ((kStops.stops[bytes[i + 2]] & mask) != 0) return i + 2;
    if ((kStops.stops[bytes[i + 3]] & mask) != 0) return i + 3;
  }
  while (i < size && (kStops.stops[bytes[i]] & mask) == 0) ++i;
  return i;
}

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

  // A zero byte, collected like any other.
  void AppendZero(const char* p) {
    Append(p, 1);
    has_zero_ = true;
  }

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

void StorePair(EntryTree& entries, const Pending& key, const Pending& value) {
  Entry* entry = EntryTree::MakeEntry(key.data(), key.StoredSize(),
                                      value.data(), value.StoredSize());
  EntryTree::FreeEntry(entries.InsertOrReplace(entry));
}

// Writes "key=value;" at `out`, which has room for it; returns its end.
char* PutPair(char* out, const Entry* e) {
  const std::size_t size = e->pair_size();
  std::memcpy(out, e->key(), size);
  out[e->key_size] = '=';  // over the NUL that ends the key
  out[size] = ';';
  return out + size + 1;
}

}  // namespace

void Record::parse(const char* text, std::int32_t length) {
  clear();
  SectionHold hold(&store_->lock);
  if (length <= 0) return;

  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  const auto size = static_cast<std::size_t>(length);
  EntryTree& entries = store_->entries;
  Pending key;      // a key is pending while it is non-empty
  Pending pending;  // bytes collected since the last "=" or ";"
  bool quoting = false;

  std::size_t i = 0;
  while (i < size) {
    // Collect the run of bytes that the current state takes unchanged.
    const unsigned char mask =
        quoting ? kStopQuoted : (key.empty() ? kStopNoKey : kStopKeyPending);
    const std::size_t end = RunEnd(bytes, i, size, mask);
    pending.Append(text + i, end - i);
    if (end == size) break;

    const unsigned char b = bytes[end];
    if (b == 0) {
      pending.AppendZero(text + end);
    } else if (b == '"') {
      if (end > 0 && bytes[end - 1] == '"') {
        pending.Append(text + end, 1);
      } else {
        quoting = !quoting;
      }
    } else if (b == '=') {  // outside quoting, no key pending
      key.TakeFrom(pending);
    } else {  // ';' outside quoting
      if (!key.empty()) {
        StorePair(entries, key, pending);
        key.Clear();
      }
      pending.Clear();
    }
    i = end + 1;
  }
  // The last pair needs no ";", and quoting still on at the end is no error.
  if (!key.empty()) StorePair(entries, key, pending);
}

std::string& Record::str() {
  std::string& out = kelocommon::ThreadText();
  SectionHold hold(&store_->lock);
  const EntryTree& entries = store_->entries;
  // The text is sized once and then written in place. Emptied first only
  // when it must grow, so that no old bytes are copied; otherwise resize
  // keeps the old bytes, which are all overwritten.
  const std::size_t size = entries.text_size();
  if (out.capacity() < size) out.clear();
  out.resize(size);
  char* p = &out[0];

  // The CMD entries first, in key order: the eight letter-case forms of
  // "CMD" in byte order are found directly, so all other entries are still
  // written in one walk without a tail buffer.
  const std::size_t cmd_count = entries.cmd_count();
  if (cmd_count != 0) {
    for (int form = 0; form < 8; ++form) {
      const char key[3] = {static_cast<char>((form & 4) != 0 ? 'c' : 'C'),
                           static_cast<char>((form & 2) != 0 ? 'm' : 'M'),
                           static_cast<char>((form & 1) != 0 ? 'd' : 'D')};
      const Entry* e = entries.Find(key, sizeof key);
      if (e != nullptr) p = PutPair(p, e);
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
