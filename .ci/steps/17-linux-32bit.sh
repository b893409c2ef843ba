# The record's memory bounds and its behaviour when allocations fail, in a
# 32-bit program: the tests that replace operator new (which the Windows
# DLL does not take from the program, so the 32-bit Windows build cannot
# run them) built with -m32 on Linux, where sizes, pointers and the index's
# items are as small as in the 32-bit DLL; and the lock's tests, over the
# 24 bytes a 32-bit section has. GoogleTest is built from its sources for
# the same target.
source .ci/lib.sh
ci_install build-essential g++-multilib cmake ninja-build googletest

dir=build-linux32
rm -rf "$dir"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKELOCOMMON_WARNINGS_AS_ERRORS=ON -DKELOCOMMON_BUILD_BENCHMARKS=OFF \
  -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
tests=(memory_bound_test record_seams_test alloc_failure_test
  record_internals_test record_test stress_test sync_test lock_seams_test)
cmake --build "$dir" --target "${tests[@]}"
for t in "${tests[@]}"; do
  echo "--- $t"
  "$dir/tests/$t" --gtest_brief=1
done
