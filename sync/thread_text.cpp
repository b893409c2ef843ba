// The texts of ended threads, kept for the next call: a lock-free stack, so
// that a thread's end and the unloading of the library never wait on a lock.

#include "sync/thread_text.h"

#include <atomic>

namespace kelocommon {
namespace {

// Constant-initialised and trivially destructible: usable from a thread that
// ends at any time, also while the library's statics are being destroyed.
std::atomic<ThreadTextNode*> g_retired{nullptr};

}  // namespace

void RetireText(ThreadTextNode* node) noexcept {
  ThreadTextNode* head = g_retired.load(std::memory_order_relaxed);
  do {
    node->next_retired = head;
  } while (!g_retired.compare_exchange_weak(
      head, node, std::memory_order_release, std::memory_order_relaxed));
}

void FreeRetiredTexts() noexcept {
  // The usual case, no thread ended since the last call, costs one load.
  if (g_retired.load(std::memory_order_relaxed) == nullptr) return;
  ThreadTextNode* node = g_retired.exchange(nullptr, std::memory_order_acquire);
  while (node != nullptr) {
    ThreadTextNode* next = node->next_retired;
    delete node;
    node = next;
  }
}

}  // namespace kelocommon
