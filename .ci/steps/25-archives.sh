# The Linux release packages, made by `--target package` from a Release
# build and used as a user would, each from an empty folder:
#   - SHA256SUMS matches; each package holds exactly the listed files;
#   - lintian --pedantic finds no error and no warning in the Debian
#     packages, the debug-symbols ones too; the library's package has no
#     maintainer scripts (its trigger runs ldconfig); each debug-symbols
#     file is named by, and carries, the build id of its binary; the
#     binaries are hardened (relro, now; the tool's checked calls); each
#     package's changelog is CHANGELOG.md's, of this version; the manual
#     page is clean under groff and names every option of `kelo --help`;
#   - the .debs unpacked with dpkg-deb -x into a temporary root: a C program
#     (tests/c_api_test.c, whose kelo_version() must be the project's
#     version) and a C++ one (tests/consumers/typical_use.cpp), each built
#     with the pkg-config files' flags (kelocommon_c.pc for C) and with
#     find_package (kelocommon::c for C), and run; the tool runs;
#   - the .tar.gz unpacked, then moved elsewhere: the same, and the tool
#     finds its library without help; its Python package runs with
#     PYTHONPATH alone, on the archive's library;
#   - in both, the C++ program also over kelocommon.hpp, and linked with the
#     static library (kelocommon::static; pkg-config --static, C and C++,
#     in a static program) runs with no libkelocommon.so to be found.
# The Windows zips are checked in the Windows step.
source .ci/lib.sh
export CMAKE_GENERATOR=Ninja
ci_install build-essential cmake ninja-build pkg-config dpkg-dev file lintian groff-base \
  libgtest-dev libbenchmark-dev gdb

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=$(sed -n 's/^  VERSION \([0-9][0-9.]*\)$/\1/p' CMakeLists.txt)
major=${version%%.*}
arch=$(dpkg --print-architecture)
expected_output=$PWD/tests/consumers/expected_output.txt
tgz=kelocommon-$version-linux-$(uname -m).tar.gz
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
debs=("libkelocommon${major}_${version}_$arch.deb" "libkelocommon-dev_${version}_$arch.deb"
  "kelo_${version}_$arch.deb")
ddebs=("libkelocommon${major}-dbgsym_${version}_$arch.ddeb" "kelo-dbgsym_${version}_$arch.ddeb")

echo "--- packages of a Release build"
# The tree of 10-linux-test.sh, configured here when that step has not run.
# Its tests, examples and benchmarks install nothing (each package's files
# are checked below), so its packages are those of the library and the tool
# built alone.
cmake -S . -B build -G Ninja -DKELOCOMMON_WARNINGS_AS_ERRORS=ON >/dev/null
grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' build/CMakeCache.txt
cmake --build build
rm -rf build/packages
cmake --build build --target package
packages=$PWD/build/packages
(cd "$packages" && sha256sum -c SHA256SUMS)
[ "$(awk '{ print $2 }' "$packages/SHA256SUMS" | LC_ALL=C sort)" = \
  "$(printf '%s\n' "$tgz" "${debs[@]}" "${ddebs[@]}" | LC_ALL=C sort)" ]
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

