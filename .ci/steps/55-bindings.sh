# The Python package and the C# binding against the library built here: the
# Python tests with pytest (the package imported from its folder), then the
# C# test program built with mcs and run on mono, once through the
# development link libkelocommon.so and once with only libkelocommon.so.1
# and the binding's dllmap. (kelocommon.hpp's tests run in every ctest
# suite.)
source .ci/lib.sh
ci_install build-essential cmake ninja-build python3 python3-pytest mono-mcs mono-runtime

# The tree of 22-abi.sh, configured here when that step has not run.
dir=build-relwithdebinfo
ci_relwithdebinfo_tree
cmake --build "$dir"
library=$PWD/$dir/libkelocommon.so.1
test -f "$library"

echo "--- Python: bindings/python"
# Debian's interpreter, the one python3-pytest belongs to. pytest exits with
# 5 when it collects no test, which must fail this step too.
status=0
KELOCOMMON_LIBRARY=$library PYTHONPATH=$PWD/bindings/python PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 -m pytest -v -p no:cacheprovider bindings/python/tests || status=$?
if [ "$status" -eq 5 ]; then
  echo "bindings/python/tests: pytest collected no test" >&2
  exit 1
fi
[ "$status" -eq 0 ]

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
