// The C interface: each function calls its C++ counterpart and turns what
// it throws into a result (capi/c_result.h), or a null handle for
// std::bad_alloc; no exception leaves.

#include "kelocommon_c.h"

#include <cstddef>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "capi/c_result.h"
#include "kelocommon.h"
#include "record/record_access.h"

// The layout every binding declares: nine 32-bit fields, no padding.
static_assert(sizeof(kelo_time_fields) == 36, "kelo_time_fields is 36 bytes");
static_assert(offsetof(kelo_time_fields, isdst) == 32,
              "kelo_time_fields has no padding");

using kelocommon::CResult;

// The handle behind the C type: a Record and nothing else. Mutable, as a
// lock is: the record guards itself, and the calls that take a read-only
// handle use Record's reads, which change nothing but are not const in the
// exported C++ interface.
struct kelo_record {
  mutable Record record;

  // Whether the calling thread is visiting this record, so that a change
  // is refused without an exception: in a process where a MinGW C++
  // client's shared libgcc took the unwind tables of kelocommon_c.dll (its
  // own libgcc linked in), an exception thrown inside the DLL is not caught
  // there (seen under Wine).
  bool InOwnVisit() const noexcept {
    return kelocommon::RecordAccess::InOwnVisit(record);
  }
};

extern "C" {

kelo_record* kelo_record_new(void) {
  try {
    return new kelo_record{};
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

kelo_record* kelo_record_copy(const kelo_record* source) {
  try {
    return new kelo_record{source->record};
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void kelo_record_free(kelo_record* record) { delete record; }

int kelo_record_assign(kelo_record* target, const kelo_record* source) {
  if (target != source && target->InOwnVisit()) return KELO_ERROR_IN_VISIT;
  return CResult([&] {
    target->record = source->record;
    return KELO_OK;
  });
}

void kelo_record_clear(kelo_record* record) {
  // Refused, with nothing to report it by, from inside its own visit.
  if (record->InOwnVisit()) return;
  CResult([&] {
    record->record.clear();
    return KELO_OK;
  });
}

size_t kelo_record_size(const kelo_record* record) {
  return record->record.size();
}

const char* kelo_record_get(const kelo_record* record, const char* key) {
  return record->record.get(key);
}

int kelo_record_find(const kelo_record* record, const char* key, char* buffer,
                     size_t size, size_t* length) {
  return CResult([&] {
    std::string value;
    if (!record->record.find(key, value)) return 0;
    if (length != nullptr) *length = value.size();
    if (size != 0) {
      const size_t n = value.size() < size ? value.size() : size - 1;
      std::memcpy(buffer, value.data(), n);
      buffer[n] = '\0';
    }
    return 1;
  });
}

int kelo_record_set(kelo_record* record, const char* key, const char* value) {
  if (record->InOwnVisit()) return KELO_ERROR_IN_VISIT;
  return CResult([&] {
    record->record.set(key, value);
    return KELO_OK;
  });
}

int kelo_record_parse(kelo_record* record, const char* text, int32_t length) {
  if (record->InOwnVisit()) return KELO_ERROR_IN_VISIT;
  return CResult([&] {
    record->record.parse(text, length);
    return KELO_OK;
  });
}

size_t kelo_record_str(const kelo_record* record, char* buffer, size_t size) {
  return kelocommon::RecordAccess::WriteText(record->record, buffer, size);
}

void kelo_record_visit(const kelo_record* record, kelo_record_visitor visitor,
                       void* context) {
  record->record.visit(visitor, context);
}

const char* kelo_version(void) { return KELOCOMMON_VERSION_STRING; }

int kelo_str_to_time(struct tm* result, const char* text, const char* format) {
  return strToTime(result, text, format) ? 1 : 0;
}

int kelo_str_to_time_fields(kelo_time_fields* result, const char* text,
                            const char* format) {
  if (result == nullptr) return 0;
  std::tm t;
  const bool read = strToTime(&t, text, format);
  *result =
      kelo_time_fields{t.tm_sec,  t.tm_min,  t.tm_hour, t.tm_mday, t.tm_mon,
                       t.tm_year, t.tm_wday, t.tm_yday, t.tm_isdst};
  return read ? 1 : 0;
}

}  // extern "C"
