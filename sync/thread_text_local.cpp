// The per-thread text where thread_local works inside a shared library.
//
// The thread_local object only holds the thread's text; at the thread's end
// it hands the text on instead of freeing it. The library's unloading (or
// the end of the process) frees what was handed on; a thread's own
// destructors run before that, and the loader keeps the library loaded while
// a thread with a pending thread_local destructor of it lives.

#include <string>

#include "sync/thread_text.h"

namespace kelocommon {
namespace {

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

struct FreeAtUnload {
  FreeAtUnload() = default;
  ~FreeAtUnload() { FreeRetiredTexts(); }
  FreeAtUnload(const FreeAtUnload&) = delete;
  FreeAtUnload& operator=(const FreeAtUnload&) = delete;
};
const FreeAtUnload g_free_at_unload;

}  // namespace

std::string& ThreadText() {
  FreeRetiredTexts();
  thread_local ThreadTextHolder holder;
  return holder.Text();
}

}  // namespace kelocommon
