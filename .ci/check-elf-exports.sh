#!/usr/bin/env bash
# Fails unless the dynamic symbol table of the shared library holds exactly
# the C++ API, the C interface and the critical-section calls, as the
# symbols file abi/libkelocommon1.symbols lists them with the version that
# brought each: a name it does not list fails, and so does a listed name of
# an earlier version that is gone. A name of the project's own version that
# the library lacks is reported, as that version's interface may still be
# growing.
#
#   .ci/check-elf-exports.sh path/to/libkelocommon.so
set -euo pipefail

lib=${1:?usage: check-elf-exports.sh LIBRARY}
[ -f "$lib" ] || { echo "check-elf-exports: no such file: $lib" >&2; exit 1; }
here=$(cd "$(dirname "$0")/.." && pwd)
symbols=$here/abi/libkelocommon1.symbols
version=$(sed -n 's/^  VERSION \([0-9][0-9.]*\)$/\1/p' "$here/CMakeLists.txt")

# The symbols file's lines for this library's word size: NAME VERSION.
case $(od -An -tu1 -j4 -N1 "$lib" | tr -d ' ') in
  1) bits=32 ;;
  2) bits=64 ;;
  *) echo "check-elf-exports: $lib is not an ELF file" >&2; exit 1 ;;
esac
listed=$(sed -n 's/^ \((arch-bits='"$bits"')\)\{0,1\}\([^ (][^ @]*\)@Base \([0-9.]*\)$/\2 \3/p' "$symbols" |
  LC_ALL=C sort)
actual=$(nm -D --defined-only "$lib" | awk '{ print $NF }' | LC_ALL=C sort -u)

status=0
unlisted=$(LC_ALL=C comm -13 <(cut -d' ' -f1 <<<"$listed") <(echo "$actual"))
if [ -n "$unlisted" ]; then
  echo "check-elf-exports: $lib exports names that $(basename "$symbols") does not list:" >&2
  sed 's/^/  /' <<<"$unlisted" >&2
  status=1
fi
missing=$(LC_ALL=C join -v1 <(echo "$listed") <(echo "$actual"))
gone=$(awk -v v="$version" 'NF && $2 != v { print "  " $1 " (" $2 ")" }' <<<"$missing")
if [ -n "$gone" ]; then
  echo "check-elf-exports: $lib no longer exports these names of earlier versions:" >&2
  echo "$gone" >&2
  status=1
fi
pending=$(awk -v v="$version" 'NF && $2 == v { print $1 }' <<<"$missing")
[ -z "$pending" ] || echo "check-elf-exports: not (yet) exported of version $version: $(paste -sd' ' <<<"$pending")"
[ $status -eq 0 ] || exit 1
echo "check-elf-exports: $lib exports the API only ($(wc -l <<<"$actual") names)"
