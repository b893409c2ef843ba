// kelocommon: a thread-safe keyed text record, a positional date-and-time
// reader and a scoped guard over a critical section.
//
// This is the library's C++ header; kelocommon_c.h is its C interface. With
// kelocommon_platform.h, which both include, it is self-contained: that one
// declares the export macro and the critical-section type and calls the guard
// works on, this one the three utilities.

#ifndef KELOCOMMON_H_
#define KELOCOMMON_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <type_traits>

#include "kelocommon_version.h"  // KELOCOMMON_VERSION_MAJOR and the others

// The export macro KELOCOMMON_API, the calling convention KELOCOMMON_CDECL
// and, where the platform has none, the critical sections.
#include "kelocommon_platform.h"

// ---------------------------------------------------------------------------
// Critical sections.
//
// On Windows these are the platform's own: CRITICAL_SECTION and its calls
// come from <windows.h>, which this header does not include (so a client
// keeps its own choice of include order, <winsock2.h> first for instance,
// and gets no min, max or other macros from here). kelocommon_platform.h
// only names the structure behind CRITICAL_SECTION, which is all that CSync
// needs; include <windows.h> before or after this header to make and use a
// section.
//
// Elsewhere the library provides a re-entrant lock with the same type name
// and the same four calls, so client code written for Windows compiles and
// works unchanged:
//
//   CRITICAL_SECTION cs;
//   InitializeCriticalSection(&cs);
//   EnterCriticalSection(&cs);  // may be entered again by the same thread
//   LeaveCriticalSection(&cs);  // once for every entry
//   DeleteCriticalSection(&cs);
//
// Contract, on every platform: a section must be initialised before use and
// deleted once, when no thread holds it. Enter blocks while another thread
// holds the section and returns at once, counting one more entry, when the
// calling thread already holds it. Leave undoes one entry and must be called
// by the thread that entered. None of the calls reports an error. The
// library's own records use the same lock internally, bound inside the
// library: a program that defines functions of these names elsewhere
// changes only its own calls.
// ---------------------------------------------------------------------------

namespace kelocommon {
class RecordAccess;  // the library's own, see Record's friend below
}  // namespace kelocommon

// ---------------------------------------------------------------------------
// Record: an ordered collection of key and value texts, one value per key.
//
// Thread safety: every operation may be called from any thread; each record
// serialises the operations on it with a re-entrant lock of its own. Records
// share nothing, so operations on different records need no coordination.
// A record must not be used while or after it is destroyed.
//
// Keys and values are byte strings; at the interface they are NUL-terminated,
// so a stored text never holds a zero byte. The empty text is a valid key and
// a valid value. A null key or value is read as the empty text. Keys are
// stored and looked up exactly as given (no case folding) and ordered by their
// bytes taken as unsigned values, a key that begins another coming first.
//
// Memory: parse and copying store entries in blocks of the record's own,
// which the next parse reuses as far as its text can fill them, and which
// clear, assignment and destruction free. set stores into their unused
// room when it fits and into an allocation of its own otherwise, so it
// never adds a block; a replaced entry's room in the blocks stays taken
// until the next parse, clear or assignment. So the memory a record holds
// is bounded by the texts it holds and the text it last read. Once parses have
// returned, however they overlapped or failed, a record holds at most 32 bytes
// for each byte of its text form (what str gives) and 40 for each byte of the
// text its last parse read (or of the text form of the record it was last
// copied or assigned from, if that came later), plus 80 KiB. While a parse runs
// it holds besides at most 25 bytes for each byte of its text, plus 64 KiB.
// What the heap adds to each block comes on top. A steady stream of messages of
// about the same size allocates nothing once warm. (record/record_store.h in
// the library's sources derives these bounds from the way the entries are
// stored.)
//
// Failure: exhausted memory is reported by throwing std::bad_alloc. Every lock
// taken is released first. set, the copy constructor and operator= then leave
// the record exactly as before; a failed parse keeps the pairs it stored
// before the failure (the record was emptied first). A change of a record
// from inside its own visit (see visit) throws std::logic_error, the record
// unchanged.
//
// Text form: each entry is written as key "=" value ";". str writes every
// entry whose key is "CMD" in any letter case first, then all others, each
// group in key order. It never quotes or escapes. parse reads leniently: a
// double-quote byte switches quoting on and off (inside quoting "=" and ";"
// are ordinary bytes), and a double-quote byte right after another is an
// ordinary byte. A written text reads back as the same entries when every
// key is non-empty and holds none of '"', '=' and ';', and every value holds
// neither '"' nor ';'.
// ---------------------------------------------------------------------------
class KELOCOMMON_API Record {
 public:
  // An empty record with a lock of its own.
  Record();

