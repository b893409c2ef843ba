# The Linux release packages, made by `--target package` from a Release
# build and used as a user would, each from an empty folder:
#   - SHA256SUMS matches; each package holds exactly the listed files;
#   - lintian finds no error in the Debian packages;
#   - the .debs unpacked with dpkg-deb -x into a temporary root: a C program
#     (tests/c_api_test.c, whose kelo_version() must be the project's
#     version) and a C++ one (tests/consumers/typical_use.cpp), each built
#     with kelocommon.pc's flags and with find_package, and run; the tool
#     runs;
#   - the .tar.gz unpacked, then moved elsewhere: the same, and the tool
#     finds its library without help; its Python package runs;
#   - in both, the C++ program also over kelocommon.hpp.
# The Windows zips are checked in the Windows step.
source .ci/lib.sh
export CMAKE_GENERATOR=Ninja
ci_install build-essential cmake ninja-build pkg-config dpkg-dev file lintian

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=$(sed -n 's/^  VERSION \([0-9][0-9.]*\)$/\1/p' CMakeLists.txt)
major=${version%%.*}
arch=$(dpkg --print-architecture)
expected_output=$PWD/tests/consumers/expected_output.txt
tgz=kelocommon-$version-linux-$(uname -m).tar.gz
debs=("libkelocommon${major}_${version}_$arch.deb" "libkelocommon-dev_${version}_$arch.deb"
  "kelo_${version}_$arch.deb")

echo "--- packages of a Release build"
rm -rf build-package
cmake -S . -B build-package -DBUILD_TESTING=OFF -DKELOCOMMON_BUILD_EXAMPLES=OFF \
  -DKELOCOMMON_BUILD_BENCHMARKS=OFF -DKELOCOMMON_WARNINGS_AS_ERRORS=ON >/dev/null
grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' build-package/CMakeCache.txt
cmake --build build-package
cmake --build build-package --target package
packages=$PWD/build-package/packages
(cd "$packages" && sha256sum -c SHA256SUMS)
[ "$(awk '{ print $2 }' "$packages/SHA256SUMS" | LC_ALL=C sort)" = \
  "$(printf '%s\n' "$tgz" "${debs[@]}" | LC_ALL=C sort)" ]
ls -l "$packages"

# same_files NAME EXPECTED ACTUAL: the two lists of paths are equal.
same_files() {
  if [ "$2" != "$3" ]; then
    echo "$1 holds other files than listed:" >&2
    diff <(echo "$2") <(echo "$3") | sed -n 's/^< /  missing: /p; s/^> /  extra:   /p' >&2
    return 1
  fi
}
# listing: the files and links under the current folder, sorted.
listing() { find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort; }

# use_package NAME PREFIX: builds the C and the C++ programs against the
# package installed or unpacked at PREFIX, with pkg-config's flags and with
# find_package, and runs them and the tool with the library found in PREFIX.
use_package() {
  local name=$1 prefix=$2 out=$work/$1
  mkdir -p "$out"
  export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
  # The flags lead into PREFIX, wherever it lies.
  [ "$(readlink -f "$(pkg-config --variable=includedir kelocommon)")" = "$(readlink -f "$prefix/include")" ]
  [ "$(pkg-config --modversion kelocommon)" = "$version" ]
  read -r -a flags <<<"$(pkg-config --cflags --libs kelocommon)"
  cc -std=c99 -Wall -Wextra -Wpedantic -Werror tests/c_api_test.c -o "$out/c_api_test" "${flags[@]}"
  bash tests/consumers/pkg-config/build.sh "$out/pkg-config-consumer"
  # The same C++ program over kelocommon.hpp, which takes the C interface
  # alone: a kelocommon.h of the program's own forwards to it.
  mkdir -p "$out/hpp-shim"
  printf '#define KELOCOMMON_GLOBAL_NAMES\n#include <kelocommon.hpp>\n' >"$out/hpp-shim/kelocommon.h"
  c++ -std=c++17 -Wall -Wextra -Werror -I"$out/hpp-shim" tests/consumers/typical_use.cpp \
    -o "$out/hpp-consumer" "${flags[@]}"
  unset PKG_CONFIG_PATH
  cmake -S tests/consumers/find-package -B "$out/find-package" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$out/find-package" >/dev/null
  grep -q "kelocommon_DIR:PATH=$prefix/lib/cmake/kelocommon" "$out/find-package/CMakeCache.txt"
  cmake -S tests/consumers/find-package-c -B "$out/find-package-c" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$out/find-package-c" >/dev/null

  local c_out program
  for program in c_api_test find-package-c/c_consumer; do
    c_out=$(LD_LIBRARY_PATH=$prefix/lib "$out/$program")
    grep -qx "c_api_test: kelo_version() is $version" <<<"$c_out"
    grep -qx 'c_api_test: all checks passed' <<<"$c_out"
  done
  for program in pkg-config-consumer hpp-consumer find-package/consumer; do
    LD_LIBRARY_PATH=$prefix/lib "$out/$program" | diff -u "$expected_output" -
  done
  [ "$(LD_LIBRARY_PATH=$prefix/lib "$prefix/bin/kelo" --version)" = "kelo $version" ]
  echo "$name: the C and C++ programs and the tool run"
}

