# The benchmarks build with warnings as errors and each runs briefly once, so
# a broken benchmark (one that fails, crashes, or finds the library and its
# peer disagreeing) fails CI. The full comparison is bench/compare, run by
# hand: its ratios need a quiet machine and a few minutes.
source .ci/lib.sh
ci_install build-essential cmake ninja-build libgtest-dev libbenchmark-dev pkg-config python3

# The tree of 10-linux-test.sh (Release, the benchmarks in it), configured
# here when that step has not run.
cmake -S . -B build -G Ninja -DKELOCOMMON_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build --target kelocommon_bench

out=build/bench-smoke.json
timeout 300 build/bench/kelocommon_bench --benchmark_min_time=0.001 \
  --benchmark_out="$out" --benchmark_out_format=json
if grep -q '"error_occurred": true' "$out"; then
  echo "a benchmark reported an error:" >&2
  grep -B2 -A1 '"error_message"' "$out" >&2
  exit 1
fi
echo "bench smoke: $(grep -c '"run_name"' "$out") benchmarks ran"
# The comparison's table comes out of those results too: every benchmark it
# reads ran, and its arithmetic holds (the ratios mean nothing at this length).
python3 bench/compare --from "$out" >/dev/null