  // A copy of every entry of `source`, with a lock of its own. Holds the
  // source's lock while reading it; the two share nothing afterwards.
  Record(const Record& source);

  // Not virtual. No thread may still use the record, and texts returned by
  // get become invalid.
  ~Record();

  // Replaces this record's entries with copies of the source's. Holds both
  // records' locks (taken in a fixed order, so `a = b` and `b = a` on two
  // threads cannot deadlock). Assigning a record to itself changes nothing.
  // On failure this record is left as it was.
  Record& operator=(Record& source);

  // Removes every entry. Fails only inside its own visit (see visit).
  void clear();

  // The number of entries, read under the lock: one state of the record.
  // Constant time; allocates nothing and never fails.
  std::size_t size();

  // The value stored under `key`, or the library's static empty text when
  // there is no such entry or its value is empty. Looking up an absent key
  // adds nothing and allocates nothing.
  //
  // Lifetime: a pointer into the record stays valid until that key is set
  // again (with any value), or the record is cleared, parsed, assigned to or
  // destroyed, on whichever thread. The static empty text stays valid while
  // the library is loaded. Read-only: never write through the pointer.
  const char* get(const char* key);

  // Copies the value stored under `key` into `value` and returns true when
  // the key has an entry, an empty value included; returns false, leaving
  // `value` unchanged, when it has none. The copy is made under the lock, so
  // it is whole while other threads set the same key, which a text read
  // through get's pointer is not. On failure (std::bad_alloc, also for a
  // value longer than a std::string can be: 1 GiB in a 32-bit program)
  // `value` is unchanged.
  bool find(const char* key, std::string& value);

  // Stores a copy of `value` under a copy of `key`, replacing any entry with
  // that key (the entry keeps its place in key order). Both texts are read in
  // full before the record changes, so a text get returned from this record
  // may be passed back.
  void set(const char* key, const char* value);

  // Empties the record, then stores every pair that the `length` bytes at
  // `text` hold. Reads exactly `length` bytes, zero bytes included, and needs
  // no terminator; a length of 0 or less reads nothing and `text` may then be
  // null. The text may lie in the record itself (a value get returned, a
  // message nested in it). A key or value is cut at its first zero byte. A key
  // given several times keeps the last value. Bytes that belong to no pair are
  // dropped.
  //
  // Locking: the emptying and the storing are two holds of the lock; another
  // thread sees the old entries, possibly the empty record, then all pairs,
  // never a part of them. Pairs another thread stores between the two holds
  // (by set or its own parse) stay, before this text's pairs, which replace
  // them on equal keys. A small record whose entries all came from a parse
  // or copy (a typical message's) is emptied and refilled in one hold.
  void parse(const char* text, std::int32_t length);

  // The record text form of this record, CMD entries first.
  //
  // The text is one object per thread: it stays valid, and the reference
  // refers to it, until the next call of str on the same thread (on any
  // record), which empties and refills it. It may be handed to another
  // thread: once its own thread has ended, it stays valid until the next
  // call of str on any thread, or until the library is unloaded, and is then
  // freed. The caller may change it. str on different threads never shares
  // one text object.
  //
  // Throws std::bad_alloc, the record unchanged, also when the text would be
  // longer than a std::string can be (1 GiB in a 32-bit program).
  std::string& str();

  // What visit calls for each entry.
  typedef void (*Visitor)(void* context, const char* key, std::size_t key_size,
                          const char* value, std::size_t value_size);

  // Calls `visitor` once for each entry, in key order (not str's CMD-first
  // order), with `context` and the entry's key and value: their stored
  // bytes, each followed by a NUL, valid until the visitor returns. The whole
  // walk holds the record's lock, so the entries seen are one state of the
  // record while other threads change it (they wait meanwhile). Allocates
  // nothing and never fails.
  //
  // The visitor may read the record it visits (get, find, str, visit, a
  // copy of it: the lock is re-entrant). A change of it, since the walk goes
  // on through its entries, is refused: set, clear, parse, or assignment to
  // it from inside the visit (on the visiting thread) throws
  // std::logic_error and changes nothing. It must not destroy the record.
  // Other threads' changes simply wait for the walk. Like any code that takes a
  // second lock while holding one, a visitor that uses another record can
  // deadlock with a thread that holds that record's lock and waits for this
  // one's. An exception thrown by the visitor ends the walk and propagates, the
  // lock released.
  void visit(Visitor visitor, void* context);

