// kelocommon.hpp: the classes of kelocommon.h for any C++17 compiler, compiled
// into the client's own program over the C interface, kelocommon_c.h.
//
// kelocommon.h's classes are exported by the library as C++: only a client
// built with the library's own toolchain can use them (on Windows, the
// MinGW-w64 g++ that built the DLL). This header gives every other client
// (MSVC, clang-cl, any other C++17 compiler) the same Record, CSync and
// strToTime, written inline over the C functions, so the program links only
// the C interface (on Windows, kelocommon_c.dll or kelocommon.dll by their C
// names) and no C++ type or exception crosses into the library.
//
// Everything behaves as kelocommon.h documents it; read it there. What
// differs comes from where the code runs:
//
//   - The classes are in namespace kelo, so that they never clash with the
//     library's own exported classes in one process. Define
//     KELOCOMMON_GLOBAL_NAMES before the include to bring Record, CSync and
//     strToTime into the global namespace, and code written for
//     kelocommon.h compiles unchanged.
//   - Record::str's text is a std::string of the client's own runtime and
//     heap, one per thread of each module (program or DLL) that includes this
//     header, kept as kelocommon.h says: until the thread's next str call,
//     and once the thread has ended, until the next str call on any thread
//     of that module, or its end.
//   - std::bad_alloc is thrown here when a C function reports exhausted
//     memory, and std::logic_error when it refuses a change of a record from
//     inside its own visit; the record is left as kelocommon.h says. clear
//     from inside its own visit changes nothing and throws nothing (the C
//     call has no result to say so).
//   - The reads (size, get, find, str, visit) are const, as their C calls
//     take a read-only handle: they change nothing, though they lock the
//     record. kelocommon.h's exported members are not const.
//   - CSync enters and leaves the client's critical section with the calls
//     the client's program binds: kernel32's on Windows, elsewhere the
//     library's stand-in that kelocommon_c.h declares.
//
// A client takes kelocommon.hpp (any compiler) or kelocommon.h (the
// library's own toolchain only). One file may include both, their classes
// kept apart by the namespace, as long as KELOCOMMON_GLOBAL_NAMES is not
// defined there.

#ifndef KELOCOMMON_HPP_
#define KELOCOMMON_HPP_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "kelocommon_c.h"
#include "kelocommon_platform.h"  // CRITICAL_SECTION, KELOCOMMON_CDECL
// The per-thread result text of str, whose code the library shares.
#include "kelocommon_thread_text.h"

// Windows' critical sections come from <windows.h>, which this header does
// not include (so a client keeps its own include order, and gets no min or
// max macros from here). kelocommon_platform.h only names the structure; the
// two calls that CSync makes are declared here exactly as the Windows SDK
// and MinGW-w64 declare them, so <windows.h> may come before or after it.
#if defined(_WIN32)
extern "C" {
__declspec(dllimport) void __stdcall EnterCriticalSection(
    struct _RTL_CRITICAL_SECTION* section);
__declspec(dllimport) void __stdcall LeaveCriticalSection(
    struct _RTL_CRITICAL_SECTION* section);
}
#endif

namespace kelo {
namespace detail {

// Throws what a C function's result other than KELO_OK stands for.
inline void ThrowFor(int result) {
  if (result == KELO_ERROR_IN_VISIT) {
    throw std::logic_error("kelocommon: a record changed in its own visit");
  }
  if (result != KELO_OK) throw std::bad_alloc();
}

// Hands a callable to kelo_record_visit. An exception thrown by the callable
// must not cross the library's C frames: it is kept, the callable is not
// called for the walk's remaining entries, and visit throws it again once
// the walk has returned and the record's lock is released.
template <typename Callable>
struct Walk {
  Callable* visitor;
  std::exception_ptr error;

  static void KELOCOMMON_CDECL Step(void* context, const char* key,
                                    std::size_t key_size, const char* value,
                                    std::size_t value_size) noexcept {
    auto* walk = static_cast<Walk*>(context);
    if (walk->error) return;
    try {
      (*walk->visitor)(key, key_size, value, value_size);
    } catch (...) {
      walk->error = std::current_exception();
    }
  }
};

}  // namespace detail

// ---------------------------------------------------------------------------
// Record: kelocommon.h's Record, over a kelo_record handle. Every operation
// locks the record inside the library, so any thread may call any of them.
// ---------------------------------------------------------------------------
class Record {
 public:
  // An empty record with a lock of its own.
  Record() : record_(kelo_record_new()) {
    if (record_ == nullptr) throw std::bad_alloc();
  }

