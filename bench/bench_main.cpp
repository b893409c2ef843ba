// The benchmark program's main: Google Benchmark's, run while one more
// thread exists (other_thread.h), so that the first benchmark on several
// threads does not change the cost of every call halfway through the run.
// Both sides of each ratio alike.

#include <benchmark/benchmark.h>

#include "other_thread.h"

int main(int argc, char** argv) {
  const bench::OtherThread other;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
