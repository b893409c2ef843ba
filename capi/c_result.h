// Internal: how the C interface turns what a C++ call throws into a result.

#ifndef KELOCOMMON_CAPI_C_RESULT_H_
#define KELOCOMMON_CAPI_C_RESULT_H_

#include <new>
#include <stdexcept>

#include "kelocommon_c.h"

namespace kelocommon {

// Runs `call`, which returns a result, and turns what it throws into one:
// std::bad_alloc into KELO_ERROR_NO_MEMORY, and std::logic_error, which a
// change of a record from inside its own visit gets, into
// KELO_ERROR_IN_VISIT. A std::length_error is exhausted memory (the library
// throws none; caught all the same, before the std::logic_error it derives
// from), and so is anything else: no exception leaves.
template <typename Call>
int CResult(Call&& call) noexcept {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return KELO_ERROR_NO_MEMORY;
  } catch (const std::length_error&) {
    return KELO_ERROR_NO_MEMORY;
  } catch (const std::logic_error&) {
    return KELO_ERROR_IN_VISIT;
  } catch (...) {
    return KELO_ERROR_NO_MEMORY;
  }
}

}  // namespace kelocommon

#endif  // KELOCOMMON_CAPI_C_RESULT_H_
