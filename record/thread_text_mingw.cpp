// The per-thread text on MinGW.
//
// Not a thread_local object here. MinGW's emulated TLS may free a
// thread_local object's storage before its destructor runs at thread end
// (GCC bug 80816), and the runtime keeps a DLL with thread_local destructors
// pinned while any thread that ran one lives, releasing it from that thread's
// end, which hangs the process once the client has unloaded the DLL.
//
// So each thread's text is held by a thread-specific key whose destructor
// hands it on when the thread ends. The table of the texts of running
// threads lets FreeThreadTexts, called when the DLL is unloaded, free those
// too and delete the key; a thread that ends afterwards runs no code of the
// library.

#include "record/thread_text_mingw.h"

#include <pthread.h>

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>

#include "record/thread_text.h"
#include "sync/section.h"
#include "sync/thread_annotations.h"

namespace kelocommon {
namespace {

class ThreadTexts {
 public:
  ThreadTexts() {
    if (pthread_key_create(&key_, &ThreadEnded) != 0) throw std::bad_alloc();
  }
  ~ThreadTexts() {
    pthread_key_delete(key_);  // first, so that no thread end comes in later
    for (ThreadTextNode* node : live_) delete node;
  }
  ThreadTexts(const ThreadTexts&) = delete;
  ThreadTexts& operator=(const ThreadTexts&) = delete;

  std::string& Text() {
    auto* node = static_cast<ThreadTextNode*>(pthread_getspecific(key_));
    return node != nullptr ? node->text : Add();
  }

 private:
  std::string& Add() {
    auto node = std::make_unique<ThreadTextNode>();
    {
      SectionHold hold(lock_);
      live_.insert(node.get());
    }
    if (pthread_setspecific(key_, node.get()) != 0) {
      Remove(node.get());
      throw std::bad_alloc();
    }
    return node.release()->text;
  }

  void Remove(ThreadTextNode* node) {
    SectionHold hold(lock_);
    live_.erase(node);
  }

  static void ThreadEnded(void* text);

  pthread_key_t key_;
  Section lock_;
  std::unordered_set<ThreadTextNode*> live_ KELO_GUARDED_BY(lock_);
};

// Made on the first call and never destroyed by the runtime: only
// FreeThreadTexts, at an unloading, takes it down.
std::atomic<ThreadTexts*> g_texts{nullptr};

ThreadTexts& Instance() {
  static ThreadTexts* const texts = [] {
    auto* made = new ThreadTexts;
    g_texts.store(made, std::memory_order_release);
    return made;
  }();
  return *texts;
}

void ThreadTexts::ThreadEnded(void* text) {
  auto* node = static_cast<ThreadTextNode*>(text);
  Instance().Remove(node);
  RetireText(node);
}

}  // namespace

std::string& ThreadText() {
  FreeRetiredTexts();
  return Instance().Text();
}

void FreeThreadTexts() noexcept {
  delete g_texts.exchange(nullptr, std::memory_order_acquire);
  FreeRetiredTexts();
}

}  // namespace kelocommon
