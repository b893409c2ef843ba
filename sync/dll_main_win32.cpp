// The module entry of the Windows DLL. It reports success for every
// notification and does nothing else: no code of the library runs at load,
// and the per-thread result texts of Record::str are destroyed by the
// runtime with their threads and at unload.

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
