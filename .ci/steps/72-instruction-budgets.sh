# Instruction budgets: bench/count_instructions counts, under valgrind, the
# instructions of the work users do (typical messages, parse, get, str,
# strToTime) in a Release build at -O2 without -march=native, and fails when
# any count is above its budget in bench/instruction_budgets.txt. Counts do
# not move with the machine's load, so this gate holds on a shared machine.
source .ci/lib.sh
ci_install build-essential cmake ninja-build libbenchmark-dev python3 valgrind

timeout 600 python3 bench/count_instructions --build-dir build-instructions \
  --jobs "$JOBS"
