#!/usr/bin/env bash
# check-windows-package.sh BUILD WINEPREFIX: makes the zip of the MinGW build
# BUILD (`--target package`) and uses it as a Windows user would, each time
# from an empty folder, with the programs run under Wine in WINEPREFIX (a
# started prefix) from outside their folders, so that only the DLLs beside
# a program can be found:
#   - SHA256SUMS matches, and the zip holds exactly the listed files;
#   - both DLLs pass check-dll-exports.sh;
#   - a C program (tests/c_api_test.c) linked through the MSVC-format
#     kelocommon_c.lib runs with kelocommon_c.dll alone beside it, and
#     imports nothing but that DLL and system DLLs; kelo_version() is the
#     project's version; the same program from a C project of CMake's, with
#     find_package's kelocommon::c (on the MinGW import library) and the
#     toolchain file of docs/windows.md, and with the flags of kelocommon_c.pc; and a
#     C program built for the MSVC ABI (clang, lld-link) through the same
#     kelocommon_c.lib, once by hand and once from a CMake project whose
#     find_package's kelocommon::c takes that library;
#   - a MinGW C++ program (tests/consumers/typical_use.cpp) runs with
#     kelocommon.dll and the runtime DLLs beside it, built once with CMake's
#     find_package and the toolchain file of docs/windows.md, once with the flags of
#     the package's kelocommon.pc; and once with CMake's kelocommon::static
#     (lib/libkelocommon.a), run with the runtime DLLs and no kelocommon.dll;
#   - kelo.exe runs from bin/, and takes its arguments as UTF-8;
#   - every DLL and kelo.exe carries a version resource of the project's
#     version.
set -euo pipefail
build=${1:?usage: check-windows-package.sh BUILD WINEPREFIX}
prefix=${2:?usage: check-windows-package.sh BUILD WINEPREFIX}
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
version=$(sed -n 's/^  VERSION \([0-9][0-9.]*\)$/\1/p' "$here/CMakeLists.txt")
[ -n "$version" ] || { echo "no version in CMakeLists.txt" >&2; exit 1; }

if grep -qs 'CMAKE_CXX_SIZEOF_DATA_PTR "8"' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake; then
  triplet=x86_64-w64-mingw32 system=win64 processor=AMD64 libgcc=libgcc_s_seh-1.dll
else
  triplet=i686-w64-mingw32 system=win32 processor=x86 libgcc=libgcc_s_dw2-1.dll
fi
name=kelocommon-$version-$system

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# wine_run DIR PROGRAM ARG...: PROGRAM, started from / so that neither the
# current folder nor WINEPATH offers a DLL; Wine's module errors are shown,
# since they name a missing DLL. Carriage returns are dropped.
wine_run() {
  local dir=$1 program=$2
  shift 2
  (cd / && env -u WINEPATH WINEPREFIX="$prefix" WINEDEBUG=-all,err+module \
    timeout 120 wine "$dir/$program" "$@" </dev/null) | tr -d '\r'
}

