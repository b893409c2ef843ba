// Internal: one text object per thread, for Record::str's result.
//
// The text lives until its thread ends or the library is unloaded, whichever
// comes first. Where the language's thread_local works inside a shared
// library it is just that; MinGW needs a platform-specific form, picked by
// the build.

#ifndef KELOCOMMON_SYNC_THREAD_TEXT_H_
#define KELOCOMMON_SYNC_THREAD_TEXT_H_

#include <string>

namespace kelocommon {

// The calling thread's text, made empty on its first use. Throws
// std::bad_alloc when it cannot be made.
std::string& ThreadText();

}  // namespace kelocommon

#endif  // KELOCOMMON_SYNC_THREAD_TEXT_H_
