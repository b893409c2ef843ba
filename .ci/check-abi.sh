#!/usr/bin/env bash
# check-abi.sh [--baseline OLD] NEW: fails unless the ABI of NEW (a build of
# libkelocommon.so.1 with debugging information, or abidw's XML of one) is
# that of OLD (by default the 1.0 baseline, abi/libkelocommon.so.1.abi) with
# additions only: abidiff's report may list added functions and variables,
# but no removed or changed one, nor a removed symbol.
#
# check-abi.sh --record LIBRARY: writes LIBRARY's ABI as the baseline, which
# is done once per major version.
#
# Only the public headers' types count (abidw's --headers-dir, with private
# types dropped), so the library's internals may change freely.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
baseline=$here/abi/libkelocommon.so.1.abi
headers=(--headers-dir "$here/include" --drop-private-types)

if [ "${1:-}" = --record ]; then
  lib=${2:?usage: check-abi.sh --record LIBRARY}
  abidw "${headers[@]}" --no-show-locs --no-corpus-path --no-comp-dir-path \
    "$lib" >"$baseline"
  echo "check-abi: recorded the ABI of $lib in $baseline"
  exit 0
fi
if [ "${1:-}" = --baseline ]; then
  baseline=${2:?usage: check-abi.sh --baseline OLD NEW}
  shift 2
fi
new=${1:?usage: check-abi.sh [--baseline OLD] NEW}

new_headers=()
case $(head -c4 "$new") in
  $'\x7fELF') new_headers=(--headers-dir2 "$here/include") ;;
esac
status=0
report=$(abidiff --drop-private-types "${new_headers[@]}" "$baseline" "$new") || status=$?
echo "$report"
# abidiff's status: bit 1 an error, bit 2 a usage error, bit 4 some ABI
# difference (an addition is one), bit 8 an incompatible one.
if [ $((status & 11)) -ne 0 ]; then
  echo "check-abi: $new: abidiff failed or found an incompatible change (status $status)" >&2
  exit 1
fi
if grep -E 'changes summary:' <<<"$report" | grep -qE '\b[1-9][0-9]* (Removed|Changed)\b'; then
  echo "check-abi: $new removes or changes what $(basename "$baseline") holds" >&2
  exit 1
fi
echo "check-abi: $new keeps the ABI of $(basename "$baseline")$([ $status -ne 0 ] && echo ', with additions')"
