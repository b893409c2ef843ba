// Record's text form: parse reads pairs leniently, str writes them plainly.
//
//   pair := key "=" value ";"
//
// On reading, a double-quote byte switches quoting on and off and is
// dropped, unless the byte before it is a double-quote byte too, in which
// case it is kept. Inside quoting "=" and ";" are ordinary bytes. A ";" ends a
// pair only outside quoting; the first "=" outside quoting ends the key.

#include <cassert>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "kelocommon.h"
#include "record/bytes.h"
#include "record/entry_store.h"
#include "record/parse_session.h"
#include "record/record_store.h"
#include "record/test_seams.h"
#include "record/text_order.h"
#include "record/text_scan.h"
#include "record/thread_text.h"
#include "sync/section.h"

using kelocommon::SectionHold;

namespace {

// A pending key or text. While its bytes are one stretch of the input (no
// dropped quote inside) it is only a view of them; otherwise it is copied
// into a buffer, one of the record's, kept between parses while it is small
// so that a steady stream of such messages allocates nothing. Either way it
// holds exactly the bytes collected. Used under the record's lock only.
class Pending {
 public:
  explicit Pending(std::string& buffer) : buffer_(&buffer) {}
  ~Pending() {
    if (buffer_->capacity() > kelocommon::kKeptTextRoom) {
      std::string().swap(*buffer_);
    }
  }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  // Throws std::bad_alloc, also for a text longer than a string can be.
  void Append(const char* p, std::size_t n) {
    if (n == 0) return;
    if (!buffered_) {
      if (size_ == 0) {
        view_ = p;
        size_ = n;
        return;
      }
      // Bytes after a dropped one: never the view's next ones.
      assert(view_ + size_ != p);
      if (size_ + n > kelocommon::seams::MaxTextSize(*buffer_)) {
        throw std::bad_alloc();
      }
      buffer_->assign(view_, size_);
      buffered_ = true;
    } else if (size_ + n > kelocommon::seams::MaxTextSize(*buffer_)) {
      throw std::bad_alloc();
    }
    buffer_->append(p, n);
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
    if (other.buffered_) std::swap(buffer_, other.buffer_);
    view_ = other.view_;
    size_ = other.size_;
    buffered_ = other.buffered_;
    has_zero_ = other.has_zero_;
    other.Clear();
  }

  bool empty() const { return size_ == 0; }
  // Nothing collected, not even a zero byte.
  bool untouched() const { return size_ == 0 && !has_zero_; }
  const char* data() const { return buffered_ ? buffer_->data() : view_; }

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
  std::string* buffer_;
};

// Reads the pairs of `text_size` bytes at `text` (more than none) into
// `session`, by its StoreRun for a long text (kLong) and its StoreChained
// for others: the way of storing is chosen once for the whole text.
// `buffers` are the record's, for the pending key and text.
template <bool kLong>
KELOCOMMON_FORCE_INLINE void ReadPairs(kelocommon::ParseSession& session,
                                       const char* text, std::size_t text_size,
                                       std::string (&buffers)[2]) {
  const auto store =
      [&session](const char* key, std::size_t key_size, const char* value,
                 std::size_t value_size) KELOCOMMON_LAMBDA_INLINE {
        if (kLong) {
          session.StoreRun(key, key_size, value, value_size);
        } else {
          session.StoreChained(key, key_size, value, value_size);
        }
      };
  // The same for a plain pair, its value one byte after its key in the text.
  const auto store_plain =
      [&session](const char* key, std::size_t key_size,
                 std::size_t value_size) KELOCOMMON_LAMBDA_INLINE {
        if (kLong) {
          session.StoreRun<true>(key, key_size, key + key_size + 1, value_size);
        } else {
          session.StoreChained<true>(key, key_size, key + key_size + 1,
                                     value_size);
        }
      };
  // Hands a pending key and text to `store` as set would see them: each up
  // to its first zero byte.
  const auto store_pending = [&store](const Pending& key,
                                      const Pending& value) {
    store(key.data(), key.StoredSize(), value.data(), value.StoredSize());
  };
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  // A key swaps buffers with the pending text that becomes it, so either
  // may end in either buffer.
  Pending key(buffers[0]);      // pending while it is non-empty
  Pending pending(buffers[1]);  // collected since "=" or ";"
  bool quoting = false;
  std::size_t run = 0;  // the first byte not yet collected
  kelocommon::TextScan scan(bytes, text_size);
  std::size_t at = scan.Next();
  while (at != text_size) {
    switch (bytes[at]) {
      case '\0':  // collected like any other byte
        pending.MarkZero();
        break;
      case '"':
        // Right after another double-quote byte it is collected; the run
        // then already starts at it, since that one was dropped or
        // collected itself.
        if (at > 0 && bytes[at - 1] == '"') break;
        quoting = !quoting;
        // A switching double-quote byte is dropped.
        pending.Append(text + run, at - run);
        run = at + 1;
        break;
      case '=':
        if (quoting || !key.empty()) break;
        if (at != run && pending.untouched()) {
          // Most pairs are plain: no quote or zero byte from the key to the
          // ";". Those go from the text to the tree directly, one after the
          // other while they come so: no quoting, no key pending and
          // nothing collected hold after each.
          do {
            const std::size_t end = scan.Next();
            if (end != text_size && bytes[end] != ';') {
              scan.Unread(end);
              goto not_plain;
            }
            store_plain(text + run, at - run, end - at - 1);
            if (end == text_size) {
              run = text_size;
              at = text_size;
              break;
            }
            run = end + 1;
            at = scan.Next();
          } while (at != text_size && bytes[at] == '=' && at != run);
          // `at`, the next byte to look at (or the end), is not yet read.
          continue;
        }
      not_plain:
        pending.Append(text + run, at - run);
        key.TakeFrom(pending);
        run = at + 1;
        break;
      default:  // ';'
        if (quoting) break;
        pending.Append(text + run, at - run);
        if (!key.empty()) {
          store_pending(key, pending);
          key.Clear();
        }
        pending.Clear();
        run = at + 1;
        break;
    }
    at = scan.Next();
  }
  pending.Append(text + run, text_size - run);
  // The last pair needs no ";", and quoting still on at the end is no error.
  if (!key.empty()) store_pending(key, pending);
}

// The reading of a long text, out of line, so that the short text's,
// inlined in parse, keeps its registers: inlined too, it costs a typical
// message a few instructions more (7 at 8 pairs, 26 at 100).
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void ReadLongPairs(kelocommon::ParseSession& session, const char* text,
                   std::size_t text_size, std::string (&buffers)[2]) {
  ReadPairs<true>(session, text, text_size, buffers);
}

}  // namespace

