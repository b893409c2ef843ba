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
#if defined(__MINGW32__)
#include <pthread.h>

#include <memory>
#include <new>
#include <unordered_set>
#endif

#include "kelocommon.h"
#include "record/entry_tree.h"
#include "record/record_store.h"
#include "sync/section_hold.h"

using kelocommon::Entry;
using kelocommon::EntryTree;
using kelocommon::SectionHold;

namespace {

// Which bytes end a run of ordinary bytes, by reading state.
enum : unsigned char {
  kStopQuoted = 1,       // quoting on
  kStopNoKey = 2,        // quoting off, no key pending
  kStopKeyPending = 4,   // quoting off, key pending
};

struct StopTable {
  unsigned char stops[256];
  constexpr StopTable() : stops() {
    stops[static_cast<unsigned char>('"')] =
        kStopQuoted | kStopNoKey | kStopKeyPending;
    stops[static_cast<unsigned char>('=')] = kStopNoKey;
    stops[static_cast<unsigned char>(';')] = kStopNoKey | kStopKeyPending;
  }
};
constexpr StopTable kStops;

// A stored key or value ends at its first zero byte, as set would see it.
std::size_t UpToZero(const std::string& text) {
  const std::size_t zero = text.find('\0');
  return zero != std::string::npos ? zero : text.size();
}

void StorePair(EntryTree& entries, const std::string& key,
               const std::string& value) {
  Entry* entry =
      EntryTree::MakeEntry(key.data(), UpToZero(key), value.data(),
                           UpToZero(value));
  EntryTree::FreeEntry(entries.InsertOrReplace(entry));
}

// The result text of str, one per thread.
#if defined(__MINGW32__)
// Not a thread_local std::string here. MinGW's emulated TLS may free a
// thread_local object's storage before its destructor runs at thread end
// (GCC bug 80816), and the runtime keeps a DLL with thread_local destructors
// pinned while any thread that ran one lives, releasing it from that thread's
// end, which hangs the process once the client has unloaded the DLL.
//
// So each thread's text lives on the heap, held by a thread-specific key
// whose destructor frees it when the thread ends. The table of all texts
// frees those of threads still running, and deletes the key, when the library
// is unloaded; a thread that ends afterwards runs no code of the library.
class ThreadTexts {
 public:
  static ThreadTexts& Instance() {
    static ThreadTexts texts;
    return texts;
  }

  std::string& Text() {
    auto* text = static_cast<std::string*>(pthread_getspecific(key_));
    return text != nullptr ? *text : Add();
  }

  ThreadTexts(const ThreadTexts&) = delete;
  ThreadTexts& operator=(const ThreadTexts&) = delete;

 private:
  ThreadTexts() {
    if (pthread_key_create(&key_, &ThreadEnded) != 0) throw std::bad_alloc();
    InitializeCriticalSection(&lock_);
  }
  ~ThreadTexts() {
    pthread_key_delete(key_);  // first, so that no thread end comes in later
    DeleteCriticalSection(&lock_);
    for (std::string* text : texts_) delete text;
  }

  std::string& Add() {
    auto text = std::make_unique<std::string>();
    {
      SectionHold hold(&lock_);
      texts_.insert(text.get());
    }
    if (pthread_setspecific(key_, text.get()) != 0) {
      Remove(text.get());
      throw std::bad_alloc();
    }
    return *text.release();
  }

  void Remove(std::string* text) {
    SectionHold hold(&lock_);
    texts_.erase(text);
  }

  static void ThreadEnded(void* text) {
    auto* own = static_cast<std::string*>(text);
    Instance().Remove(own);
    delete own;
  }

  pthread_key_t key_;
  CRITICAL_SECTION lock_;
  std::unordered_set<std::string*> texts_;
};

std::string& ResultText() { return ThreadTexts::Instance().Text(); }
#else
std::string& ResultText() {
  thread_local std::string text;
  return text;
}
#endif

void AppendPair(std::string& out, const Entry* e) {
  out.append(e->key(), e->pair_size());
  out.push_back(';');
}

}  // namespace

void Record::parse(const char* text, std::int32_t length) {
  clear();
  SectionHold hold(&store_->lock);
  if (length <= 0) return;

  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  const auto size = static_cast<std::size_t>(length);
  EntryTree& entries = store_->entries;
  std::string key;      // pending key; a key is pending while it is non-empty
  std::string pending;  // bytes collected since the last "=" or ";"
  bool quoting = false;

  std::size_t i = 0;
  while (i < size) {
    // Copy the run of bytes that the current state collects unchanged.
    const unsigned char mask =
        quoting ? kStopQuoted : (key.empty() ? kStopNoKey : kStopKeyPending);
    std::size_t end = i;
    while (end < size && (kStops.stops[bytes[end]] & mask) == 0) ++end;
    pending.append(text + i, end - i);
    if (end == size) break;

    const unsigned char b = bytes[end];
    if (b == '"') {
      if (end > 0 && bytes[end - 1] == '"') {
        pending.push_back('"');
      } else {
        quoting = !quoting;
      }
    } else if (b == '=') {  // outside quoting, no key pending
      key.swap(pending);
      pending.clear();
    } else {  // ';' outside quoting
      if (!key.empty()) {
        StorePair(entries, key, pending);
        key.clear();
      }
      pending.clear();
    }
    i = end + 1;
  }
  // The last pair needs no ";", and quoting still on at the end is no error.
  if (!key.empty()) StorePair(entries, key, pending);
}

std::string& Record::str() {
  std::string& out = ResultText();
  SectionHold hold(&store_->lock);
  out.clear();
  const EntryTree& entries = store_->entries;
  out.reserve(entries.text_size());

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
      if (e != nullptr) AppendPair(out, e);
    }
  }
  for (const Entry* e = entries.first(); e != nullptr; e = EntryTree::next(e)) {
    if (cmd_count != 0 && kelocommon::IsCmdKey(e->key(), e->key_size)) {
      continue;
    }
    AppendPair(out, e);
  }
  return out;
}
