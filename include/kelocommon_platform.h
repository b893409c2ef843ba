/* kelocommon_platform.h: what the library's three headers share, written
   once: the export macros, the calling convention of the free functions,
   and the critical-section type. kelocommon.h, kelocommon_c.h and
   kelocommon.hpp include it; a client needs no include of its own.

   Valid C99 and C++, with no C++ type in it. */

#ifndef KELOCOMMON_PLATFORM_H_
#define KELOCOMMON_PLATFORM_H_

/* KELOCOMMON_C_API marks the C functions that the shared library exports,
   KELOCOMMON_API its C++ classes and functions. KELOCOMMON_BUILDING is
   defined only while the library itself is compiled; KELOCOMMON_STATIC may
   be defined by a client that links a static build. KELOCOMMON_BUILDING_C_DLL
   is defined only while kelocommon_c.dll is compiled, which holds the
   classes but exports the C interface alone. */
#if defined(KELOCOMMON_STATIC)
#define KELOCOMMON_C_API
#elif defined(_WIN32)
#if defined(KELOCOMMON_BUILDING)
#define KELOCOMMON_C_API __declspec(dllexport)
#else
#define KELOCOMMON_C_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define KELOCOMMON_C_API __attribute__((visibility("default")))
#else
#define KELOCOMMON_C_API
#endif
#if defined(KELOCOMMON_BUILDING_C_DLL)
#define KELOCOMMON_API
#else
#define KELOCOMMON_API KELOCOMMON_C_API
#endif

/* KELOCOMMON_CDECL names the calling convention of the free functions (and
   of the C interface's visitor) where a client may be built with another
   default one: 32-bit Windows, where stdcall is a compiler option away.
   Elsewhere there is only one. */
#ifndef KELOCOMMON_CDECL
#if defined(_WIN32) && !defined(_WIN64)
#define KELOCOMMON_CDECL __cdecl
#else
#define KELOCOMMON_CDECL
#endif
#endif

/* Critical sections (kelocommon.h documents their contract).

   On Windows they are the platform's own: CRITICAL_SECTION and its calls
   come from <windows.h>, which no header of the library includes (so a
   client keeps its own choice of include order, <winsock2.h> first for
   instance, and gets no min, max or other macros from here). For C++ the
   structure behind CRITICAL_SECTION is named, which is all that a guard
   needs; C code takes the name from <windows.h> itself, since C may not
   declare a type name twice.

   Elsewhere the library provides a re-entrant lock with the same type name
   and the same four calls, so client code written for Windows compiles and
   works unchanged. */
#if defined(_WIN32)
#if defined(__cplusplus)
typedef struct _RTL_CRITICAL_SECTION CRITICAL_SECTION;
#endif
#else
#include <pthread.h>
typedef struct CRITICAL_SECTION {
  /* Room for the re-entrant lock: a recursive mutex, or on Linux a lock of
     the library's own made in its bytes. Touch only through the four calls. */
  pthread_mutex_t mutex;
} CRITICAL_SECTION;
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;
#ifdef __cplusplus
extern "C" {
#endif
KELOCOMMON_C_API void InitializeCriticalSection(CRITICAL_SECTION* section);
KELOCOMMON_C_API void EnterCriticalSection(CRITICAL_SECTION* section);
KELOCOMMON_C_API void LeaveCriticalSection(CRITICAL_SECTION* section);
KELOCOMMON_C_API void DeleteCriticalSection(CRITICAL_SECTION* section);
#ifdef __cplusplus
}
#endif
#endif

#endif /* KELOCOMMON_PLATFORM_H_ */