echo "--- lintian"
lintian --fail-on error --tag-display-limit 0 "${debs[@]/#/$packages/}"

echo "--- the Debian packages, unpacked with dpkg-deb -x"
root=$work/deb-root
for deb in "${debs[@]}"; do
  dpkg-deb -x "$packages/$deb" "$root"
done
doc() { printf 'usr/share/doc/%s/changelog.gz\nusr/share/doc/%s/copyright\n' "$1" "$1"; }
same_files "${debs[0]}" "$( (doc "libkelocommon$major"
  printf '%s\n' "usr/lib/libkelocommon.so.$major" "usr/lib/libkelocommon.so.$version") | LC_ALL=C sort)" \
  "$(dpkg-deb -c "$packages/${debs[0]}" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | LC_ALL=C sort)"
same_files "${debs[1]}" "$( (doc libkelocommon-dev
  printf 'usr/include/%s\n' kelocommon.h kelocommon.hpp kelocommon_c.h kelocommon_platform.h \
    kelocommon_version.h
  printf 'usr/lib/cmake/kelocommon/%s\n' kelocommonConfig.cmake kelocommonConfigVersion.cmake \
    kelocommonTargets-release.cmake kelocommonTargets.cmake
  printf '%s\n' usr/lib/libkelocommon.so usr/lib/pkgconfig/kelocommon.pc) | LC_ALL=C sort)" \
  "$(dpkg-deb -c "$packages/${debs[1]}" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | LC_ALL=C sort)"
same_files "${debs[2]}" "$( (doc kelo; echo usr/bin/kelo) | LC_ALL=C sort)" \
  "$(dpkg-deb -c "$packages/${debs[2]}" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | LC_ALL=C sort)"
grep -q '^License: Expat' "$root/usr/share/doc/libkelocommon$major/copyright"
[ "$(dpkg-deb -f "$packages/${debs[1]}" Depends)" = "libkelocommon$major (= $version)" ]
dpkg-deb -f "$packages/${debs[2]}" Depends | grep -qF "libkelocommon$major (= $version)"
use_package deb "$root/usr"

echo "--- $tgz, unpacked and moved"
mkdir "$work/unpacked"
tar -xzf "$packages/$tgz" -C "$work/unpacked"
top=${tgz%.tar.gz}
same_files "$tgz" "$(LC_ALL=C sort <<EOF
bin/kelo
include/kelocommon.h
include/kelocommon.hpp
include/kelocommon_c.h
include/kelocommon_platform.h
include/kelocommon_version.h
lib/cmake/kelocommon/kelocommonConfig.cmake
lib/cmake/kelocommon/kelocommonConfigVersion.cmake
lib/cmake/kelocommon/kelocommonTargets-release.cmake
lib/cmake/kelocommon/kelocommonTargets.cmake
lib/libkelocommon.so
lib/libkelocommon.so.$major
lib/libkelocommon.so.$version
lib/pkgconfig/kelocommon.pc
share/doc/kelocommon/LICENSE
share/doc/kelocommon/README.md
$(sed -n '/^#/!s|^|share/kelocommon/|p' .ci/installed-bindings.txt)
EOF
)" "$(cd "$work/unpacked/$top" && listing)"
mv "$work/unpacked/$top" "$work/moved"
# Stripped, and the tool finds the library beside it without LD_LIBRARY_PATH.
file "$work/moved/lib/libkelocommon.so.$version" "$work/moved/bin/kelo" | grep -v ', stripped' && exit 1
[ "$(env -u LD_LIBRARY_PATH "$work/moved/bin/kelo" record 'B=2;A=1')" = 'A=1;B=2;' ]
use_package tgz "$work/moved"
# The Python package it carries, with the library it carries.
command -v python3 >/dev/null || ci_install python3
KELOCOMMON_LIBRARY=$work/moved/lib/libkelocommon.so.$major PYTHONPATH=$work/moved/share/kelocommon/python \
  python3 -c 'import kelocommon, sys
r = kelocommon.Record(); r.parse("B=2;CMD=go")
assert bytes(r) == b"CMD=go;B=2;" and kelocommon.__version__ == sys.argv[1], (bytes(r), kelocommon.__version__)' "$version"
echo "tgz: its Python package runs"
echo "--- the Linux packages: $(cd "$packages" && stat -c '%n %s bytes' "$tgz" "${debs[@]}" | paste -sd, -)"
