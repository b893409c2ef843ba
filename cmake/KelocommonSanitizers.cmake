# KELOCOMMON_SANITIZE: "address" (AddressSanitizer with UndefinedBehavior-
# Sanitizer, every report fatal) or "thread" (ThreadSanitizer); applied to
# every target of the build, the shared library included, at compile and at
# link time. KELOCOMMON_BUILD_FUZZERS implies "address" and adds libFuzzer's
# coverage instrumentation to every target, so the fuzz targets see the
# library's branches (clang only; fuzz/CMakeLists.txt checks the compiler).
#
# Included from the top-level CMakeLists.txt before any target is made, so the
# directory-wide options below reach all of them.
set(KELOCOMMON_SANITIZE "" CACHE STRING "Sanitizer build: address or thread")
set_property(CACHE KELOCOMMON_SANITIZE PROPERTY STRINGS "" address thread)

set(_kelocommon_sanitize "${KELOCOMMON_SANITIZE}")
if(KELOCOMMON_BUILD_FUZZERS)
  if(_kelocommon_sanitize STREQUAL "")
    set(_kelocommon_sanitize address)
  elseif(NOT _kelocommon_sanitize STREQUAL "address")
    message(FATAL_ERROR
      "KELOCOMMON_BUILD_FUZZERS needs KELOCOMMON_SANITIZE empty or \"address\", "
      "not \"${KELOCOMMON_SANITIZE}\"")
  endif()
endif()

if(NOT _kelocommon_sanitize STREQUAL "")
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    message(FATAL_ERROR
      "KELOCOMMON_SANITIZE needs GCC or Clang, not ${CMAKE_CXX_COMPILER_ID}")
  endif()

  if(_kelocommon_sanitize STREQUAL "address")
    set(_kelocommon_sanitizers address,undefined)
    # A UBSan finding aborts like an ASan one instead of printing and going on.
    add_compile_options(-fno-sanitize-recover=all)
  elseif(_kelocommon_sanitize STREQUAL "thread")
    set(_kelocommon_sanitizers thread)
  else()
    message(FATAL_ERROR
      "KELOCOMMON_SANITIZE must be empty, \"address\" or \"thread\", "
      "not \"${KELOCOMMON_SANITIZE}\"")
  endif()

  add_compile_options(-fsanitize=${_kelocommon_sanitizers} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${_kelocommon_sanitizers})

  if(KELOCOMMON_BUILD_FUZZERS AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
  message(STATUS "kelocommon: sanitizers ${_kelocommon_sanitizers}")
endif()
