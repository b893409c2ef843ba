// Stands in for the library's C++ header when its behaviour tests are built
// a second time: they include "kelocommon.h" and get kelocommon.hpp's classes
// under the global names, over the C interface alone.

#ifndef KELOCOMMON_TESTS_HPP_SHIM_KELOCOMMON_H_
#define KELOCOMMON_TESTS_HPP_SHIM_KELOCOMMON_H_

#define KELOCOMMON_GLOBAL_NAMES
#include "kelocommon.hpp"

#endif  // KELOCOMMON_TESTS_HPP_SHIM_KELOCOMMON_H_
