// The module entry of the Windows DLL. It reports success for every
// notification (process and thread attach and detach) and does nothing else:
// no code of the library runs at load. The per-thread result texts of
// Record::str are freed as their threads end and, for threads still running,
// when the library is unloaded (see record/record_text.cpp).

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