# use_package NAME PREFIX LIBDIR [SYSROOT]: builds the C and the C++
# programs against the package installed or unpacked at PREFIX, its
# libraries in LIBDIR, with pkg-config's flags and with find_package, and
# runs them and the tool with the library found in LIBDIR; then the
# programs linked with the static library, run with no shared library to
# find. A package for the system's prefix, unpacked into SYSROOT, is read
# by pkg-config as the system would have it there (PKG_CONFIG_SYSROOT_DIR).
use_package() {
  local name=$1 prefix=$2 libdir=$3 out=$work/$1
  mkdir -p "$out"
  export PKG_CONFIG_PATH=$libdir/pkgconfig
  [ -z "${4:-}" ] || export PKG_CONFIG_SYSROOT_DIR=$4
  # The flags lead into PREFIX, wherever it lies.
  local pc
  for pc in kelocommon kelocommon_c; do
    [ "$(readlink -f "$(pkg-config --variable=includedir $pc)")" = "$(readlink -f "$prefix/include")" ]
    [ "$(readlink -f "$(pkg-config --variable=libdir $pc)")" = "$(readlink -f "$libdir")" ]
    [ "$(pkg-config --modversion $pc)" = "$version" ]
  done
  read -r -a flags <<<"$(pkg-config --cflags --libs kelocommon_c)"
  cc -std=c99 -Wall -Wextra -Wpedantic -Werror tests/c_api_test.c -o "$out/c_api_test" "${flags[@]}"
  read -r -a flags <<<"$(pkg-config --cflags --libs kelocommon)"
  bash tests/consumers/pkg-config/build.sh "$out/pkg-config-consumer"
  # The same C++ program over kelocommon.hpp, which takes the C interface
  # alone: a kelocommon.h of the program's own forwards to it.
  mkdir -p "$out/hpp-shim"
  printf '#define KELOCOMMON_GLOBAL_NAMES\n#include <kelocommon.hpp>\n' >"$out/hpp-shim/kelocommon.h"
  c++ -std=c++17 -Wall -Wextra -Werror -I"$out/hpp-shim" tests/consumers/typical_use.cpp \
    -o "$out/hpp-consumer" "${flags[@]}"
  # Static programs: pkg-config --static adds what the static library needs.
  read -r -a flags <<<"$(pkg-config --static --cflags --libs kelocommon)"
  c++ -std=c++17 -Wall -Wextra -Werror -static tests/consumers/typical_use.cpp \
    -o "$out/static-consumer" "${flags[@]}"
  read -r -a flags <<<"$(pkg-config --static --cflags --libs kelocommon_c)"
  cc -std=c99 -Wall -Wextra -Wpedantic -Werror -static tests/c_api_test.c \
    -o "$out/static_c_api_test" "${flags[@]}"
  unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR
  cmake -S tests/consumers/find-package -B "$out/find-package" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$out/find-package" >/dev/null
  grep -q "kelocommon_DIR:PATH=$libdir/cmake/kelocommon" "$out/find-package/CMakeCache.txt"
  cmake -S tests/consumers/find-package -B "$out/find-package-static" -DCMAKE_PREFIX_PATH="$prefix" \
    -DKELOCOMMON_TARGET=kelocommon::static >/dev/null
  cmake --build "$out/find-package-static" >/dev/null
  cmake -S tests/consumers/find-package-c -B "$out/find-package-c" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$out/find-package-c" >/dev/null

  local c_out program
  for program in c_api_test find-package-c/c_consumer; do
    c_out=$(LD_LIBRARY_PATH=$libdir "$out/$program")
    grep -qx "c_api_test: kelo_version() is $version" <<<"$c_out"
    grep -qx 'c_api_test: all checks passed' <<<"$c_out"
  done
  for program in pkg-config-consumer hpp-consumer find-package/consumer; do
    LD_LIBRARY_PATH=$libdir "$out/$program" | diff -u "$expected_output" -
  done
  [ "$(LD_LIBRARY_PATH=$libdir "$prefix/bin/kelo" --version)" = "kelo $version" ]
  echo "$name: the C and C++ programs and the tool run"

  # The statically linked programs need no libkelocommon.so, and run where
  # there is none to find.
  for program in static-consumer static_c_api_test find-package-static/consumer; do
    if readelf -d "$out/$program" | grep -F NEEDED | grep -F libkelocommon; then
      echo "$program, linked with the static library, needs the shared one" >&2
      return 1
    fi
  done
  mkdir "$out/no-library"
  env -u LD_LIBRARY_PATH "$out/static-consumer" | diff -u "$expected_output" -
  (cd "$out/no-library" && env LD_LIBRARY_PATH="$out/no-library" "$out/find-package-static/consumer") |
    diff -u "$expected_output" -
  grep -qx 'c_api_test: all checks passed' <<<"$(env -u LD_LIBRARY_PATH "$out/static_c_api_test")"
  echo "$name: the programs linked with the static library run without the shared one"
}

echo "--- lintian --pedantic"
lintian_out=$(lintian --pedantic --fail-on error,warning --tag-display-limit 0 \
  "${debs[@]/#/$packages/}" "${ddebs[@]/#/$packages/}" 2>&1) || { echo "$lintian_out" >&2; exit 1; }
echo "$lintian_out"
if grep -E '^[WE]: ' <<<"$lintian_out"; then
  echo "lintian warns about the Debian packages" >&2
  exit 1
