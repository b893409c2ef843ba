// The module entry of the Windows DLLs. It reports success for every
// notification (process and thread attach and detach). Its only work is at
// an unloading by FreeLibrary (a null `reserved`):
//   - it frees the per-thread result texts of Record::str
//     (record/thread_text_mingw.cpp), if str was called;
//   - in kelocommon_c.dll, which has the C++ runtime linked in, it lets that
//     runtime free what it keeps for the life of the process
//     (__gnu_cxx::__freeres): the emergency pool from which exceptions are
//     thrown when memory runs out, allocated when the DLL is loaded (18 KiB
//     in the 32-bit DLL, 72 KiB in the 64-bit one). Without it, each load
//     and unload of the DLL would leave that much behind. It is safe there:
//     that runtime is the DLL's own and serves no other module, and at a
//     FreeLibrary no other thread is inside the DLL (a client that calls it
//     while unloading it is broken anyway), so no exception is being thrown
//     from the pool; after this notification nothing of the DLL runs.
//     kelocommon.dll uses the shared runtime (libstdc++-6.dll), which its
//     client and the client's other threads use too: that runtime's pool is
//     not the DLL's to free, and goes with libstdc++-6.dll.
//
// At the end of the process (a non-null `reserved`) it does nothing. The
// system has already ended the other threads, wherever they were, perhaps
// holding a lock that the cleanup would take, and it reclaims the memory
// itself.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "record/thread_text_mingw.h"

#if defined(KELOCOMMON_BUILDING_C_DLL)
namespace __gnu_cxx {
// The runtime's own: frees the memory that it keeps for the process's life.
void __freeres() noexcept;
}  // namespace __gnu_cxx
#endif

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    kelocommon::FreeThreadTexts();
#if defined(KELOCOMMON_BUILDING_C_DLL)
    __gnu_cxx::__freeres();
#endif
  }
  return TRUE;
}
