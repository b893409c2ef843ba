// Internal: one text object per thread, for Record::str's result.
//
// A thread's text stays valid until that thread's next call, which empties
// and refills it. When the thread ends, its text is not freed at once, since
// another thread may still read it: it waits for the next call on any
// thread, or for the unloading of the library, whichever comes first. So the
// texts of ended threads never pile up beyond those that ended since the
// last call.
//
// The code is kelocommon_thread_text.h's, which kelocommon.hpp includes to
// keep a text per thread the same way in each client module: a thread's text
// on the heap, the lock-free list of ended threads' texts, and the
// thread_local holder that hands a text on at its thread's end. The library
// keeps its own list (what the header defines inline stays inside the
// library). How a thread's end is seen is platform-specific:
// record/thread_text_local.cpp where the language's thread_local works
// inside a shared library, record/thread_text_mingw.cpp on MinGW.

#ifndef KELOCOMMON_RECORD_THREAD_TEXT_H_
#define KELOCOMMON_RECORD_THREAD_TEXT_H_

#include <string>

#include "kelocommon_thread_text.h"

namespace kelocommon {

// A thread's text, on the heap so that it can outlive its thread.
using kelo::detail::ThreadTextNode;

// Keeps the text of a thread that is ending until the next ThreadText call
// on any thread. Takes no lock and allocates nothing.
using kelo::detail::RetireText;

// Frees the texts of ended threads handed to RetireText so far.
using kelo::detail::FreeRetiredTexts;

// The calling thread's text, made empty on its first use; frees the texts of
// threads that have ended. Throws std::bad_alloc when it cannot be made.
std::string& ThreadText();

}  // namespace kelocommon

#endif  // KELOCOMMON_RECORD_THREAD_TEXT_H_
