// A plug-in as a Windows client would load one: a DLL that uses kelocommon,
// loaded and unloaded at run time by unload_host.

#include <cstddef>
#include <new>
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
