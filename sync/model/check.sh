#!/usr/bin/env bash
# Checks the lock's model with spin: the protocol (section.pml) on x86-TSO
# and on a weaker ARM-like order, 2 threads with 2 rounds each and 3 threads
# with one, every state searched; then the planted faults, each of which the
# checker must find. Fails on an error in the protocol, on a search cut
# short, or on a fault that goes unseen.
#   usage: check.sh [work directory]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=${1:-$(mktemp -d)}
mkdir -p "$work"
cd "$work"
cp "$here"/section.pml "$here"/section_broken.pml .

# run MODEL FLAGS...: builds and runs the verifier; prints its report.
run() {
  local model=$1
  shift
  spin "$@" -a "$model" >/dev/null
  gcc -O2 -DSAFETY -DCOLLAPSE -DMEMLIM=2048 -o pan pan.c
  ./pan -m100000
}

status=0
# The protocol: no error, and every state reached.
for flags in "" "-DARM" "-DN=3 -DROUNDS=1" "-DN=3 -DROUNDS=1 -DARM"; do
  # shellcheck disable=SC2086
  report=$(run section.pml $flags)
  states=$(sed -n 's/^ *\([0-9][0-9]*\) states, stored.*/\1/p' <<<"$report")
  if grep -q 'errors: 0$' <<<"$report" &&
    ! grep -qE 'max search depth too small|out of memory' <<<"$report"; then
    echo "model ${flags:-(2 threads, TSO)}: no error, $states states"
  else
    echo "model ${flags:-(2 threads, TSO)}: FAILED" >&2
    echo "$report" >&2
    status=1
  fi
done
# The faults: each must be found.
for check in "section_broken.pml" "section_broken.pml -DARM" \
  "section.pml -DWOKEN_CAS -DN=3 -DROUNDS=1" "section.pml -DRELAXED_LEAVE -DARM"; do
  # shellcheck disable=SC2086
  report=$(run $check)
  if grep -qE 'errors: [1-9]' <<<"$report"; then
    echo "fault $check: found ($(grep -m1 -oE 'pan:1: [^(]*' <<<"$report" | sed 's/ *$//'))"
  else
    echo "fault $check: NOT FOUND" >&2
    echo "$report" >&2
    status=1
  fi
done
exit $status
