// kelocommon_thread_text.h: the code behind Record::str's per-thread text,
// which kelocommon.hpp and the library itself both include. Installed beside
// kelocommon.hpp, which needs it; clients include kelocommon.hpp, not this.

#ifndef KELOCOMMON_THREAD_TEXT_H_
#define KELOCOMMON_THREAD_TEXT_H_

#include <atomic>
#include <new>
#include <string>

// MinGW's thread_local objects may lose their storage before their
// destructors run at a thread's end (GCC bug 80816). There a thread's text
// is held in a fiber-local slot of kernel32 instead, whose callback runs at
// the thread's end without any thread_local storage; declared as MinGW-w64
// declares them.
#if defined(__MINGW32__)
extern "C" {
__declspec(dllimport) unsigned long __stdcall FlsAlloc(
    void(__stdcall* callback)(void* data));
__declspec(dllimport) void* __stdcall FlsGetValue(unsigned long index);
__declspec(dllimport) int __stdcall FlsSetValue(unsigned long index,
                                                void* data);
__declspec(dllimport) int __stdcall FlsFree(unsigned long index);
}
#endif

namespace kelo {
namespace detail {

// The per-thread result text of Record::str. A thread's text lives on the
// heap so that it can outlive its thread: at the thread's end it is handed to
// a list of ended threads' texts, which the next str call on any thread
// frees. So those texts never pile up beyond the threads that ended since
// the last call. The library keeps its own texts with this same code, each
// module (the library, and every program or DLL that includes this header)
// its own list.
struct ThreadTextNode {
  std::string text;
  ThreadTextNode* next_retired = nullptr;
};

// Constant-initialised and trivially destructible: usable from a thread that
// ends at any time, even while static objects are destroyed.
inline std::atomic<ThreadTextNode*> g_retired_texts{nullptr};

inline void FreeRetiredTexts() noexcept {
  // No thread ended since the last call, the usual case: one load.
  if (g_retired_texts.load(std::memory_order_relaxed) == nullptr) return;
  ThreadTextNode* node =
      g_retired_texts.exchange(nullptr, std::memory_order_acquire);
  while (node != nullptr) {
    ThreadTextNode* next = node->next_retired;
    delete node;
    node = next;
  }
}

inline void RetireText(ThreadTextNode* node) noexcept {
  ThreadTextNode* head = g_retired_texts.load(std::memory_order_relaxed);
  do {
    node->next_retired = head;
  } while (!g_retired_texts.compare_exchange_weak(
      head, node, std::memory_order_release, std::memory_order_relaxed));
}

#if defined(__MINGW32__)
// Holds each thread's text in a fiber-local slot and hands it on when the
// thread ends.
class ThreadTextSlot {
 public:
  ThreadTextSlot() : index_(FlsAlloc(&Ended)) {
    if (index_ == kNoSlot) throw std::bad_alloc();
  }
  // At the end of the program, or the unloading of the DLL that includes
  // this header, so that no thread's end calls into it afterwards. Freeing
  // the slot hands on the texts it still holds.
  ~ThreadTextSlot() { FlsFree(index_); }
  ThreadTextSlot(const ThreadTextSlot&) = delete;
  ThreadTextSlot& operator=(const ThreadTextSlot&) = delete;

  std::string& Text() {
    auto* node = static_cast<ThreadTextNode*>(FlsGetValue(index_));
    if (node == nullptr) {
      node = new ThreadTextNode;
      if (FlsSetValue(index_, node) == 0) {
        delete node;
        throw std::bad_alloc();
      }
    }
    return node->text;
  }

 private:
  static constexpr unsigned long kNoSlot = 0xFFFFFFFFul;

  static void __stdcall Ended(void* node) {
    if (node != nullptr) RetireText(static_cast<ThreadTextNode*>(node));
  }

  unsigned long index_;
};
#else
// Holds the calling thread's text and hands it on when the thread ends.
class ThreadTextHolder {
 public:
  ThreadTextHolder() = default;
  ~ThreadTextHolder() {
    if (node_ != nullptr) RetireText(node_);
  }
  ThreadTextHolder(const ThreadTextHolder&) = delete;
  ThreadTextHolder& operator=(const ThreadTextHolder&) = delete;

  std::string& Text() {
    if (node_ == nullptr) node_ = new ThreadTextNode;
    return node_->text;
  }

 private:
  ThreadTextNode* node_ = nullptr;
};
#endif

// Frees, at the end of the program (or the unloading of the DLL that
// includes this header), the texts of the threads that ended after the last
// str call; each thread's holder, or the slot, is destroyed before that.
struct RetiredTextsAtExit {
  RetiredTextsAtExit() = default;
  ~RetiredTextsAtExit() { FreeRetiredTexts(); }
  RetiredTextsAtExit(const RetiredTextsAtExit&) = delete;
  RetiredTextsAtExit& operator=(const RetiredTextsAtExit&) = delete;
};
inline const RetiredTextsAtExit g_retired_texts_at_exit;

// The calling thread's text; frees the texts of ended threads first.
inline std::string& ThreadText() {
  FreeRetiredTexts();
#if defined(__MINGW32__)
  static ThreadTextSlot slot;
  return slot.Text();
#else
  thread_local ThreadTextHolder holder;
  return holder.Text();
#endif
}

}  // namespace detail
}  // namespace kelo

#endif  // KELOCOMMON_THREAD_TEXT_H_
