#!/usr/bin/env bash
# check-abi.sh [--baseline OLD] NEW: fails unless the ABI of NEW (a build of
# libkelocommon.so.1 with debugging information, or abidw's XML of one) is
# that of each baseline with additions only: abidiff's report may list added
# functions and variables, but no removed or changed one, nor a removed
# symbol. The baselines are abi/libkelocommon.so.1.MINOR.abi, one for each
# minor version: NEW is held against the first (1.0) and the newest, or
# against OLD alone when given.
#
# check-abi.sh --record LIBRARY: writes LIBRARY's ABI as the baseline of
# the project's version (CMakeLists.txt: 1.1.x writes
# abi/libkelocommon.so.1.1.abi), once a minor version's interface is final.
#
# Only the public headers' types count (abidw's --headers-dir, with private
# types dropped), so the library's internals may change freely.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
headers=(--headers-dir "$here/include" --drop-private-types)

if [ "${1:-}" = --record ]; then
  lib=${2:?usage: check-abi.sh --record LIBRARY}
  version=$(sed -n 's/^  VERSION \([0-9]*\)\.\([0-9]*\)\.[0-9]*$/\1.\2/p' "$here/CMakeLists.txt")
  [ -n "$version" ] || { echo "check-abi: no version in CMakeLists.txt" >&2; exit 1; }
  baseline=$here/abi/libkelocommon.so.${version%%.*}.${version#*.}.abi
  abidw "${headers[@]}" --no-show-locs --no-corpus-path --no-comp-dir-path \
    "$lib" >"$baseline"
  echo "check-abi: recorded the ABI of $lib in $baseline"
  exit 0
fi
baselines=()
if [ "${1:-}" = --baseline ]; then
  baselines=("${2:?usage: check-abi.sh --baseline OLD NEW}")
  shift 2
else
  mapfile -t all < <(ls "$here"/abi/libkelocommon.so.1.*.abi | sort -V)
  [ ${#all[@]} -gt 0 ] || { echo "check-abi: no baseline in abi/" >&2; exit 1; }
  baselines=("${all[0]}")
  [ ${#all[@]} -eq 1 ] || baselines+=("${all[-1]}")
fi
new=${1:?usage: check-abi.sh [--baseline OLD] NEW}

new_headers=()
case $(head -c4 "$new") in
  $'\x7fELF') new_headers=(--headers-dir2 "$here/include") ;;
esac
for baseline in "${baselines[@]}"; do
  status=0
  report=$(abidiff --drop-private-types "${new_headers[@]}" "$baseline" "$new") || status=$?
  echo "$report"
  # abidiff's status: bit 1 an error, bit 2 a usage error, bit 4 some ABI
  # difference (an addition is one), bit 8 an incompatible one.
  if [ $((status & 11)) -ne 0 ]; then
    echo "check-abi: $new: abidiff failed or found an incompatible change against $(basename "$baseline") (status $status)" >&2
    exit 1
  fi
  if grep -E 'changes summary:' <<<"$report" | grep -qE '\b[1-9][0-9]* (Removed|Changed)\b'; then
    echo "check-abi: $new removes or changes what $(basename "$baseline") holds" >&2
    exit 1
  fi
  echo "check-abi: $new keeps the ABI of $(basename "$baseline")$([ $status -ne 0 ] && echo ', with additions')"
done
