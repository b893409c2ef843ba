# The release is reproducible: scripts/release, run from two clones of this
# tree at different paths (of different lengths), each building afresh with
# SOURCE_DATE_EPOCH left to the script (the last commit's time), makes the
# same files byte for byte: the two SHA256SUMS are equal.
source .ci/lib.sh
ci_install build-essential cmake ninja-build dpkg-dev unzip binutils llvm git \
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686 \
  binutils-mingw-w64-x86-64 mono-mcs mono-devel python3 python3-pip python3-setuptools python3-wheel

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset SOURCE_DATE_EPOCH

for checkout in "$work/a/kelocommon" "$work/second/place/kelocommon"; do
  echo "--- scripts/release in $checkout"
  git clone -q "$PWD" "$checkout"
  t=$SECONDS
  (cd "$checkout" && scripts/release "$checkout.release" >"$checkout.log" 2>&1) ||
    { cat "$checkout.log" >&2; exit 1; }
  echo "--- $((SECONDS - t)) s"
done
if ! diff -u "$work/a/kelocommon.release/SHA256SUMS" "$work/second/place/kelocommon.release/SHA256SUMS"; then
  echo "two releases of one tree differ (above)" >&2
  exit 1
fi
echo "--- the same $(wc -l <"$work/a/kelocommon.release/SHA256SUMS") files from both paths"
