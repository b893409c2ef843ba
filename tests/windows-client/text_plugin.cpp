// A plug-in as a Windows client would load one: a DLL that uses kelocommon,
// loaded and unloaded at run time by unload_host.

#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>

#include "kelocommon.h"

// Calls Record::str on the calling thread for a record whose text has
// `size` + 3 bytes, and leaves that text with the library. 1 when the text is
// right, 0 when it is wrong, -1 when memory ran out.
extern "C" __declspec(dllexport) int UseText(unsigned size) {
  try {
    const std::string value(size, 'v');
    Record record;
    record.set("k", value.c_str());
    return record.str().size() == value.size() + 3 ? 1 : 0;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

// Makes the library refuse a change from inside a visit, and catches its
// std::logic_error. 1 when it was refused once and the record is unchanged.
extern "C" __declspec(dllexport) int RefuseChange(unsigned) {
  try {
    Record record;
    record.set("k", "v");
    int refused = 0;
    record.visit([&](const char*, std::size_t, const char*, std::size_t) {
      try {
        record.set("k", "changed");
      } catch (const std::logic_error&) {
        ++refused;
      }
    });
    return refused == 1 && std::string(record.get("k")) == "v" ? 1 : 0;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}
