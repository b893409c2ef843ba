// The per-thread text where thread_local works inside a shared library:
// kelocommon_thread_text.h's, whose thread_local object only holds the thread's
// text and at the thread's end hands it on instead of freeing it. The library's
// unloading (or the end of the process) frees what was handed on; a thread's
// own destructors run before that, and the loader keeps the library loaded
// while a thread with a pending thread_local destructor of it lives.

#include <string>

#include "record/thread_text.h"

namespace kelocommon {

std::string& ThreadText() { return kelo::detail::ThreadText(); }

}  // namespace kelocommon
