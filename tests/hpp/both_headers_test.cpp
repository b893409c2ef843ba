// kelocommon.hpp and the library's own kelocommon.h in one file, in either
// order: the header's classes stay in namespace kelo, apart from the
// library's global ones, and the shared declarations agree. Only kelo's
// classes are used, so the program still needs the C interface alone.

#if defined(KELOCOMMON_TEST_HPP_FIRST)
#include "kelocommon.hpp"
#endif
#if defined(_WIN32) && defined(KELOCOMMON_TEST_HPP_FIRST)
#include <windows.h>  // after the header's own declarations of its calls
#endif
// The library's header itself, not the shim that this folder's tests see.
#include "../../include/kelocommon.h"
#if !defined(KELOCOMMON_TEST_HPP_FIRST)
#if defined(_WIN32)
#include <windows.h>  // before the header's own declarations of its calls
#endif
#include "kelocommon.hpp"
#endif

#include <string>
#include <type_traits>

#include "gtest/gtest.h"

static_assert(!std::is_same_v<kelo::Record, ::Record>,
              "the header's Record is not the library's");
static_assert(!std::is_same_v<kelo::CSync, ::CSync>,
              "the header's CSync is not the library's");
static_assert(
    std::is_same_v<decltype(&kelo::strToTime), decltype(&::strToTime)>,
    "strToTime has one type, calling convention included");
static_assert(std::is_same_v<kelo::Record::Visitor, ::Record::Visitor>,
              "a visitor for one record type serves the other");

TEST(BothHeaders, KeloClassesWorkBesideTheLibrarysDeclarations) {
  kelo::Record r;
  r.set("CMD", "go");
  r.set("a", "1");
  EXPECT_EQ(r.str(), "CMD=go;a=1;");

  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  {
    kelo::CSync guard(&section);
    guard.unlock();
    guard.lock();
  }
  DeleteCriticalSection(&section);

  std::tm t;
  EXPECT_TRUE(kelo::strToTime(&t, "29.05.2014", "dd.mm.YYYY"));
  EXPECT_EQ(t.tm_year, 114);
}
