# The Linux build with warnings as errors, then the README's test command.
source .ci/lib.sh
ci_install build-essential cmake ninja-build libgtest-dev libbenchmark-dev pkg-config

rm -rf build
cmake -S . -B build -G Ninja -DKELOCOMMON_WARNINGS_AS_ERRORS=ON
cmake --build build --target run_example
cmake --build build && ctest --test-dir build --output-on-failure
