# The fuzz targets' corpora replayed as ordinary tests, in every build with
# tests: each target's source linked with a small driver instead of libFuzzer.
# Included from the top-level CMakeLists.txt.
foreach(_kelocommon_fuzz_target parse time)
  set(_replay fuzz_${_kelocommon_fuzz_target}_replay)
  add_executable(${_replay}
    ${CMAKE_CURRENT_LIST_DIR}/replay_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/${_kelocommon_fuzz_target}_fuzzer.cpp)
  target_link_libraries(${_replay} PRIVATE kelocommon::kelocommon)
  kelocommon_set_warnings(${_replay})
  if(_kelocommon_fuzz_target STREQUAL "time")
    target_sources(${_replay} PRIVATE ${PROJECT_SOURCE_DIR}/timetext/time_walk.cpp)
    target_include_directories(${_replay} PRIVATE ${PROJECT_SOURCE_DIR})
  else()
    target_sources(${_replay} PRIVATE ${PROJECT_SOURCE_DIR}/record/chain_sort.cpp
      ${PROJECT_SOURCE_DIR}/record/entry_tree.cpp)
    target_include_directories(${_replay} PRIVATE ${PROJECT_SOURCE_DIR})
  endif()
  add_test(NAME fuzz_corpus_${_kelocommon_fuzz_target}
    COMMAND ${_replay} ${CMAKE_CURRENT_LIST_DIR}/corpus/${_kelocommon_fuzz_target})
  set_tests_properties(fuzz_corpus_${_kelocommon_fuzz_target} PROPERTIES TIMEOUT 120)
endforeach()
unset(_replay)
