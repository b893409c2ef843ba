/* kelocommon's C interface: the library's record, time reader and, where the
   library provides them, critical sections, for C and for any compiler or
   language that calls C functions (MSVC, C#, Delphi, Python's ctypes).

   Valid C99 and C++, with no C++ type in it. The functions are exported from
   the same library as kelocommon.h's classes, under these names undecorated,
   with the __cdecl calling convention on 32-bit Windows (what ctypes' CDLL
   and C#'s CallingConvention.Cdecl use). No C++ exception ever leaves them:
   a function that can run out of memory says so by its result.

   Every call behaves as its counterpart in kelocommon.h, which documents
   them in full: keys and values are NUL-terminated byte strings, a null key
   or value reads as the empty text, keys are ordered by their bytes as
   unsigned values, and every operation on a record locks it, so any thread
   may call any function on any record. The library never hands the caller
   memory to free and never frees the caller's: texts come back in buffers
   the caller provides, or as pointers into the record. */

#ifndef KELOCOMMON_C_H_
#define KELOCOMMON_C_H_

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "kelocommon_version.h" /* KELOCOMMON_VERSION_STRING and the others */

/* The export macro KELOCOMMON_C_API, the calling convention KELOCOMMON_CDECL
   of the functions and of the visitor (named on 32-bit Windows) and, where
   the platform has none, the critical sections: on Windows they are the
   platform's own, from <windows.h>, and for C this header declares none of
   their names. Elsewhere the library provides a re-entrant lock under the
   same names (see kelocommon.h). */
#include "kelocommon_platform.h"

/* What the functions that can fail return. KELO_ERROR_IN_VISIT: a change of
   a record (_set, _parse, _assign to it) from inside kelo_record_visit of
   that same record, on its thread, which is refused: the record is left
   unchanged. */
#define KELO_OK 0
#define KELO_ERROR_NO_MEMORY (-1)
#define KELO_ERROR_IN_VISIT (-2)