  // A copy of every entry of `source`, with a lock of its own.
  Record(const Record& source) : record_(kelo_record_copy(source.record_)) {
    if (record_ == nullptr) throw std::bad_alloc();
  }

  // Takes the source's entries and lock without a copy. The moved-from
  // record holds no handle: it may only be destroyed or assigned to.
  Record(Record&& source) noexcept : record_(source.record_) {
    source.record_ = nullptr;
  }

  ~Record() { kelo_record_free(record_); }  // a null handle is no record

  // Replaces this record's entries with copies of the source's; on failure
  // this record is left as it was. A moved-from record gets a new handle.
  Record& operator=(const Record& source) {
    if (this == &source) return *this;  // changes nothing, as in the library
    if (record_ == nullptr) {
      record_ = kelo_record_copy(source.record_);
      if (record_ == nullptr) throw std::bad_alloc();
      return *this;
    }
    detail::ThrowFor(kelo_record_assign(record_, source.record_));
    return *this;
  }

  // Frees this record's entries and takes the source's handle; the source
  // is left as a moved-from record. No other thread may use either record.
  Record& operator=(Record&& source) noexcept {
    if (this == &source) return *this;
    kelo_record_free(record_);
    record_ = source.record_;
    source.record_ = nullptr;
    return *this;
  }

  void clear() { kelo_record_clear(record_); }

  // The number of entries, read under the record's lock.
  std::size_t size() const { return kelo_record_size(record_); }

  // A pointer into the record, valid as kelocommon.h says, or the library's
  // static empty text.
  const char* get(const char* key) const {
    return kelo_record_get(record_, key);
  }

  // Copies the value under `key` into `value`, made under the record's lock;
  // false, `value` unchanged, when the key has no entry.
  bool find(const char* key, std::string& value) const {
    // Most values fit on the stack, and then one call copies them. `key` may
    // be value's own text, so `value` changes only at the end.
    char small[256];
    std::size_t length = 0;
    int found = kelo_record_find(record_, key, small, sizeof small, &length);
    if (found == KELO_ERROR_NO_MEMORY) throw std::bad_alloc();
    if (found == 0) return false;
    if (length < sizeof small) {
      value.assign(small, length);
      return true;
    }
    // A longer value: sized by that call, copied by the next, and again if
    // another thread set a longer one meanwhile.
    if (length > std::string().max_size()) throw std::bad_alloc();
    std::string copy(length, '\0');
    for (;;) {
      found =
          kelo_record_find(record_, key, &copy[0], copy.size() + 1, &length);
      if (found == KELO_ERROR_NO_MEMORY) throw std::bad_alloc();
      if (found == 0) return false;  // cleared or parsed away meanwhile
      if (length <= copy.size()) break;
      if (length > copy.max_size()) throw std::bad_alloc();
      copy.assign(length, '\0');
    }
    copy.resize(length);
    value = std::move(copy);
    return true;
  }

  // Stores a copy of `value` under a copy of `key`; on failure the record is
  // unchanged.
  void set(const char* key, const char* value) {
    detail::ThrowFor(kelo_record_set(record_, key, value));
  }

  // Empties the record, then stores every pair the `length` bytes at `text`
  // hold.
  void parse(const char* text, std::int32_t length) {
    detail::ThrowFor(kelo_record_parse(record_, text, length));
  }

  // The record text form, CMD entries first, in the calling thread's text
  // (see the top of this file for how long it lives).
  std::string& str() const {
    std::string& out = detail::ThreadText();
    // First into the room the text already has (after the first call on a
    // thread that usually holds a record of steady size), so that one call
    // writes it; a longer text is sized by that call and written by the
    // next, and again if another thread lengthened the record meanwhile.
    // The room is bounded by the last text's size, so a thread whose text
    // was once far longer does not clear all of that room on every call.
    const std::size_t room = out.capacity() < 2 * out.size() + 1024
                                 ? out.capacity()
                                 : 2 * out.size() + 1024;
    out.resize(room);
    // The terminating NUL goes to out[size()], which a string may hold.
    std::size_t length = kelo_record_str(record_, &out[0], out.size() + 1);
    while (length > out.size()) {
      // A record longer than a string can be is exhausted memory, as in the
      // library, not a std::length_error.
      if (length > out.max_size()) throw std::bad_alloc();
      out.clear();  // so that growing copies no old bytes
      out.resize(length);
      length = kelo_record_str(record_, &out[0], out.size() + 1);
    }
    out.resize(length);
    return out;
  }

