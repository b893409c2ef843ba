// The per-thread text on MinGW.
//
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

#include <pthread.h>

#include <memory>
#include <new>
#include <string>
#include <unordered_set>

#include "kelocommon.h"
#include "sync/section.h"
#include "sync/thread_text.h"

namespace kelocommon {
namespace {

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
    InitSection(&lock_);
  }
  ~ThreadTexts() {
    pthread_key_delete(key_);  // first, so that no thread end comes in later
    DeleteSection(&lock_);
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

}  // namespace

std::string& ThreadText() { return ThreadTexts::Instance().Text(); }

}  // namespace kelocommon
