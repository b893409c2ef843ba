// The C interface: each function calls its C++ counterpart and turns
// std::bad_alloc, the only exception the library throws, into
// KELO_ERROR_NO_MEMORY or a null handle.

#include "kelocommon_c.h"

#include <cstring>
#include <new>
#include <string>

#include "kelocommon.h"

// The handle behind the C type: a Record and nothing else.
struct kelo_record {
  Record record;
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

int kelo_record_assign(kelo_record* target, kelo_record* source) {
  try {
    target->record = source->record;
    return KELO_OK;
  } catch (const std::bad_alloc&) {
    return KELO_ERROR_NO_MEMORY;
  }
}

void kelo_record_clear(kelo_record* record) { record->record.clear(); }

size_t kelo_record_size(kelo_record* record) { return record->record.size(); }

const char* kelo_record_get(kelo_record* record, const char* key) {
  return record->record.get(key);
}

int kelo_record_find(kelo_record* record, const char* key, char* buffer,
                     size_t size, size_t* length) {
  try {
    std::string value;
    if (!record->record.find(key, value)) return 0;
    if (length != nullptr) *length = value.size();
    if (size != 0) {
      const size_t n = value.size() < size ? value.size() : size - 1;
      std::memcpy(buffer, value.data(), n);
      buffer[n] = '\0';
    }
    return 1;
  } catch (const std::bad_alloc&) {
    return KELO_ERROR_NO_MEMORY;
  }
}

int kelo_record_set(kelo_record* record, const char* key, const char* value) {
  try {
    record->record.set(key, value);
    return KELO_OK;
  } catch (const std::bad_alloc&) {
    return KELO_ERROR_NO_MEMORY;
  }
}

int kelo_record_parse(kelo_record* record, const char* text, int32_t length) {
  try {
    record->record.parse(text, length);
    return KELO_OK;
  } catch (const std::bad_alloc&) {
    return KELO_ERROR_NO_MEMORY;
  }
}

size_t kelo_record_str(kelo_record* record, char* buffer, size_t size) {
  return WriteRecordText(record->record, buffer, size);
}

void kelo_record_visit(kelo_record* record, kelo_record_visitor visitor,
                       void* context) {
  record->record.visit(visitor, context);
}

const char* kelo_version(void) { return KELOCOMMON_VERSION_STRING; }

int kelo_str_to_time(struct tm* result, const char* text, const char* format) {
  return strToTime(result, text, format) ? 1 : 0;
}

}  // extern "C"
