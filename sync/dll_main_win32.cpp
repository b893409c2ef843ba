// The module entry of the Windows DLL. It reports success for every
// notification (process and thread attach and detach). Its only work of its
// own is at an unloading by FreeLibrary: freeing the per-thread result texts
// of Record::str (record/thread_text_mingw.cpp).
//
// At the end of the process (a non-null `reserved`) it does nothing. The
// system has already ended the other threads, wherever they were, perhaps
// holding a lock that the cleanup would take, and it reclaims the memory
// itself.

#include "record/thread_text_mingw.h"
#include "sync/section.h"  // <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    kelocommon::FreeThreadTexts();
  }
  return TRUE;
}
