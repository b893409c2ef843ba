#!/usr/bin/env bash
# check-dll-exports.sh DLL [OBJDUMP]: fails unless the DLL exports exactly the
# library's API (Record's and CSync's members, CSync's vtable and type
# information, strToTime, the C interface's functions) and imports the shared
# libgcc, whose one unwinder lets exceptions from the DLL reach the client;
# and unless capi/kelocommon.def lists exactly the DLL's C exports. OBJDUMP
# defaults to the MinGW objdump that reads the DLL's format.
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
names=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$table" |
  sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p')
exports=$("$cxxfilt" --no-strip-underscore <<<"$names")

status=0
allowed='^(Record::|CSync::|strToTime\(|(vtable|typeinfo|typeinfo name) for CSync$|kelo_[a-z_]+$)'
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
    'CSync::unlock()' \
    'Record::find(char const*, std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >&)'; do
  if ! grep -qxF "$api" <<<"$exports"; then
    echo "$dll does not export $api" >&2
    status=1
  fi
done
# size_t is unsigned int in the 32-bit DLL, unsigned long long in the 64-bit one.
size='unsigned (int|long long)'
if ! grep -qxE "Record::visit\(void \(\*\)\(void\*, char const\*, $size, char const\*, $size\), void\*\)" <<<"$exports"; then
  echo "$dll does not export Record::visit(Visitor, void*)" >&2
  status=1
fi

# The C exports, undecorated, against the module-definition file's list.
def=$(dirname "$0")/../capi/kelocommon.def
listed=$(sed -n '/^EXPORTS/,$p' "$def" | sed -n 's/^[[:space:]]\{1,\}\([A-Za-z_][A-Za-z0-9_]*\).*/\1/p' | LC_ALL=C sort)
c_exports=$(grep -v '^_Z' <<<"$names" | LC_ALL=C sort)
if [ "$listed" != "$c_exports" ]; then
  echo "capi/kelocommon.def does not list exactly the C exports of $dll:" >&2
  diff <(echo "$listed") <(echo "$c_exports") |
    sed -n 's/^< /  listed, not exported: /p; s/^> /  exported, not listed: /p' >&2
  status=1
fi
if ! grep -Eq 'DLL Name: libgcc_s_(dw2|seh)-1\.dll' <<<"$table"; then
  echo "$dll does not use the shared libgcc: exceptions cannot leave it" >&2
  status=1
fi
[ $status -eq 0 ] && echo "$dll: exports the API only ($(wc -l <<<"$exports") names, $(wc -l <<<"$c_exports") of them C functions listed in kelocommon.def)"
exit $status
