# Static checks: clang-format (no difference allowed), clang-tidy with the
# project's .clang-tidy files, and cppcheck. Any finding fails the step;
# each suppression is explained where it stands.
source .ci/lib.sh
ci_install clang-format clang-tidy clang cppcheck cmake ninja-build libgtest-dev libbenchmark-dev

# Every C++ file of the project. The Windows-only sources need <windows.h>,
# which the Linux analysis does not have; they are formatted all the same.
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
mapfile -t analysed < <(git ls-files '*.cpp' | grep -vE '_win32\.cpp$|^windows/|^tests/(windows-client|consumers)/')

echo "--- the library's sources include no client wrapper"
# kelocommon.hpp is for clients; what the library shares with it lives in an
# internal header that both include.
if git grep -nE '#include [<"]kelocommon\.hpp[>"]' -- capi record sync timetext windows; then
  echo "the library includes kelocommon.hpp (above)" >&2
  exit 1
fi

echo "--- clang-format"
clang-format --dry-run -Werror "${sources[@]}"

dir=build-lint
rm -rf "$dir"
cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
# Generated sources and headers must exist for the analysis.
cmake --build "$dir" >/dev/null

echo "--- clang-tidy"
# Only files that the build compiles have compile commands.
compiled=()
for f in "${analysed[@]}"; do
  grep -qF "\"$PWD/$f\"" "$dir/compile_commands.json" && compiled+=("$f")
done
run-clang-tidy -p "$dir" -quiet "${compiled[@]}" >"$dir/clang-tidy.log" 2>&1 || {
  sed 's/\x1b\[[0-9;]*m//g' "$dir/clang-tidy.log" | grep -E 'warning:|error:' -A3
  exit 1
}

echo "--- cppcheck"
# useStlAlgorithm: a plain loop is often the clearer code.
# constParameterCallback: benchmark functions must take a non-const state.
cppcheck --project="$dir/compile_commands.json" --library=googletest \
  --enable=warning,style,performance,portability --std=c++17 \
  --inline-suppr --suppress=missingIncludeSystem \
  --suppress=useStlAlgorithm --suppress=constParameterCallback \
  --error-exitcode=1 --quiet -j "$JOBS" -i "$PWD/$dir"
