# The Python package and the C# binding against the library built here:
# the Python tests with pytest over both implementations (the native module
# built against this library, and ctypes), from a copy of the package with
# the module built in its folder; the source tree's package, with no module
# built, taking ctypes; mypy --strict over the package and a typed use of
# it. Then the C# test program built with mcs and run on mono, once through
# the development link libkelocommon.so and once with only
# libkelocommon.so.1 and the binding's dllmap. (kelocommon.hpp's tests run
# in every ctest suite.)
source .ci/lib.sh
ci_install build-essential cmake ninja-build python3 python3-dev python3-setuptools \
  python3-pytest mypy mono-mcs mono-runtime

# The tree of 22-abi.sh, configured here when that step has not run.
dir=build-relwithdebinfo
ci_relwithdebinfo_tree
cmake --build "$dir"
library=$PWD/$dir/libkelocommon.so.1
test -f "$library"

# Debian's interpreter, the one python3-pytest belongs to, run through the
# command $prefix holds, if any. pytest exits with 5 when it collects no
# test, which must fail this step too.
prefix=()
pytest_run() {
  local status=0
  PYTHONDONTWRITEBYTECODE=1 "${prefix[@]}" /usr/bin/python3 -m pytest -p no:cacheprovider "$@" ||
    status=$?
  if [ "$status" -eq 5 ]; then
    echo "pytest collected no test" >&2
    return 1
  fi
  return "$status"
}

echo "--- Python: the native module, built against $library"
here=$PWD
stage=$here/$dir/python
rm -rf "$stage"
mkdir -p "$stage"
cp -r bindings/python/kelocommon bindings/python/src bindings/python/setup.py \
  bindings/python/pyproject.toml bindings/python/README.md "$stage/"
cp "$library" "$stage/kelocommon/"
(cd "$stage" && CFLAGS="-Wall -Wextra -Werror" KELOCOMMON_NATIVE_LIBRARY=$library \
  KELOCOMMON_NATIVE_INCLUDE=$here/include:$here/$dir/include \
  /usr/bin/python3 setup.py -q build_ext --inplace)
ls "$stage"/kelocommon/_native.abi3.so

echo "--- Python: bindings/python/tests over both implementations"
# KELOCOMMON_IMPLEMENTATION=native: a module that does not import fails the
# run instead of leaving its tests skipped.
KELOCOMMON_IMPLEMENTATION=native KELOCOMMON_LIBRARY=$library PYTHONPATH=$stage \
  pytest_run -v -rs bindings/python/tests

# The races and the freeing tests again over the sanitizer trees of
# 30-sanitizers.sh, where they are: the library and the module under
# AddressSanitizer with UBSan, then under ThreadSanitizer. The interpreter
# is not instrumented: the GIL orders the module's own steps, so what TSan
# checks is the library's lock while a long parse runs without the GIL.
# (The leak test is left out: the sanitizers' allocators hold freed memory.)
python_native() {  # python_native TREE STAGE CFLAGS: the module over TREE's library
  rm -rf "$2"
  mkdir -p "$2"
  cp -r bindings/python/kelocommon bindings/python/src bindings/python/setup.py \
    bindings/python/pyproject.toml bindings/python/README.md "$2/"
  cp "$1/libkelocommon.so.1" "$2/kelocommon/"
  (cd "$2" && CFLAGS="$3" LDFLAGS="$3" KELOCOMMON_NATIVE_LIBRARY=$1/libkelocommon.so.1 \
    KELOCOMMON_NATIVE_INCLUDE=$here/include:$1/include \
    /usr/bin/python3 setup.py -q build_ext --inplace)
}
for kind in address thread; do
  tree=$here/build-${kind:0:1}san
  if [ ! -f "$tree/libkelocommon.so.1" ]; then
    echo "--- Python under $kind sanitizer: no $tree (30-sanitizers.sh), not run"
    continue
  fi
  echo "--- Python under $kind sanitizer: $tree"
  run=()
  case $kind in
    address)
      python_native "$tree" "$tree/python" "-fsanitize=address,undefined -fno-omit-frame-pointer"
      preload="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)" ;;
    thread)
      python_native "$tree" "$tree/python" "-fsanitize=thread"
      preload=$(gcc -print-file-name=libtsan.so)
      if [ "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28)" -gt 28 ]; then
        run=(setarch "$(uname -m)" -R)
      fi ;;
  esac
  prefix=("${run[@]}" env LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 TSAN_OPTIONS=halt_on_error=1)
  KELOCOMMON_IMPLEMENTATION=native KELOCOMMON_LIBRARY=$tree/libkelocommon.so.1 \
    PYTHONPATH=$tree/python pytest_run -q bindings/python/tests \
    -k "Closing or Threads or Freeing or Lifetime or threads"
  prefix=()
done

echo "--- Python: the source tree's package, with no module built, over ctypes"
KELOCOMMON_LIBRARY=$library PYTHONPATH=$PWD/bindings/python PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 -c 'import kelocommon as k
assert k.implementation == "ctypes", k.implementation
r = k.Record()
r.parse(b"a=1")
assert bytes(r) == b"a=1;"'

echo "--- Python: mypy --strict"
(cd bindings/python && MYPYPATH=. mypy --strict --no-incremental --cache-dir=/dev/null \
  kelocommon tests/typed_use.py)

echo "--- C#: bindings/dotnet"
out=$dir/dotnet
rm -rf "$out"
mkdir -p "$out"
mcs -target:library -warn:4 -warnaserror+ -out:"$out/Kelocommon.dll" bindings/dotnet/Kelocommon.cs
mcs -warn:4 -warnaserror+ -r:"$out/Kelocommon.dll" -r:System.Core.dll \
  -out:"$out/KelocommonTests.exe" bindings/dotnet/tests/KelocommonTests.cs
# The build folder holds libkelocommon.so, which DllImport("kelocommon")
# finds on the loader's path.
LD_LIBRARY_PATH=$PWD/$dir timeout 600 mono "$out/KelocommonTests.exe"

# A machine with the runtime library alone: a folder with nothing but
# libkelocommon.so.1, and Kelocommon.dll.config beside the assembly.
runtime=$out/runtime-only
mkdir -p "$runtime/lib" "$runtime/app"
cp "$library" "$runtime/lib/"
cp "$out/Kelocommon.dll" "$out/KelocommonTests.exe" bindings/dotnet/Kelocommon.dll.config "$runtime/app/"
LD_LIBRARY_PATH=$PWD/$runtime/lib timeout 600 mono "$runtime/app/KelocommonTests.exe"
