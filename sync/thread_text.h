// Internal: one text object per thread, for Record::str's result.
//
// A thread's text stays valid until that thread's next call, which empties
// and refills it. When the thread ends, its text is not freed at once, since
// another thread may still read it: it waits for the next call on any
// thread, or for the unloading of the library, whichever comes first. So the
// texts of ended threads never pile up beyond those that ended since the
// last call.
//
// How a thread's end is seen is platform-specific (sync/thread_text_local.cpp
// where the language's thread_local works inside a shared library,
// sync/thread_text_mingw.cpp on MinGW); handing on and freeing the texts of
// ended threads is shared (sync/thread_text.cpp).

#ifndef KELOCOMMON_SYNC_THREAD_TEXT_H_
#define KELOCOMMON_SYNC_THREAD_TEXT_H_

#include <string>

namespace kelocommon {

// A thread's text, on the heap so that it can outlive its thread.
struct ThreadTextNode {
  std::string text;
  ThreadTextNode* next_retired = nullptr;
};

// The calling thread's text, made empty on its first use; frees the texts of
// threads that have ended. Throws std::bad_alloc when it cannot be made.
std::string& ThreadText();

// Keeps the text of a thread that is ending until the next ThreadText call
// on any thread. Takes no lock and allocates nothing.
void RetireText(ThreadTextNode* node) noexcept;

// Frees the texts of ended threads handed to RetireText so far.
void FreeRetiredTexts() noexcept;

}  // namespace kelocommon

#endif  // KELOCOMMON_SYNC_THREAD_TEXT_H_
