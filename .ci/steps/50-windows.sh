# The home platform: the 32-bit Windows DLL, cross-built with MinGW-w64 and
# tested under Wine (the whole suite, the installed kelo.exe run from the
# package's own folder, then a client built against the installed package,
# then the release zip used from empty folders: check-windows-package.sh);
# then the 64-bit DLL, built and tested the same way. First, the configure
# step without llvm-dlltool, and a compile-only 32-bit build with min and
# max defined as macros.
source .ci/lib.sh

# 32-bit Wine comes from the i386 architecture; once it is added, the package
# lists must be read again.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  rm -f "${KELOCOMMON_CI_APT_MARKER:-/tmp/kelocommon-ci-apt}"
fi
# llvm brings llvm-dlltool, which makes the MSVC-format import libraries;
# clang and lld build a client for the MSVC ABI.
ci_install cmake ninja-build googletest binutils llvm clang lld pkg-config unzip \
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine32:i386 wine64

export WINEDEBUG=-all
prefixes=()
stages=()
finish() {
  local p
  for p in "${prefixes[@]}"; do WINEPREFIX=$p wineserver -k 2>/dev/null || true; done
  rm -rf "${stages[@]}"
}
trap finish EXIT

# start_wine DIR: makes the Wine prefix DIR/wineprefix, the one the build's
# toolchain file names, before the first test (that takes seconds). Its
# server is started persistent, and runs until finish: a server that ends
# when its last program has, as Wine's does by default, can be ending just
# as the next program connects, which then fails ("recvmsg: Connection reset
# by peer"); between the package check's programs, the builds take longer
# than that delay.
start_wine() {
  local p=$PWD/$1/wineprefix
  prefixes+=("$p")
  local t=$SECONDS
  mkdir -p "$p"
  WINEPREFIX=$p wineserver -p
  WINEPREFIX=$p wineboot -i </dev/null >/dev/null 2>&1
  echo "--- Wine prefix $p ready in $((SECONDS - t)) s"
}

# run_tests DIR: ctest in DIR. Wine, when loaded heavily, now and then fails
# to start a program at all ("Application could not be started"), or kills
# a program that has done its work (wine_died_after_pass); only then are the
# failed tests run once more.
run_tests() {
  local dir=$1 out=$1/ctest-output.log
  ctest --test-dir "$dir" --output-on-failure --no-tests=error --timeout 300 2>&1 |
    tee "$out" && return 0
  if grep -q 'Application could not be started' "$dir/Testing/Temporary/LastTest.log"; then
    echo "--- $dir: Wine failed to start a test program; the failed tests again"
  elif wine_died_after_pass "$dir" "$out"; then
    echo "--- $dir: Wine crashed as test programs that passed ended; the failed tests again"
  else
    return 1
  fi
  ctest --test-dir "$dir" --output-on-failure --timeout 300 --rerun-failed
}

# wine_died_after_pass DIR OUT: every test that failed in DIR's ctest run,
# whose output is OUT, died of SIGSEGV after GoogleTest's PASSED line and
# printed no FAILED line. That is Wine's own crash (Debian's Wine 8.0, 32-bit):
# each GoogleTest program starts a thread (which watches the main thread's
# end, for its thread-local data), and Wine's signal handler faults in glibc
# when a signal, such as the one that ends the process, meets a thread still
# in Wine's own start-up code; the loader then dies of SIGSEGV, silently.
# A fault in the program or the DLL is never that: Wine reports it as a
# Windows exception, with its backtrace, and the program ends with status
# 0xc0000005.
wine_died_after_pass() {
  awk '
    FNR == NR {
      if (/^The following tests FAILED:/) listed = 1
      else if (listed && match($0, /^\t *[0-9]+ - /)) {
        name = substr($0, RLENGTH + 1)
        if (name !~ / \(SEGFAULT\)$/) bad = 1
        sub(/ \([^()]*\)$/, "", name)
        failed[name] = 1
        n++
      }
      next
    }
    /^[0-9]+\/[0-9]+ Testing: / { name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name) }
    (name in failed) && /^\[  PASSED  \] / { passed[name] = 1 }
    (name in failed) && /^\[  FAILED  \] / { bad = 1 }
    END {
      if (bad || n == 0) exit 1
      for (t in failed) if (!(t in passed)) exit 1
    }' "$2" "$1/Testing/Temporary/LastTest.log"
}

# windows_build PRESET DIR: configures (with the preset's toolchain file and
# warnings as errors), builds and checks the DLL, then runs the whole test
# suite under Wine.
windows_build() {
  local preset=$1 dir=$2 t
  rm -rf "$dir"
  t=$SECONDS
  cmake --preset "$preset" -G Ninja
  cmake --build "$dir"
  echo "--- $dir: cross build in $((SECONDS - t)) s"
  bash .ci/check-dll-exports.sh "$dir/bin/kelocommon.dll"
  bash .ci/check-dll-exports.sh "$dir/bin/kelocommon_c.dll"

  start_wine "$dir"
  t=$SECONDS
  run_tests "$dir"
  echo "--- $dir: tests under Wine in $((SECONDS - t)) s"
}

# minmax_build DIR: a compile-only 32-bit build, tests and tool included,
# with min and max defined as function-like macros in every source of the
# project (KELOCOMMON_MINMAX_MACROS), as the Windows SDK's <windows.h>
# defines them; MinGW's own headers do not, so only this build shows a use
# that such a header would break. Unoptimised: only compiling matters.
minmax_build() {
  local dir=$1 t=$SECONDS
  rm -rf "$dir"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/i686-w64-mingw32.cmake" \
    -DCMAKE_BUILD_TYPE=Debug -DKELOCOMMON_WARNINGS_AS_ERRORS=ON \
    -DKELOCOMMON_BUILD_TESTS=ON -DKELOCOMMON_BUILD_TOOLS=ON -DKELOCOMMON_MINMAX_MACROS=ON >/dev/null
  cmake --build "$dir"
  echo "--- $dir: compiled with min and max as macros in $((SECONDS - t)) s"
}