fi
# The library's package has ldconfig run by its trigger, with no maintainer
# script of its own.
control=$(dpkg-deb --ctrl-tarfile "$packages/${debs[0]}" | tar -t | sed -n 's|^\./\(.\)|\1|p' | LC_ALL=C sort | paste -sd' ')
[ "$control" = "control md5sums shlibs symbols triggers" ] || { echo "${debs[0]} control files: $control" >&2; exit 1; }
# Every package names its source; the library's, and its debug symbols',
# may be installed for several architectures at once.
for deb in "${debs[@]}" "${ddebs[@]}"; do
  [ "$(dpkg-deb -f "$packages/$deb" Source)" = kelocommon ] || { echo "$deb: no Source: kelocommon" >&2; exit 1; }
  case $deb in
    "libkelocommon${major}_"* | "libkelocommon${major}-dbgsym_"*) multiarch_field=same ;;
    *) multiarch_field=no ;;
  esac
  [ "$(dpkg-deb -f "$packages/$deb" Multi-Arch)" = "$multiarch_field" ] ||
    { echo "$deb: Multi-Arch: $(dpkg-deb -f "$packages/$deb" Multi-Arch), not '$multiarch_field'" >&2; exit 1; }
done

echo "--- the Debian packages, unpacked with dpkg-deb -x"
root=$work/deb-root
for deb in "${debs[@]}"; do
  dpkg-deb -x "$packages/$deb" "$root"
done
doc() { printf 'usr/share/doc/%s/changelog.gz\nusr/share/doc/%s/copyright\n' "$1" "$1"; }
lib=usr/lib/$multiarch
same_files "${debs[0]}" "$( (doc "libkelocommon$major"
  printf '%s\n' "$lib/libkelocommon.so.$major" "$lib/libkelocommon.so.$version") | LC_ALL=C sort)" \
  "$(dpkg-deb -c "$packages/${debs[0]}" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | LC_ALL=C sort)"
same_files "${debs[1]}" "$( (doc libkelocommon-dev
  printf 'usr/include/%s\n' kelocommon.h kelocommon.hpp kelocommon_c.h kelocommon_platform.h \
    kelocommon_thread_text.h kelocommon_version.h
  printf "$lib/cmake/kelocommon/%s\n" kelocommonConfig.cmake kelocommonConfigVersion.cmake \
    kelocommonTargets-release.cmake kelocommonTargets.cmake
  printf "$lib/%s\n" libkelocommon.so libkelocommon.a pkgconfig/kelocommon.pc \
    pkgconfig/kelocommon_c.pc) | LC_ALL=C sort)" \
  "$(dpkg-deb -c "$packages/${debs[1]}" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | LC_ALL=C sort)"
same_files "${debs[2]}" "$( (doc kelo; echo usr/bin/kelo; echo usr/share/man/man1/kelo.1.gz) | LC_ALL=C sort)" \
  "$(dpkg-deb -c "$packages/${debs[2]}" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | LC_ALL=C sort)"
grep -q '^License: Expat' "$root/usr/share/doc/libkelocommon$major/copyright"
[ "$(dpkg-deb -f "$packages/${debs[1]}" Depends)" = "libkelocommon$major (= $version)" ]
dpkg-deb -f "$packages/${debs[2]}" Depends | grep -qF "libkelocommon$major (= $version)"

