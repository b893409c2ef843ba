# The whole test suite with assertions on (a Debug build checks the record's
# invariants of entries, arena and tree as it goes), then the races of the
# freeing operations against every other operation in a plain Release build,
# a few times over: a use-after-free that a sanitizer reports only sometimes
# still crashes a release build.
source .ci/lib.sh
ci_install build-essential cmake ninja-build libgtest-dev

echo "--- debug: build-debug"
rm -rf build-debug
cmake -S . -B build-debug -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DKELOCOMMON_WARNINGS_AS_ERRORS=ON -DKELOCOMMON_BUILD_BENCHMARKS=OFF
cmake --build build-debug
ctest --test-dir build-debug --output-on-failure

echo "--- release: build-release-stress"
rm -rf build-release-stress
cmake -S . -B build-release-stress -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKELOCOMMON_WARNINGS_AS_ERRORS=ON -DKELOCOMMON_BUILD_BENCHMARKS=OFF \
  -DKELOCOMMON_BUILD_TOOLS=OFF -DKELOCOMMON_BUILD_EXAMPLES=OFF
cmake --build build-release-stress --target stress_test memory_bound_test
build-release-stress/tests/stress_test --gtest_repeat=5 --gtest_brief=1 \
  --gtest_filter='*FreeingRace*:*RecordStress*'
build-release-stress/tests/memory_bound_test --gtest_repeat=3 --gtest_brief=1
