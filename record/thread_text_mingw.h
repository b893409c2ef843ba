// Internal, MinGW only: the unloading of the per-thread texts.

#ifndef KELOCOMMON_RECORD_THREAD_TEXT_MINGW_H_
#define KELOCOMMON_RECORD_THREAD_TEXT_MINGW_H_

namespace kelocommon {

// Frees every text, of running and of ended threads, and stops watching
// thread ends. For the DLL's unloading by FreeLibrary only, when no other
// thread runs code of the library; it takes locks.
void FreeThreadTexts() noexcept;

}  // namespace kelocommon

#endif  // KELOCOMMON_RECORD_THREAD_TEXT_MINGW_H_