  // visit with any callable taking (const char* key, std::size_t key_size,
  // const char* value, std::size_t value_size), a lambda for instance:
  //
  //   record.visit([&](const char* key, std::size_t key_size,
  //                    const char* value, std::size_t value_size) { ... });
  template <typename F>
  void visit(F&& visitor) {
    using Callable = std::remove_reference_t<F>;
    visit(
        [](void* context, const char* key, std::size_t key_size,
           const char* value, std::size_t value_size) {
          (*static_cast<Callable*>(context))(key, key_size, value, value_size);
        },
        const_cast<void*>(static_cast<const void*>(&visitor)));
  }

 private:
  // The library's own way into the store, for its C interface; not
  // exported, and defined inside the library only.
  friend class kelocommon::RecordAccess;
  struct Store;
  Store* store_;
};

// ---------------------------------------------------------------------------
// strToTime: reads a date and a time of day positionally.
//
// Each byte of `format` describes the byte at the same position of `text`.
// The format letters each stand for one decimal digit ('0' to '9' only):
//
//   Y  year, as written, up to 4 digits over the whole format
//   m  month from 1, up to 2 digits      d  day of the month, up to 2 digits
//   H  hour, up to 2 digits              M  minute, up to 2 digits
//   S  second, up to 2 digits
//
// Every other byte, bytes above 0x7F included, must equal the text byte
// exactly. Reading stops with success at the end of the format or, tested
// after it, at the end of the text; a field whose digits were not reached is
// 0. A null format selects "YYYY-mm-dd HH:MM:SS".
//
// Result: every field of *result, including any beyond the standard nine, is
// zeroed first. On success tm_year = year - 1900, tm_mon = month - 1, and
// tm_mday, tm_hour, tm_min, tm_sec as read; values are not range-checked or
// normalised (month 13 gives tm_mon 12), and tm_wday, tm_yday and tm_isdst
// stay 0. It returns false, with every field 0, when a letter meets a
// non-digit or a digit beyond its letter's limit, or a literal byte differs.
//
// A null result returns false and writes nothing; a null text zeroes *result
// and returns false. Keeps no state and allocates nothing: safe on any number
// of threads, each with its own result.
// ---------------------------------------------------------------------------
KELOCOMMON_API bool KELOCOMMON_CDECL strToTime(std::tm* result,
                                               const char* text,
                                               const char* format);

// ---------------------------------------------------------------------------
// CSync: holds a critical section that the client owns for the lifetime of
// the guard.
//
//   {
//     CSync guard(&cs);   // entered
//     ...
//     guard.unlock();     // released early
//     guard.lock();       // taken again
//   }                     // released if still held
//
// The guard only borrows the section: initialise it before the first guard
// and delete it after the last. A null section pointer gives a guard that
// never calls the platform. A guard is used on one thread only, the one that
// made it, since a section is left by the thread that entered it. It never
// allocates, throws or reports an error.
//
// Copies: every entry made through guards is released exactly once. A copy
// of a holding guard enters the section once for itself and holds; a copy of
// a guard that does not hold does not hold. Assignment releases this guard's
// own entry if it holds one, then takes the source's section and, if the
// source holds, enters once for itself. Self-assignment changes nothing.
// ---------------------------------------------------------------------------
class KELOCOMMON_API CSync {
 public:
  // Enters `section` (at once when this thread already holds it); holding.
  explicit CSync(CRITICAL_SECTION* section);
  CSync(const CSync& other);
  CSync& operator=(const CSync& other);

  // Leaves the section if the guard still holds it.
  virtual ~CSync();

  // Enters the section if the guard does not hold it; otherwise does nothing.
  void lock();

  // Leaves the section if the guard holds it; otherwise does nothing.
  void unlock();

 private:
  CRITICAL_SECTION* section_;
  std::int32_t held_;
};

#endif  // KELOCOMMON_H_
