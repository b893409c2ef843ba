# Clang's thread-safety analysis over the library (sync/thread_annotations.h):
# every access to a record's entries holds its lock, and every function that
# expects the lock held is called with it. The library's clang builds turn a
# fault of the analysis into an error. Then the analysis must bite: record.cpp
# with the hold taken out of Record::get must not compile.
source .ci/lib.sh
ci_install clang-14 cmake ninja-build python3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

CC=clang-14 CXX=clang++-14 cmake -S . -B "$work/build" -G Ninja \
  -DKELOCOMMON_WARNINGS_AS_ERRORS=ON -DBUILD_TESTING=OFF -DKELOCOMMON_BUILD_EXAMPLES=OFF \
  -DKELOCOMMON_BUILD_BENCHMARKS=OFF -DKELOCOMMON_BUILD_TOOLS=OFF \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build "$work/build"

echo "--- the analysis fails Record::get without its hold"
# The library's own command for record.cpp, on a copy without the hold.
awk '/^const char\* Record::get\(/ { in_get = 1 }
     in_get && /SectionHold hold\(/ { in_get = 0; dropped = 1; next }
     { print }
     END { exit dropped ? 0 : 1 }' record/record.cpp >"$work/record.cpp"
command=$(python3 - "$work/build/compile_commands.json" "$PWD/record/record.cpp" <<'PY'
import json, sys
for entry in json.load(open(sys.argv[1])):
    if entry["file"] == sys.argv[2]:
        print(entry["command"])
        break
else:
    sys.exit("no compile command for " + sys.argv[2])
PY
)
compile() { (cd "$work/build" && eval "${command/ -o * -c */ -o /dev/null -c $1}"); }
compile "$PWD/record/record.cpp"  # the command itself works
if compile "$work/record.cpp" 2>"$work/unheld.log"; then
  echo "record.cpp compiled with Record::get reading the entries unlocked" >&2
  exit 1
fi
grep -F "requires holding section 'store_->lock'" "$work/unheld.log"
