# Packaging: the release build installed to a staging prefix; the consumers
# (find_package, pkg-config, add_subdirectory, FetchContent) built and run
# against it or the source tree; the export check, on it and on a clang debug
# build; the C interface from C and from Python's ctypes against it; the
# tool's tests on the installed tool.
source .ci/lib.sh
export CMAKE_GENERATOR=Ninja
ci_install build-essential cmake ninja-build pkg-config binutils clang libgtest-dev libbenchmark-dev

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/stage
version=$(sed -n 's/^  VERSION \([0-9][0-9.]*\)$/\1/p' CMakeLists.txt)
expected=tests/consumers/expected_output.txt

# compare NAME PROGRAM: PROGRAM's output is the expected one.
compare() {
  echo "--- consumer: $1"
  "$2" >"$work/$1.out" </dev/null
  diff -u "$expected" "$work/$1.out"
}

echo "--- presets"
cmake --list-presets=all >/dev/null
# The release preset configures, the optional parts off; what it would build
# is the release build below.
cmake --preset release -B "$work/preset-release" -DKELOCOMMON_BUILD_TESTS=OFF \
  -DKELOCOMMON_BUILD_EXAMPLES=OFF -DKELOCOMMON_BUILD_BENCHMARKS=OFF >/dev/null

# The tree of 10-linux-test.sh (the README's release build), configured here
# when that step has not run.
echo "--- release build, installed to $stage"
cmake -S . -B build -G Ninja -DKELOCOMMON_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build
cmake --install build --prefix "$stage"

for f in include/kelocommon.h include/kelocommon_c.h include/kelocommon_platform.h \
  include/kelocommon_version.h \
  share/doc/kelocommon/LICENSE lib/libkelocommon.so.$version lib/libkelocommon.so.1 \
  lib/libkelocommon.so lib/cmake/kelocommon/kelocommonConfig.cmake \
  lib/cmake/kelocommon/kelocommonConfigVersion.cmake \
  lib/cmake/kelocommon/kelocommonTargets.cmake lib/pkgconfig/kelocommon.pc bin/kelo; do
  [ -e "$stage/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
[ -L "$stage/lib/libkelocommon.so.1" ] && [ -L "$stage/lib/libkelocommon.so" ]
readelf -d "$stage/lib/libkelocommon.so.$version" | grep -F '[libkelocommon.so.1]'

echo "--- exports"
bash .ci/check-elf-exports.sh "$stage/lib/libkelocommon.so.$version"
# Unoptimised clang builds export instantiations of standard templates unless
# the version script keeps them local.
cmake -S . -B "$work/clang-debug" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=OFF -DKELOCOMMON_BUILD_EXAMPLES=OFF \
  -DKELOCOMMON_BUILD_BENCHMARKS=OFF -DKELOCOMMON_BUILD_TOOLS=OFF >/dev/null
cmake --build "$work/clang-debug"
bash .ci/check-elf-exports.sh "$work/clang-debug/libkelocommon.so"

cmake -S tests/consumers/find-package -B "$work/find-package" -G Ninja \
  -DCMAKE_PREFIX_PATH="$stage"
cmake --build "$work/find-package"
compare find-package "$work/find-package/consumer"

export PKG_CONFIG_PATH=$stage/lib/pkgconfig
# The prefix is found from the file's own folder.
[ "$(readlink -f "$(pkg-config --variable=prefix kelocommon)")" = "$(readlink -f "$stage")" ]
[ "$("$stage/bin/kelo" --version)" = "kelo $(pkg-config --modversion kelocommon)" ]
bash tests/consumers/pkg-config/build.sh "$work/pkg-config-consumer"
LD_LIBRARY_PATH=$stage/lib compare pkg-config "$work/pkg-config-consumer"
unset PKG_CONFIG_PATH

for mode in add-subdirectory fetchcontent; do
  cmake -S tests/consumers/add-subdirectory -B "$work/$mode" -G Ninja \
    -DKELOCOMMON_SOURCE_DIR="$PWD" -DUSE_FETCHCONTENT=$([ $mode = fetchcontent ] && echo ON || echo OFF)
  cmake --build "$work/$mode"
  compare "$mode" "$work/$mode/consumer"
  # The consumer's own test only.
  ctest --test-dir "$work/$mode" -N | grep -q '^Total Tests: 1$'
done

echo "--- the C interface from C and from Python"
# C99, every warning an error, linked by the C compiler: the program itself
# needs no C++ runtime.
cc -std=c99 -Wall -Wextra -Wpedantic -Wconversion -Wshadow -Wstrict-prototypes \
  -Wmissing-prototypes -Werror -I"$stage/include" tests/c_api_test.c \
  -L"$stage/lib" -lkelocommon -o "$work/c_api_test"
if readelf -d "$work/c_api_test" | grep -F NEEDED | grep -qvE '\[(libkelocommon\.so\.1|libc\.so\.[0-9]+)\]'; then
  echo "the C program needs more than libkelocommon and libc:" >&2
  readelf -d "$work/c_api_test" | grep -F NEEDED >&2
  exit 1
fi
LD_LIBRARY_PATH=$stage/lib "$work/c_api_test"
command -v python3 >/dev/null || ci_install python3
python3 tests/c_api_test.py "$stage/lib/libkelocommon.so.1"

echo "--- pkg-config file under DESTDIR"
# It names no folder of the install, the staging folder least of all.
DESTDIR=$work/destdir cmake --install build --prefix /opt/kelocommon >/dev/null
grep -qxF 'prefix=${pcfiledir}/../..' "$work/destdir/opt/kelocommon/lib/pkgconfig/kelocommon.pc"
if grep -E "$work|/opt/kelocommon" "$work/destdir/opt/kelocommon/lib/pkgconfig/kelocommon.pc"; then
  echo "kelocommon.pc names a folder of the install" >&2
  exit 1
fi

echo "--- the installed tool"
# It finds the installed library by its run path, not by the environment.
found=$(env -u LD_LIBRARY_PATH ldd "$stage/bin/kelo" | awk '$1 == "libkelocommon.so.1" { print $3 }')
[ "$(readlink -f "$found")" = "$(readlink -f "$stage/lib/libkelocommon.so.1")" ]
bash tests/kelo_test.sh "$stage/bin/kelo"
