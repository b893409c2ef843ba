# The whole test suite under AddressSanitizer with UndefinedBehaviorSanitizer
# (leak detection on), then under ThreadSanitizer. Every report is fatal, so
# any finding fails the step.
source .ci/lib.sh
# g++ brings GCC's sanitizer runtimes (libasan, libubsan, libtsan).
ci_install build-essential cmake ninja-build libgtest-dev

export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# GCC 12's ThreadSanitizer cannot cope with the wider address randomisation of
# newer kernels (vm.mmap_rnd_bits above 28); run without randomisation there.
run=()
if [ "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28)" -gt 28 ]; then
  run=(setarch "$(uname -m)" -R)
fi

for kind in address thread; do
  case $kind in
    address) dir=build-asan ;;
    thread) dir=build-tsan ;;
  esac
  echo "--- $kind: $dir"
  rm -rf "$dir"
  # With debugging information, so that reports name source lines.
  cmake -S . -B "$dir" -G Ninja -DKELOCOMMON_SANITIZE=$kind -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKELOCOMMON_WARNINGS_AS_ERRORS=ON \
    -DKELOCOMMON_BUILD_BENCHMARKS=OFF -DKELOCOMMON_BUILD_TOOLS=OFF
  "${run[@]}" cmake --build "$dir"
  "${run[@]}" ctest --test-dir "$dir" --output-on-failure
done
