# The whole test suite with assertions on (a Debug build checks the record's
# invariants of entries, arena and tree as it goes), built with coverage
# counters: the lines and branches of the library that the suite runs are
# printed per file (no threshold; it shows what no test reaches). Then the
# races of the freeing operations against every other operation in a plain
# Release build, a few times over: a use-after-free that a sanitizer reports
# only sometimes still crashes a release build. That build is the tree of
# 10-linux-test.sh, configured here when that step has not run.
source .ci/lib.sh
ci_install build-essential cmake ninja-build libgtest-dev libbenchmark-dev pkg-config gcovr

echo "--- debug, with coverage: build-debug"
rm -rf build-debug
# The coverage counters are updated atomically: the suite's threads run the
# same code at once.
cmake -S . -B build-debug -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DKELOCOMMON_WARNINGS_AS_ERRORS=ON -DKELOCOMMON_BUILD_BENCHMARKS=OFF \
  -DCMAKE_C_FLAGS=--coverage -DCMAKE_CXX_FLAGS="--coverage -fprofile-update=atomic" \
  -DCMAKE_EXE_LINKER_FLAGS=--coverage -DCMAKE_SHARED_LINKER_FLAGS=--coverage
cmake --build build-debug
ctest --test-dir build-debug --output-on-failure

echo "--- coverage of record/, timetext/, sync/ and capi/ by the suite"
# Branches that only the compiler made (exception cleanups, unreachable
# ones) are left out, so that those listed are the code's own.
# The seams tests' own builds of the sources are left out too: gcov cannot
# read them beside the library's, and gcovr then waits for ever.
coverage=(gcovr --root . --object-directory build-debug -j "$JOBS"
  --filter '(record|timetext|sync|capi)/' --exclude-directories '.*/CompilerId'
  --exclude-directories '.*/(record|lock)_seams_test\.dir'
  --exclude-throw-branches --exclude-unreachable-branches)
"${coverage[@]}"
"${coverage[@]}" --branches

echo "--- release: build"
cmake -S . -B build -G Ninja -DKELOCOMMON_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build --target stress_test memory_bound_test
build/tests/stress_test --gtest_repeat=5 --gtest_brief=1 \
  --gtest_filter='*FreeingRace*:*RecordStress*'
build/tests/memory_bound_test --gtest_repeat=3 --gtest_brief=1
