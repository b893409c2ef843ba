# The libFuzzer targets, built with clang (AddressSanitizer and Undefined-
# BehaviorSanitizer on every target), each run for 60 s from a copy of its
# seed corpus with the dictionary, after a compile-only clang build of the
# whole tree with min and max defined as macros. A crash, a failed check, a
# leak or a slow input fails the step; the input that did it is kept in
# build-fuzz/artifacts.
source .ci/lib.sh
# libclang-rt-14-dev holds libFuzzer and clang's sanitizer runtimes.
ci_install clang-14 libclang-rt-14-dev cmake ninja-build libgtest-dev libbenchmark-dev

# First, compile only: every target of the project, the fuzz targets and the
# Linux-only tests and benchmarks included, with min and max defined as
# function-like macros (KELOCOMMON_MINMAX_MACROS), as the Windows SDK's
# <windows.h> defines them (the Windows step does the same for the Windows
# sources).
t=$SECONDS
rm -rf build-minmax-fuzz
CC=clang-14 CXX=clang++-14 cmake -S . -B build-minmax-fuzz -G Ninja \
  -DKELOCOMMON_BUILD_FUZZERS=ON -DKELOCOMMON_WARNINGS_AS_ERRORS=ON \
  -DKELOCOMMON_MINMAX_MACROS=ON -DKELOCOMMON_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build-minmax-fuzz
echo "--- build-minmax-fuzz: compiled with min and max as macros in $((SECONDS - t)) s"

dir=build-fuzz
rm -rf "$dir"
CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELOCOMMON_BUILD_FUZZERS=ON -DKELOCOMMON_WARNINGS_AS_ERRORS=ON \
  -DBUILD_TESTING=OFF -DKELOCOMMON_BUILD_EXAMPLES=OFF \
  -DKELOCOMMON_BUILD_BENCHMARKS=OFF -DKELOCOMMON_BUILD_TOOLS=OFF
cmake --build "$dir"

# The checked-in corpus is only read: libFuzzer adds its finds to a copy.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$dir/artifacts"
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

for target in parse time; do
  echo "--- ${target}_fuzzer"
  cp -r "fuzz/corpus/$target" "$work/$target"
  "$dir/fuzz/${target}_fuzzer" -max_total_time=60 -timeout=10 \
    -dict=fuzz/kelocommon.dict -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/${target}-" "$work/$target" </dev/null
done
