# The ABI of libkelocommon.so.1 against the baselines in abi/, the 1.0 one
# and the newest: additions pass, a removed or changed function, variable
# or public type fails (.ci/check-abi.sh, with abidiff). First the check
# must fail on a removal: this build taken as the older side and the 1.0
# baseline as the newer, which lacks this build's kelo_version.
source .ci/lib.sh
ci_install build-essential cmake ninja-build abigail-tools

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# abidw reads the types from the debugging information. The tree is the
# bindings step's too.
rm -rf build-relwithdebinfo
ci_relwithdebinfo_tree
cmake --build build-relwithdebinfo
lib=$(readlink -f build-relwithdebinfo/libkelocommon.so.1)

echo "--- the check fails on a removal"
abidw --headers-dir include --drop-private-types "$lib" >"$work/this-build.abi"
if bash .ci/check-abi.sh --baseline "$work/this-build.abi" abi/libkelocommon.so.1.0.abi >"$work/reverse.log" 2>&1; then
  cat "$work/reverse.log"
  echo "check-abi.sh passed a library that lacks a function of its baseline" >&2
  exit 1
fi

echo "--- this build against the 1.0 baseline and the newest"
bash .ci/check-abi.sh "$lib"