echo "--- the debug symbols, the hardening, the changelogs, the manual page"
# debug_file DDEB BINARY: DDEB holds one .debug file, named by BINARY's build
# id and carrying that id, and BINARY names it.
debug_file() {
  local ddeb=$1 binary=$2 dir id
  dir=$work/dbgsym/$(basename "$ddeb")
  mkdir -p "$dir"
  dpkg-deb -x "$ddeb" "$dir"
  id=$(readelf -n "$binary" | sed -n 's/^ *Build ID: //p')
  [ -n "$id" ] || { echo "$binary has no build id" >&2; return 1; }
  [ "$(cd "$dir" && find . -name '*.debug' | sed 's|^\./||')" = "usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ] ||
    { echo "$ddeb holds no debug file of build id $id" >&2; return 1; }
  [ "$(readelf -n "$dir/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" 2>/dev/null | sed -n 's/^ *Build ID: //p')" = "$id" ]
  # Its debugging information is there, and the binary is stripped of it.
  grep -q '\.debug_info' <<<"$(readelf -S "$dir/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" 2>/dev/null)"
  grep -q '\.gnu_debuglink' <<<"$(readelf -S "$binary")"
  grep -q ', stripped' <<<"$(file "$binary")"
  echo "$(basename "$ddeb"): the debug file of build id $id"
}
debug_file "$packages/${ddebs[0]}" "$root/$lib/libkelocommon.so.$version"
# The debugging information names no folder of the build: the sources are
# relative to /usr/src/kelocommon-VERSION, and gdb finds them in a checkout
# that `directory` names.
library_debug=$(find "$work/dbgsym/${ddebs[0]}" -name '*.debug')
if strings -a "$library_debug" | grep -F "$PWD"; then
  echo "${ddebs[0]} names the build's folders (above)" >&2
  exit 1
fi
dirs=$(readelf --debug-dump=info "$library_debug" 2>/dev/null | sed -n 's/^.*DW_AT_comp_dir *:.*: //p' | sort -u)
[ "$dirs" = "/usr/src/kelocommon-$version" ] ||
  { echo "${ddebs[0]}: compilation folders $dirs, not /usr/src/kelocommon-$version" >&2; exit 1; }
listing=$(gdb -nx -batch -ex "directory $PWD" -ex 'list kelo_record_size' "$library_debug" 2>&1)
grep -qF 'kelo_record_size(' <<<"$listing" ||
  { echo "gdb finds no source of kelo_record_size with directory $PWD: $listing" >&2; exit 1; }
debug_file "$packages/${ddebs[1]}" "$root/usr/bin/kelo"
for binary in "$root/$lib/libkelocommon.so.$version" "$root/usr/bin/kelo"; do
  grep -q 'FLAGS.*BIND_NOW' <<<"$(readelf -d "$binary")" || { echo "$binary: not bound at load" >&2; exit 1; }
  grep -q GNU_RELRO <<<"$(readelf -lW "$binary")" || { echo "$binary: no relro" >&2; exit 1; }
  if readelf -d "$binary" | grep -E 'RPATH|RUNPATH'; then
    echo "$binary: a run path in a Debian package" >&2
    exit 1
  fi
done
grep -q '__[a-z]*printf_chk' <<<"$(objdump -T "$root/usr/bin/kelo")" || { echo "kelo: no checked calls" >&2; exit 1; }
for deb in "${debs[@]}"; do
  package=${deb%%_*}
  zcat "$root/usr/share/doc/$package/changelog.gz" >"$work/changelog"
  [ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ]
done
grep -qF '  * `Record`: a thread-safe record' <<<"$(zcat "$root/usr/share/doc/kelo/changelog.gz")"
# The manual page: clean under groff's warnings, and it names every option
# that the tool's help names.
groff_out=$(zcat "$root/usr/share/man/man1/kelo.1.gz" | groff -man -ww -z -Tutf8 2>&1)
[ -z "$groff_out" ] || { echo "kelo.1: groff: $groff_out" >&2; exit 1; }
page=$(zcat "$root/usr/share/man/man1/kelo.1.gz" | groff -man -Tutf8 -P-cbou 2>/dev/null)
help=$(LD_LIBRARY_PATH=$root/$lib "$root/usr/bin/kelo" --help
  for command in record time; do LD_LIBRARY_PATH=$root/$lib "$root/usr/bin/kelo" $command --help; done)
for option in $(grep -oE '(^|[ [|])--?[a-z][a-z-]*' <<<"$help" | sed 's/^[ [|]//' | sort -u); do
  grep -qF -- "$option" <<<"$page" || { echo "kelo.1 does not name $option" >&2; exit 1; }
done

# The pkg-config files of the Debian packages name the system's prefix as
# it is.
for pc in kelocommon kelocommon_c; do
  grep -qx 'prefix=/usr' "$root/$lib/pkgconfig/$pc.pc" &&
    grep -qxF "libdir=\${prefix}/lib/$multiarch" "$root/$lib/pkgconfig/$pc.pc" &&
    grep -qxF 'includedir=${prefix}/include' "$root/$lib/pkgconfig/$pc.pc" ||
    { echo "$pc.pc of ${debs[1]} does not name /usr plainly:" >&2; cat "$root/$lib/pkgconfig/$pc.pc" >&2; exit 1; }
done

echo "--- the symbols file: a program depends on the version that brought what it calls"
# dpkg-shlibdeps reads the symbols file of the library's package as it is
# built (debian/PACKAGE/DEBIAN/symbols); a program calling only 1.0's
# functions accepts 1.0.0, one calling kelo_record_size needs 1.1.0.
probe=$work/shlibdeps
mkdir -p "$probe/debian"
printf 'Source: probe\n\nPackage: probe\nArchitecture: any\n' >"$probe/debian/control"
dpkg-deb -R "$packages/${debs[0]}" "$probe/debian/libkelocommon$major"
for pair in kelo_record_new:1.0.0 kelo_record_size:1.1.0; do
  call=${pair%%:*}
  printf '#include <kelocommon_c.h>\nint main(void) { kelo_record* r = kelo_record_new();\n  int n = (int)%s;\n  kelo_record_free(r);\n  return n == 0; }\n' \
    "$([ "$call" = kelo_record_new ] && echo '(r != 0)' || echo "$call(r) + 1")" >"$probe/$call.c"
  cc -I"$root/usr/include" "$probe/$call.c" -L"$root/$lib" -lkelocommon -o "$probe/$call"
  depends=$(cd "$probe" && dpkg-shlibdeps -O -e"$call" -l"debian/libkelocommon$major/$lib" 2>/dev/null)
  grep -qF "libkelocommon$major (>= ${pair#*:})" <<<"$depends" ||
    { echo "a program calling $call: $depends, not libkelocommon$major (>= ${pair#*:})" >&2; exit 1; }
  echo "a program calling $call: ${depends#shlibs:Depends=}"
done

use_package deb "$root/usr" "$root/$lib" "$root"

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
include/kelocommon_thread_text.h
include/kelocommon_version.h
lib/cmake/kelocommon/kelocommonConfig.cmake
lib/cmake/kelocommon/kelocommonConfigVersion.cmake
lib/cmake/kelocommon/kelocommonTargets-release.cmake
lib/cmake/kelocommon/kelocommonTargets.cmake
lib/libkelocommon.so
lib/libkelocommon.so.$major
lib/libkelocommon.so.$version
lib/libkelocommon.a
lib/pkgconfig/kelocommon.pc
lib/pkgconfig/kelocommon_c.pc
share/doc/kelocommon/CHANGELOG.md
share/doc/kelocommon/LICENSE
share/doc/kelocommon/README.md
$(ls docs/*.md | sed 's|^|share/doc/kelocommon/|')
share/man/man1/kelo.1
$(sed -n '/^#/!s|^|share/kelocommon/|p' .ci/installed-bindings.txt)
EOF
)" "$(cd "$work/unpacked/$top" && listing)"
mv "$work/unpacked/$top" "$work/moved"
# Stripped, and the tool finds the library beside it without LD_LIBRARY_PATH.
file "$work/moved/lib/libkelocommon.so.$version" "$work/moved/bin/kelo" | grep -v ', stripped' && exit 1
[ "$(env -u LD_LIBRARY_PATH "$work/moved/bin/kelo" record 'B=2;A=1')" = 'A=1;B=2;' ]
use_package tgz "$work/moved" "$work/moved/lib"
# From a folder whose path holds a space, with the README's way of reading
# pkg-config's flags there.
cp -a "$work/moved" "$work/with space"
eval "flags=($(PKG_CONFIG_PATH="$work/with space/lib/pkgconfig" pkg-config --cflags --libs kelocommon_c))"
cc -std=c99 -Wall -Wextra -Werror tests/c_api_test.c -o "$work/with space/c_api_test" "${flags[@]}"
grep -qx 'c_api_test: all checks passed' <<<"$(LD_LIBRARY_PATH="$work/with space/lib" "$work/with space/c_api_test")"
echo "tgz: pkg-config's flags in a folder whose path holds a space"
# The Python package it carries, with PYTHONPATH alone: it finds the
# archive's library from its own place, run from elsewhere.
command -v python3 >/dev/null || ci_install python3
loaded=$(cd / && env -u KELOCOMMON_LIBRARY -u LD_LIBRARY_PATH PYTHONDONTWRITEBYTECODE=1 \
  PYTHONPATH="$work/moved/share/kelocommon/python" python3 -c 'import kelocommon, sys
r = kelocommon.Record(); r.parse("B=2;CMD=go")
assert bytes(r) == b"CMD=go;B=2;" and kelocommon.__version__ == sys.argv[1], (bytes(r), kelocommon.__version__)
print(kelocommon._library.library()._name)' "$version")
[ "$loaded" = "$work/moved/lib/libkelocommon.so.$major" ] ||
  { echo "$tgz: its Python package loaded $loaded" >&2; exit 1; }
echo "tgz: its Python package runs on its lib/libkelocommon.so.$major, with PYTHONPATH alone"
echo "--- the Linux packages: $(cd "$packages" && stat -c '%n %s bytes' "$tgz" "${debs[@]}" "${ddebs[@]}" | paste -sd, -)"