void Record::parse(const char* text, std::int32_t length) {
  const std::size_t text_size =
      length > 0 ? static_cast<std::size_t>(length) : 0;
  // The text, if it lies in the record's own memory (a value get returned),
  // copied before that memory is freed.
  std::string copy;
  // Empties the record under one hold, then holds the lock again until it
  // has linked the pairs below, whichever way this call ends.
  kelocommon::ParseSession session(*store_, text, text_size, copy);
  if (text_size == 0) return;
  if (session.long_text()) {
    ReadLongPairs(session, text, text_size, store_->parse_texts);
  } else {
    ReadPairs<false>(session, text, text_size, store_->parse_texts);
  }
}

std::string& Record::str() {
  std::string& out = kelocommon::ThreadText();
  SectionHold hold(store_->lock);
  const kelocommon::TextCounts& counts = store_->entries.text_counts();
  // The text is sized once and then written in place. Emptied first only
  // when it must grow, so that no old bytes are copied; otherwise resize
  // keeps the old bytes, which are all overwritten.
  // A 32-bit record can hold more than a string can; that is exhausted
  // memory like any other, not a std::length_error.
  if (counts.bytes > out.max_size()) throw std::bad_alloc();
  if (out.capacity() < counts.bytes) out.clear();
  out.resize(counts.bytes);
  // Each pair as "key=value;". An entry holds "key", a NUL and "value" in
  // one piece: one copy, and "=" over the NUL. The sizes are read before
  // the copy, which the compiler cannot tell apart from them.
  const auto put = [](char*& p, const kelocommon::Entry* e)
                       KELOCOMMON_LAMBDA_INLINE {
                         const std::size_t key_size = e->key_size;
                         const std::size_t pair = e->pair_size();
                         kelocommon::bytes::Copy(p, e->key(), pair);
                         p[key_size] = '=';
                         p[pair] = ';';
                         p += pair + 1;
                       };
  char* p = &out[0];
  if (counts.cmd_entries == 0) {
    store_->entries.ForEach([&p, &put](const kelocommon::Entry* e)
                                KELOCOMMON_LAMBDA_INLINE { put(p, e); });
    return out;
  }
  // One walk in key order: the CMD entries fill the text's first
  // counts.cmd_bytes, the others follow them.
  char* cmd = p;
  p += counts.cmd_bytes;
  store_->entries.ForEach(
      [&p, &cmd, &put](const kelocommon::Entry* e) KELOCOMMON_LAMBDA_INLINE {
        if (kelocommon::IsCmdKey(e->key(), e->key_size)) {
          put(cmd, e);
        } else {
          put(p, e);
        }
      });
  return out;
}