echo "--- $name.zip: made, its checksum, its contents"
rm -rf "$build/packages"
cmake --build "$build" --target package >/dev/null
(cd "$build/packages" && sha256sum -c SHA256SUMS)
[ "$(awk '{ print $2 }' "$build/packages/SHA256SUMS")" = "$name.zip" ]
expected=$(LC_ALL=C sort <<EOF
CHANGELOG.md
LICENSE
README.md
THIRD-PARTY-MINGW.txt
$(cd "$here" && ls docs/*.md)
bin/$libgcc
bin/kelo.exe
bin/kelocommon.dll
bin/kelocommon_c.dll
bin/libstdc++-6.dll
bin/libwinpthread-1.dll
$(sed -n '/^#/!s|^|bindings/|p' "$here/.ci/installed-bindings.txt")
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
lib/kelocommon.def
lib/kelocommon.lib
lib/kelocommon_c.def
lib/kelocommon_c.lib
lib/libkelocommon.a
lib/libkelocommon.dll.a
lib/libkelocommon_c.dll.a
lib/pkgconfig/kelocommon.pc
lib/pkgconfig/kelocommon_c.pc
EOF
)
unzip -q "$build/packages/$name.zip" -d "$work/unpacked"
package=$work/unpacked/$name
actual=$(cd "$package" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
if [ "$actual" != "$expected" ]; then
  echo "$name.zip holds other files than listed:" >&2
  diff <(echo "$expected") <(echo "$actual") | sed -n 's/^< /  missing: /p; s/^> /  extra:   /p' >&2
  exit 1
fi
ls -l "$build/packages/$name.zip" "$package/bin"

echo "--- the DLLs' exports and imports"
bash "$here/.ci/check-dll-exports.sh" "$package/bin/kelocommon.dll"
bash "$here/.ci/check-dll-exports.sh" "$package/bin/kelocommon_c.dll"

echo "--- a C program with kelocommon_c.dll alone, through kelocommon_c.lib"
mkdir "$work/c-client"
"$triplet-gcc" -std=c99 -O2 -Wall -Wextra -Wpedantic -Werror -I"$package/include" \
  "$here/tests/c_api_test.c" "$package/lib/kelocommon_c.lib" -o "$work/c-client/c_api_test.exe"
imports=$("$triplet-objdump" -p "$work/c-client/c_api_test.exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
if grep -vxiE 'kelocommon_c\.dll|kernel32\.dll|msvcrt\.dll' <<<"$imports"; then
  echo "the C program imports more than kelocommon_c.dll and system DLLs" >&2
  exit 1
fi
cp "$package/bin/kelocommon_c.dll" "$work/c-client/"

# The toolchain file of docs/windows.md for MinGW clients, made for this architecture.
awk '/^# mingw32\.cmake/ { on = 1 } on && /^```/ { exit } on' "$here/docs/windows.md" |
  sed "s/i686-w64-mingw32/$triplet/g; s/PROCESSOR x86)/PROCESSOR $processor)/" >"$work/toolchain.cmake"
grep -q "CMAKE_CXX_COMPILER $triplet-g++-posix" "$work/toolchain.cmake"

# And a C project of CMake's, whose find_package gives kelocommon::c.
cmake -S "$here/tests/consumers/find-package-c" -B "$work/find-package-c" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DCMAKE_FIND_ROOT_PATH="$package" >/dev/null
cmake --build "$work/find-package-c" >/dev/null
# A MinGW client links the MinGW import library.
grep -q 'lib/libkelocommon_c\.dll\.a' "$work/find-package-c/build.ninja"
cp "$work/find-package-c/c_consumer.exe" "$work/c-client/"
# And with the flags of kelocommon_c.pc.
read -r -a flags <<<"$(PKG_CONFIG_LIBDIR="$package/lib/pkgconfig" pkg-config --cflags --libs kelocommon_c)"
"$triplet-gcc" -std=c99 -Wall -Wextra -Wpedantic -Werror "$here/tests/c_api_test.c" \
  -o "$work/c-client/pkg_config_c_api_test.exe" "${flags[@]}"
for program in c_api_test.exe c_consumer.exe pkg_config_c_api_test.exe; do
  out=$(wine_run "$work/c-client" "$program")
  echo "$program: $out"
  grep -qx "c_api_test: kelo_version() is $version" <<<"$out"
  grep -qx 'c_api_test: all checks passed' <<<"$out"
done

echo "--- an MSVC-ABI C program with kelocommon_c.dll alone, through kelocommon_c.lib"
# Compiled by clang for the MSVC ABI and linked by lld-link, as MSVC's cl and
# link would. Without MSVC's runtime on this machine, the program does
# without one: it imports its few C calls from msvcrt.dll and ExitProcess
# from KERNEL32.dll, through import libraries made here.
mkdir "$work/msvc-client"
if [ $system = win64 ]; then
  msvc_target=x86_64-pc-windows-msvc machine=i386:x86-64 link_machine=x64 exit_process=ExitProcess
else
  msvc_target=i686-pc-windows-msvc machine=i386 link_machine=x86 exit_process=ExitProcess@4
fi
printf 'LIBRARY msvcrt.dll\nEXPORTS\n    printf\n    fflush\n    strcmp\n' >"$work/msvcrt.def"
printf 'LIBRARY KERNEL32.dll\nEXPORTS\n    %s\n' "$exit_process" >"$work/kernel32.def"
llvm-dlltool -k -m $machine -d "$work/msvcrt.def" -l "$work/msvcrt.lib"
llvm-dlltool -k -m $machine -d "$work/kernel32.def" -l "$work/kernel32.lib"
clang --target=$msvc_target -ffreestanding -O2 -Wall -Wextra -Werror \
  -I"$here/tests/windows-package/msvc_abi" -I"$package/include" \
  -c "$here/tests/windows-package/msvc_client.c" -o "$work/msvc_client.obj"
lld-link /nologo /machine:$link_machine /subsystem:console /entry:client_main /nodefaultlib \
  "$work/msvc_client.obj" "$package/lib/kelocommon_c.lib" "$work/msvcrt.lib" "$work/kernel32.lib" \
  /out:"$work/msvc-client/msvc_client.exe"
cp "$package/bin/kelocommon_c.dll" "$work/msvc-client/"
out=$(wine_run "$work/msvc-client" msvc_client.exe)
echo "$out"
grep -qx "version: $version" <<<"$out"
grep -qx 'msvc_client: all checks passed' <<<"$out"

echo "--- the same MSVC-ABI program from a CMake project, with find_package's kelocommon::c"
cmake -S "$here/tests/windows-package/msvc-cmake" -B "$work/msvc-cmake" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$here/tests/windows-package/msvc-cmake/clang-msvc.cmake" \
  -DKELOCOMMON_MSVC_TARGET=$msvc_target -DCMAKE_FIND_ROOT_PATH="$package" \
  -DSYSTEM_LIBRARIES="$work/msvcrt.lib;$work/kernel32.lib" >/dev/null
cmake --build "$work/msvc-cmake" >/dev/null
mkdir "$work/msvc-cmake-client"
cp "$work/msvc-cmake/msvc_client.exe" "$package/bin/kelocommon_c.dll" "$work/msvc-cmake-client/"
out=$(wine_run "$work/msvc-cmake-client" msvc_client.exe)
grep -qx "version: $version" <<<"$out"
grep -qx 'msvc_client: all checks passed' <<<"$out"
echo "msvc-cmake: $(tail -1 <<<"$out")"

echo "--- a MinGW C++ program with kelocommon.dll and the runtime DLLs"
cmake -S "$here/tests/consumers/find-package" -B "$work/find-package" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
  -DCMAKE_FIND_ROOT_PATH="$package" >/dev/null
cmake --build "$work/find-package" >/dev/null
read -r -a flags <<<"$(PKG_CONFIG_LIBDIR="$package/lib/pkgconfig" pkg-config --cflags --libs kelocommon)"
mkdir "$work/cxx-client"
"$triplet-g++-posix" -std=c++17 -Wall -Wextra -Werror "$here/tests/consumers/typical_use.cpp" \
  -o "$work/cxx-client/pkg_config_consumer.exe" "${flags[@]}"
cp "$work/find-package/consumer.exe" "$work/cxx-client/"
for dll in kelocommon.dll "$libgcc" libstdc++-6.dll libwinpthread-1.dll; do
  cp "$package/bin/$dll" "$work/cxx-client/"
done
for program in consumer.exe pkg_config_consumer.exe; do
  diff -u "$here/tests/consumers/expected_output.txt" <(wine_run "$work/cxx-client" "$program")
done

echo "--- the same MinGW C++ program with the static library, without kelocommon.dll"
cmake -S "$here/tests/consumers/find-package" -B "$work/find-package-static" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DCMAKE_FIND_ROOT_PATH="$package" \
  -DKELOCOMMON_TARGET=kelocommon::static >/dev/null
cmake --build "$work/find-package-static" >/dev/null
if "$triplet-objdump" -p "$work/find-package-static/consumer.exe" | grep -i 'DLL Name: kelocommon'; then
  echo "the program linked with libkelocommon.a imports a kelocommon DLL" >&2
  exit 1
fi
mkdir "$work/static-client"
cp "$work/find-package-static/consumer.exe" "$work/static-client/"
for dll in "$libgcc" libstdc++-6.dll libwinpthread-1.dll; do
  cp "$package/bin/$dll" "$work/static-client/"
done
diff -u "$here/tests/consumers/expected_output.txt" <(wine_run "$work/static-client" consumer.exe)

echo "--- kelo.exe from bin/"
[ "$(wine_run "$package/bin" kelo.exe --version)" = "kelo $version" ]
# A typed e-acute reaches the tool as its UTF-8 bytes, whatever the code page.
[ "$(wine_run "$package/bin" kelo.exe record $'k=\xc3\xa9' | od -An -tx1 | tr -d ' \n')" = 6b3dc3a93b0a ]
[ "$(wine_run "$package/bin" kelo.exe record --get $'\xc3\xa9' $'\xc3\xa9=1')" = 1 ]

echo "--- version resources"
mkdir "$work/version-info"
"$triplet-gcc" -std=c99 -Wall -Wextra -Werror "$here/tests/windows-package/version_info.c" \
  -o "$work/version-info/version_info.exe" -lversion
IFS=. read -r major minor patch <<<"$version"
for file in kelocommon.dll kelocommon_c.dll kelo.exe; do
  cp "$package/bin/$file" "$work/version-info/"
  line=$(wine_run "$work/version-info" version_info.exe "$file")
  echo "$line"
  for field in "fixed=$major.$minor.$patch.0" "FileVersion=$version" "ProductVersion=$version" \
      "ProductName=kelocommon" "OriginalFilename=$file"; do
    grep -qF "|$field|" <<<"$line|" || { echo "$file: no $field in its version resource" >&2; exit 1; }
  done
  grep -qE '\|FileDescription=[^|]+' <<<"$line" || { echo "$file: no description" >&2; exit 1; }
done
echo "--- $name.zip: $(stat -c %s "$build/packages/$name.zip") bytes, used from empty folders"