  // What visit calls for each entry.
  typedef void (*Visitor)(void* context, const char* key, std::size_t key_size,
                          const char* value, std::size_t value_size);

  // Calls `visitor` for each entry, in key order, under the record's lock.
  // An exception it throws ends the walk and propagates, the lock released.
  void visit(Visitor visitor, void* context) const {
    visit([visitor, context](const char* key, std::size_t key_size,
                             const char* value, std::size_t value_size) {
      visitor(context, key, key_size, value, value_size);
    });
  }

  // visit with any callable taking (const char* key, std::size_t key_size,
  // const char* value, std::size_t value_size).
  template <typename F>
  void visit(F&& visitor) const {
    using Callable = std::remove_reference_t<F>;
    detail::Walk<Callable> walk{&visitor, nullptr};
    kelo_record_visit(record_, &detail::Walk<Callable>::Step, &walk);
    if (walk.error) std::rethrow_exception(walk.error);
  }

 private:
  kelo_record* record_;
};

// ---------------------------------------------------------------------------
// strToTime: kelocommon.h's strToTime, through kelo_str_to_time_fields, whose
// fixed layout does not depend on the C library the library was built with:
// the client's own std::tm is filled here, every field beyond the nine
// zeroed.
// ---------------------------------------------------------------------------
inline bool KELOCOMMON_CDECL strToTime(std::tm* result, const char* text,
                                       const char* format) {
  if (result == nullptr) return false;
  kelo_time_fields fields;
  const bool read = kelo_str_to_time_fields(&fields, text, format) != 0;
  *result = std::tm{};
  result->tm_sec = fields.sec;
  result->tm_min = fields.min;
  result->tm_hour = fields.hour;
  result->tm_mday = fields.mday;
  result->tm_mon = fields.mon;
  result->tm_year = fields.year;
  result->tm_wday = fields.wday;
  result->tm_yday = fields.yday;
  result->tm_isdst = fields.isdst;
  return read;
}

// GCC 12 at -O2 takes held_ of a guard inside a std::optional for possibly
// uninitialised where the virtual destructor is inlined; it is set by every
// constructor.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// ---------------------------------------------------------------------------
// CSync: kelocommon.h's guard over a critical section that the client owns,
// with the same accounting of entries and copies. Used on one thread only,
// the one that made it; never allocates, throws or reports an error.
// ---------------------------------------------------------------------------
class CSync {
 public:
  // Enters `section` (at once when this thread already holds it); holding.
  // A null section gives a guard that never calls the platform.
  explicit CSync(CRITICAL_SECTION* section) noexcept
      : section_(section), held_(0) {
    lock();
  }

  // A copy of a holding guard enters once for itself and holds.
  CSync(const CSync& other) noexcept : section_(other.section_), held_(0) {
    if (other.held_ != 0) lock();
  }

  // Releases this guard's own entry, then takes the source's section and,
  // if the source holds, enters once for itself.
  CSync& operator=(const CSync& other) noexcept {
    if (this == &other) return *this;
    unlock();
    section_ = other.section_;
    if (other.held_ != 0) lock();
    return *this;
  }

  virtual ~CSync() { unlock(); }

  // Enters the section if the guard does not hold it.
  void lock() noexcept {
    if (held_ != 0) return;
    held_ = 1;
    if (section_ != nullptr) ::EnterCriticalSection(section_);
  }

  // Leaves the section if the guard holds it.
  void unlock() noexcept {
    if (held_ == 0) return;
    if (section_ != nullptr) ::LeaveCriticalSection(section_);
    held_ = 0;
  }

 private:
  CRITICAL_SECTION* section_;
  std::int32_t held_;
};

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace kelo

#endif  // KELOCOMMON_HPP_

// Outside the include guard, so that a later include with the macro defined
// still brings the names in.
#if defined(KELOCOMMON_GLOBAL_NAMES) && !defined(KELOCOMMON_HPP_GLOBAL_NAMES_)
#define KELOCOMMON_HPP_GLOBAL_NAMES_
using kelo::CSync;
using kelo::Record;
using kelo::strToTime;
#endif