# missing_dlltool DIR: without llvm-dlltool (named as a file that does not
# exist), a Release build of the Windows package stops at configuring and
# says why; a Debug build goes on without the MSVC-format import libraries.
missing_dlltool() {
  local dir=$1 type out want
  for type in Release Debug; do
    rm -rf "$dir"
    if out=$(cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/i686-w64-mingw32.cmake" \
        -DCMAKE_BUILD_TYPE=$type -DBUILD_TESTING=OFF -DKELOCOMMON_BUILD_TOOLS=OFF \
        -DKELOCOMMON_LLVM_DLLTOOL="$PWD/$dir/no-llvm-dlltool" 2>&1); then
      [ $type = Debug ] || { echo "a Release build without llvm-dlltool configured" >&2; return 1; }
      want='the MSVC-format import libraries are not made'
    else
      [ $type = Release ] || { echo "$out" >&2; return 1; }
      want='a Release build of the Windows package needs it'
    fi
    # CMake wraps its messages' lines.
    grep -qF "$want" <<<"$(tr -s ' \n' '  ' <<<"$out")" || { echo "$out" >&2; return 1; }
  done
  rm -rf "$dir"
  echo "--- without llvm-dlltool: a Release build stops, a Debug build warns"
}

# stage_of DIR: the staging prefix that DIR's package is installed into.
stage_of() { echo "${TMPDIR:-/tmp}/kelocommon-$1-stage"; }

# windows_install DIR: installs the package from DIR into its staging prefix.
windows_install() {
  local stage
  stage=$(stage_of "$1")
  rm -rf "$stage"
  cmake --install "$1" --prefix "$stage"
  stages+=("$stage")
}

# installed_tool DIR: the installed kelo.exe starts from the package's bin/
# alone, as it would for a user who unpacks the package: the build folder is
# not on the DLL search path (nor is the current folder or WINEPATH), so a
# runtime DLL missing from the package stops it. Wine's module errors are
# shown, since they name the missing DLL.
installed_tool() {
  local dir=$1 stage version t=$SECONDS
  stage=$(stage_of "$dir")
  version=$(sed -n 's/^Version: //p' "$stage/lib/pkgconfig/kelocommon.pc")
  echo "--- $stage/bin: $(cd "$stage/bin" && echo *)"
  installed_kelo "$dir" "kelo $version" --version
  installed_kelo "$dir" 'CMD=go;A=x;y;B=2;' record 'B=2;CMD=go;A="x;y"'
  installed_kelo "$dir" '2014 5 29 0 0 0' time 29.05.2014 dd.mm.YYYY
  echo "--- $dir: the installed kelo.exe runs from its own folder ($((SECONDS - t)) s)"
}

# installed_kelo DIR OUTPUT ARG...: the installed kelo.exe of DIR's package,
# run with ARG..., succeeds and writes OUTPUT (carriage returns dropped).
installed_kelo() {
  local dir=$1 want=$2 stage out
  shift 2
  stage=$(stage_of "$dir")
  local prefix=$PWD/$dir/wineprefix
  if ! out=$(cd / && env -u WINEPATH WINEPREFIX="$prefix" WINEDEBUG=-all,err+module \
      timeout 120 wine "$stage/bin/kelo.exe" "$@" </dev/null); then
    echo "$stage/bin/kelo.exe $*: failed" >&2
    return 1
  fi
  out=$(tr -d '\r' <<<"$out")
  if [ "$out" != "$want" ]; then
    printf '%s/bin/kelo.exe %s: wrote\n%s\ninstead of\n%s\n' "$stage" "$*" "$out" "$want" >&2
    return 1
  fi
}

# windows_client DIR TOOLCHAIN: builds the separate client against DIR's
# installed package and runs its tests (tests/windows-client): among them a
# C++ client that catches the library's exceptions thousands of times, whose
# count of exceptions in flight must stay 0 (one C++ runtime), and a host
# that loads and unloads each DLL 300 times, whose private bytes must not
# grow.
windows_client() {
  local dir=$1 toolchain=$2 stage
  stage=$(stage_of "$dir")
  rm -rf "$dir/windows-client"
  cmake -S tests/windows-client -B "$dir/windows-client" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/$toolchain" -DCMAKE_PREFIX_PATH="$stage" \
    -DKELOCOMMON_WINEPREFIX="$PWD/$dir/wineprefix"
  cmake --build "$dir/windows-client"
  run_tests "$dir/windows-client"
  # What the load and unload cycles measured.
  grep -h 'private bytes' "$dir/windows-client/Testing/Temporary/LastTest.log" | tr -d '\r' || true
}

missing_dlltool build-no-dlltool
minmax_build build-minmax32
windows_build mingw32 build-mingw32
windows_install build-mingw32
installed_tool build-mingw32
windows_client build-mingw32 cmake/i686-w64-mingw32.cmake
bash .ci/check-windows-package.sh build-mingw32 "$PWD/build-mingw32/wineprefix"
windows_build mingw64 build-mingw64
windows_install build-mingw64
installed_tool build-mingw64
windows_client build-mingw64 cmake/x86_64-w64-mingw32.cmake
bash .ci/check-windows-package.sh build-mingw64 "$PWD/build-mingw64/wineprefix"
