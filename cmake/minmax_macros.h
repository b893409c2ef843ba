// Forced into every source of this project's own targets when
// KELOCOMMON_MINMAX_MACROS is on: min and max become the function-like macros
// that the Windows SDK's <windows.h> defines unless NOMINMAX is set, so the
// build fails on any std::min, std::max or numeric_limits<T>::min() and
// max() that a client or a source including that header could not compile.
// Write (std::min)(a, b) and (std::numeric_limits<T>::max)() instead.
//
// The standard headers come first, since they use those names themselves;
// included again later, their include guards skip them. So every standard
// header that the tree includes must be listed here.

#ifndef KELOCOMMON_MINMAX_MACROS_H_
#define KELOCOMMON_MINMAX_MACROS_H_

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iomanip>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#define min(a, b) (((a) < (b)) ? (a) : (b))
#define max(a, b) (((a) > (b)) ? (a) : (b))

#endif  // KELOCOMMON_MINMAX_MACROS_H_
