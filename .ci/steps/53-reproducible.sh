# The release is reproducible: scripts/release, run from two clones of this
# tree at different paths (of different lengths), each building afresh with
# SOURCE_DATE_EPOCH left to the script (the last commit's time), makes the
# same files byte for byte: the two SHA256SUMS are equal. Then, in the first
# clone, it refuses a version without a dated section in CHANGELOG.md, and
# a library that exports a name its version's symbols file lacks.
source .ci/lib.sh
ci_install build-essential cmake ninja-build dpkg-dev unzip binutils llvm git \
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686 \
  binutils-mingw-w64-x86-64 mono-mcs mono-devel mono-utils python3 python3-dev python3-pip python3-setuptools python3-wheel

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

# refused WHY MESSAGE: scripts/release fails in the first clone, saying
# MESSAGE, and writes no release folder.
refused() {
  local why=$1 message=$2 log=$work/refused.log
  rm -rf "$work/refused"
  if (cd "$work/a/kelocommon" && scripts/release --linux-build build-dist/linux "$work/refused") >"$log" 2>&1; then
    echo "scripts/release made a release $why" >&2
    exit 1
  fi
  grep -qF -- "$message" "$log" || { cat "$log" >&2; echo "scripts/release failed $why, without saying so" >&2; exit 1; }
  [ ! -e "$work/refused" ] || { echo "scripts/release wrote $work/refused $why" >&2; exit 1; }
  echo "refused $why: $(grep -F -- "$message" "$log")"
}
clone=$work/a/kelocommon
version=$(sed -n 's/^  VERSION \([0-9][0-9.]*\)$/\1/p' "$clone/CMakeLists.txt")
sed -i "s/^## \[$version\] - .*/## [$version]/" "$clone/CHANGELOG.md"
refused "of a version with no date in CHANGELOG.md" "CHANGELOG.md has no dated section for $version"
git -C "$clone" checkout -q CHANGELOG.md
sed -i '/ kelo_version@Base /d' "$clone/abi/libkelocommon1.symbols"
refused "of a library exporting a name that the symbols file lacks" "lacks: kelo_version"
