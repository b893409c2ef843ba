# The benchmarks build with warnings as errors and each runs briefly once, so
# a broken benchmark (one that fails, crashes, or finds the library and its
# peer disagreeing) fails CI. The full comparison is bench/compare, run by
# hand: its ratios need a quiet machine and a few minutes.
source .ci/lib.sh
ci_install build-essential cmake ninja-build libbenchmark-dev

rm -rf build-bench-smoke
cmake -S . -B build-bench-smoke -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKELOCOMMON_WARNINGS_AS_ERRORS=ON -DKELOCOMMON_BUILD_BENCHMARKS=ON \
  -DBUILD_TESTING=OFF -DKELOCOMMON_BUILD_EXAMPLES=OFF -DKELOCOMMON_BUILD_TOOLS=OFF
cmake --build build-bench-smoke --target kelocommon_bench

out=build-bench-smoke/smoke.json
timeout 300 build-bench-smoke/bench/kelocommon_bench --benchmark_min_time=0.001 \
  --benchmark_out="$out" --benchmark_out_format=json
if grep -q '"error_occurred": true' "$out"; then
  echo "a benchmark reported an error:" >&2
  grep -B2 -A1 '"error_message"' "$out" >&2
  exit 1
fi
echo "bench smoke: $(grep -c '"run_name"' "$out") benchmarks ran"
