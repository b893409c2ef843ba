#!/usr/bin/env bash
# check-dll-exports.sh DLL [OBJDUMP]: fails unless the DLL exports exactly the
# library's API (Record's and CSync's members, CSync's vtable and type
# information, strToTime) and imports the shared libgcc, whose one unwinder
# lets exceptions from the DLL reach the client. OBJDUMP defaults to the
# MinGW objdump that reads the DLL's format.
set -euo pipefail
dll=${1:?usage: check-dll-exports.sh DLL [OBJDUMP]}
objdump=${2:-}
if [ -z "$objdump" ]; then
  case $(od -An -tx1 -j"$(( $(od -An -tu4 -j60 -N4 "$dll") + 4 ))" -N2 "$dll" | tr -d ' ') in
    4c01) objdump=i686-w64-mingw32-objdump ;;    # IMAGE_FILE_MACHINE_I386
    6486) objdump=x86_64-w64-mingw32-objdump ;;  # IMAGE_FILE_MACHINE_AMD64
    *) echo "$dll: not a 32- or 64-bit x86 DLL" >&2; exit 1 ;;
  esac
fi
cxxfilt=${objdump%objdump}c++filt

table=$("$objdump" -p "$dll")
exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$table" |
  sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | "$cxxfilt" --no-strip-underscore)

status=0
allowed='^(Record::|CSync::|strToTime\(|(vtable|typeinfo|typeinfo name) for CSync$)'
unexpected=$(grep -Ev "$allowed" <<<"$exports" || true)
if [ -n "$unexpected" ]; then
  echo "$dll exports more than the API:" >&2
  sed 's/^/  /' <<<"$unexpected" >&2
  status=1
fi
for api in 'Record::Record()' 'Record::Record(Record const&)' 'Record::~Record()' \
    'Record::operator=(Record&)' 'Record::clear()' 'Record::get(char const*)' \
    'Record::set(char const*, char const*)' 'Record::parse(char const*, int)' \
    'Record::str[abi:cxx11]()' 'strToTime(tm*, char const*, char const*)' \
    'CSync::CSync(_RTL_CRITICAL_SECTION*)' 'CSync::CSync(CSync const&)' \
    'CSync::operator=(CSync const&)' 'CSync::~CSync()' 'CSync::lock()' \
    'CSync::unlock()'; do
  if ! grep -qxF "$api" <<<"$exports"; then
    echo "$dll does not export $api" >&2
    status=1
  fi
done
if ! grep -Eq 'DLL Name: libgcc_s_(dw2|seh)-1\.dll' <<<"$table"; then
  echo "$dll does not use the shared libgcc: exceptions cannot leave it" >&2
  status=1
fi
[ $status -eq 0 ] && echo "$dll: exports the API only ($(wc -l <<<"$exports") names)"
exit $status