#ifdef __cplusplus
extern "C" {
#endif

/* A record: Record of kelocommon.h behind an opaque handle. The calls that
   take a `const kelo_record*` change nothing of the record; they still lock
   it, so they wait while another thread holds it. */
typedef struct kelo_record kelo_record;

/* A new empty record with a lock of its own, or NULL when out of memory.
   Free it with kelo_record_free. */
KELOCOMMON_C_API kelo_record* KELOCOMMON_CDECL kelo_record_new(void);

/* A new record holding a copy of every entry of `source`, which is locked
   while it is read; NULL when out of memory. */
KELOCOMMON_C_API kelo_record* KELOCOMMON_CDECL
kelo_record_copy(const kelo_record* source);

/* Frees the record and its entries; NULL is ignored. No thread may still
   use the record, and the texts kelo_record_get returned become invalid. */
KELOCOMMON_C_API void KELOCOMMON_CDECL kelo_record_free(kelo_record* record);

/* Replaces the entries of `target` with copies of those of `source`,
   holding both locks (in an order that lets two threads assign two records
   to each other at once). KELO_OK, or KELO_ERROR_NO_MEMORY or
   KELO_ERROR_IN_VISIT with `target` unchanged. Assigning a record to itself
   changes nothing. */
KELOCOMMON_C_API int KELOCOMMON_CDECL
kelo_record_assign(kelo_record* target, const kelo_record* source);

/* Removes every entry. Never fails; from inside its own visit it changes
   nothing (it has no result to say so). */
KELOCOMMON_C_API void KELOCOMMON_CDECL kelo_record_clear(kelo_record* record);

/* The number of entries, read under the lock: one state of the record.
   Constant time; allocates nothing and never fails. */
KELOCOMMON_C_API size_t KELOCOMMON_CDECL
kelo_record_size(const kelo_record* record);

/* The value stored under `key`, or a static empty text when there is none
   or it is empty. Allocates nothing and never fails. The text points into
   the record: it stays valid until that key is set again, or the record is
   cleared, parsed, assigned to or freed, on any thread. Use
   kelo_record_find for a copy that another thread cannot invalidate, or to
   tell an absent key from an empty value. */
KELOCOMMON_C_API const char* KELOCOMMON_CDECL
kelo_record_get(const kelo_record* record, const char* key);

/* Whether `key` has an entry, and its value, copied under the lock:
   1 when it has one, 0 when it has none (nothing written), or
   KELO_ERROR_NO_MEMORY (nothing written).

   When found, the value's length is stored in *length (unless `length` is
   NULL) and, as snprintf does, at most size - 1 of its bytes and a NUL are
   written to `buffer` (nothing when `size` is 0; `buffer` may then be
   NULL). The whole value was written when *length < size. To size a buffer,
   call with `size` 0 first; if another thread sets the key in between, the
   second call may report a longer value: call again. A value longer than
   the library's std::string can hold (1 GiB in a 32-bit program) is
   KELO_ERROR_NO_MEMORY. */
KELOCOMMON_C_API int KELOCOMMON_CDECL
kelo_record_find(const kelo_record* record, const char* key, char* buffer,
                 size_t size, size_t* length);

/* Stores a copy of `value` under a copy of `key`, replacing any entry with
   that key. KELO_OK, or KELO_ERROR_NO_MEMORY or KELO_ERROR_IN_VISIT with the
   record unchanged. A text kelo_record_get returned from this record may be
   passed back. */
KELOCOMMON_C_API int KELOCOMMON_CDECL kelo_record_set(kelo_record* record,
                                                      const char* key,
                                                      const char* value);

/* Empties the record, then stores every pair that the `length` bytes at
   `text` hold (the record text form: see kelocommon.h). Reads exactly
   `length` bytes, zero bytes included; a length of 0 or less reads nothing
   and `text` may then be NULL; the text may lie in the record itself (a
   value kelo_record_get returned). KELO_OK; KELO_ERROR_NO_MEMORY with the
   record holding the pairs stored before memory ran out; or
   KELO_ERROR_IN_VISIT with the record unchanged. */
KELOCOMMON_C_API int KELOCOMMON_CDECL kelo_record_parse(kelo_record* record,
                                                        const char* text,
                                                        int32_t length);

/* The record text form, CMD entries first, as snprintf gives it: returns its
   length and writes at most size - 1 of its bytes and a NUL to `buffer`
   (nothing when `size` is 0; `buffer` may then be NULL). The whole text was
   written when the result is less than `size`. Writes straight into the
   buffer, under the lock, so the text is one state of the record; allocates
   nothing and never fails.

   To size a buffer, call with `size` 0 first. If another thread changes the
   record in between, the second call may return a greater length than the
   buffer holds: enlarge the buffer and call again. */
KELOCOMMON_C_API size_t KELOCOMMON_CDECL
kelo_record_str(const kelo_record* record, char* buffer, size_t size);

/* What kelo_record_visit calls for each entry: the key's and the value's
   bytes, each followed by a NUL, and their lengths. */
typedef void(KELOCOMMON_CDECL* kelo_record_visitor)(void* context,
                                                    const char* key,
                                                    size_t key_size,
                                                    const char* value,
                                                    size_t value_size);

/* Calls `visitor` once for each entry, in key order (not the text form's
   CMD-first order), with `context`. The texts are valid until the visitor
   returns. The whole walk holds the record's lock, so the entries seen are
   one state of the record; other threads wait meanwhile. The visitor may
   read the record (kelo_record_get, _find, _str, _copy). A change of it is
   refused, the record unchanged: _set, _parse and _assign to it return
   KELO_ERROR_IN_VISIT, _clear does nothing. It must not free the record,
   and must return normally: no longjmp past the walk, and from C++ no
   exception. Allocates nothing and never fails. */
KELOCOMMON_C_API void KELOCOMMON_CDECL kelo_record_visit(
    const kelo_record* record, kelo_record_visitor visitor, void* context);

/* The version of the loaded library, "MAJOR.MINOR.PATCH": the
   KELOCOMMON_VERSION_STRING it was built with, which is newer than the
   caller's header when a newer DLL or .so replaced the one the caller was
   built against. A static text, valid while the library is loaded. */
KELOCOMMON_C_API const char* KELOCOMMON_CDECL kelo_version(void);

/* Reads a date and a time of day from `text` by `format` into *result, as
   strToTime in kelocommon.h: 1 when the text matched, 0 when it did not
   (every field of *result then 0). A NULL format selects
   "YYYY-mm-dd HH:MM:SS". */
KELOCOMMON_C_API int KELOCOMMON_CDECL kelo_str_to_time(struct tm* result,
                                                       const char* text,
                                                       const char* format);

/* The fields kelo_str_to_time_fields writes: struct tm's nine standard
   fields in struct tm's order and meaning (mon from 0, year since 1900),
   each an int32_t, 36 bytes with no padding on every platform. Unlike
   struct tm, whose size and trailing fields differ between C libraries, a
   binding can declare it as nine 32-bit integers. */
typedef struct kelo_time_fields {
  int32_t sec;
  int32_t min;
  int32_t hour;
  int32_t mday;
  int32_t mon;
  int32_t year;
  int32_t wday;
  int32_t yday;
  int32_t isdst;
} kelo_time_fields;

/* kelo_str_to_time into the fixed-layout fields: 1 when the text matched,
   0 when it did not (every field of *result then 0). A NULL format selects
   "YYYY-mm-dd HH:MM:SS"; a NULL result returns 0 and writes nothing. */
KELOCOMMON_C_API int KELOCOMMON_CDECL kelo_str_to_time_fields(
    kelo_time_fields* result, const char* text, const char* format);

#ifdef __cplusplus
}
#endif

#endif /* KELOCOMMON_C_H_ */
