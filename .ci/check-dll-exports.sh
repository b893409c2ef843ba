#!/usr/bin/env bash
# check-dll-exports.sh DLL [OBJDUMP]: checks the exports and imports of one of
# the library's DLLs, and that capi/kelocommon.def lists exactly its C
# exports. OBJDUMP defaults to the MinGW objdump that reads the DLL's format.
#   kelocommon.dll: exports exactly the library's API (Record's and CSync's
#     members, CSync's vtable and type information, strToTime, the C
#     interface's functions) and imports the shared libgcc, whose one unwinder
#     lets exceptions from the DLL reach the client, and the shared C++
#     runtime, libstdc++-6.dll, so that they are thrown and caught by one
#     runtime (the client's std::uncaught_exceptions() stays right);
#   kelocommon_c.dll: exports exactly the C interface and imports nothing but
#     KERNEL32.dll and msvcrt.dll.
# Either must still export every name of each earlier version's DLL of its
# architecture (abi/kelocommon.dll.ARCH.MAJOR.MINOR.exports; kelocommon_c.dll
# their C names): a name gone, or changed (a C++ name whose parameter types
# changed, say), fails. Every name it exports must be in the list of the
# project's own version (CMakeLists.txt), which names what that version
# adds; a name listed there that the DLL lacks is reported, as that
# version's interface may still be growing.
set -euo pipefail
dll=${1:?usage: check-dll-exports.sh DLL [OBJDUMP]}
objdump=${2:-}
if [ -z "$objdump" ]; then
  case $(od -An -tx1 -j"$(( $(od -An -tu4 -j60 -N4 "$dll") + 4 ))" -N2 "$dll" | tr -d ' ') in
    4c01) arch=i686 ;;    # IMAGE_FILE_MACHINE_I386
    6486) arch=x86_64 ;;  # IMAGE_FILE_MACHINE_AMD64
    *) echo "$dll: not a 32- or 64-bit x86 DLL" >&2; exit 1 ;;
  esac
  objdump=$arch-w64-mingw32-objdump
else
  arch=$("$objdump" -f "$dll" | grep -q 'x86-64' && echo x86_64 || echo i686)
fi
here=$(dirname "$0")
cxxfilt=${objdump%objdump}c++filt

table=$("$objdump" -p "$dll")
names=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$table" |
  sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p')
exports=$("$cxxfilt" --no-strip-underscore <<<"$names")

status=0
c_only=0
[ "$(basename "$dll")" = kelocommon_c.dll ] && c_only=1

# Every name of each earlier version is still there; every name is in the
# list of this version.
version=$(sed -n 's/^  VERSION \([0-9]*\.[0-9]*\)\.[0-9]*$/\1/p' "$here/../CMakeLists.txt")
# names_of LIST: the names of LIST that this DLL must have.
names_of() {
  if [ $c_only -eq 1 ]; then
    grep -v '^_Z' "$1" || true
  else
    cat "$1"
  fi
}
current=$here/../abi/kelocommon.dll.$arch.$version.exports
if [ ! -f "$current" ]; then
  echo "abi/ has no list of the exports of version $version ($(basename "$current"))" >&2
  status=1
fi
for baseline in $(ls "$here"/../abi/kelocommon.dll."$arch".*.exports | sort -V); do
  listed=$(basename "$baseline" .exports)
  listed=${listed#kelocommon.dll.$arch.}
  kept=$(names_of "$baseline")
  gone=$(LC_ALL=C comm -23 <(LC_ALL=C sort <<<"$kept") <(LC_ALL=C sort <<<"$names"))
  if [ "$listed" = "$version" ]; then
    [ -z "$gone" ] || echo "$dll: not (yet) exported of version $version's list: $(tr '\n' ' ' <<<"$gone")"
  elif [ -n "$gone" ]; then
    echo "$dll no longer exports these names of the $listed DLL (removed, or changed):" >&2
    sed 's/^/  /' <<<"$gone" >&2
    status=1
  fi
done
if [ -f "$current" ]; then
  unlisted=$(LC_ALL=C comm -13 <(names_of "$current" | LC_ALL=C sort) <(LC_ALL=C sort <<<"$names"))
  if [ -n "$unlisted" ]; then
    echo "$dll exports names that abi/$(basename "$current") does not list:" >&2
    sed 's/^/  /' <<<"$unlisted" >&2
    status=1
  fi
fi

if [ $c_only -eq 1 ]; then
  allowed='^kelo_[a-z_]+$'
else
  allowed='^(Record::|CSync::|strToTime\(|(vtable|typeinfo|typeinfo name) for CSync$|kelo_[a-z_]+$)'
fi
unexpected=$(grep -Ev "$allowed" <<<"$exports" || true)
if [ -n "$unexpected" ]; then
  echo "$dll exports more than the API:" >&2
  sed 's/^/  /' <<<"$unexpected" >&2
  status=1
fi
[ $c_only -eq 1 ] || for api in 'Record::Record()' 'Record::Record(Record const&)' 'Record::~Record()' \
    'Record::operator=(Record&)' 'Record::clear()' 'Record::get(char const*)' \
    'Record::set(char const*, char const*)' 'Record::parse(char const*, int)' \
    'Record::size()' \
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
if [ $c_only -eq 0 ] && ! grep -qxE "Record::visit\(void \(\*\)\(void\*, char const\*, $size, char const\*, $size\), void\*\)" <<<"$exports"; then
  echo "$dll does not export Record::visit(Visitor, void*)" >&2
  status=1
fi

# The C exports, undecorated, against the module-definition file's list.
def=$here/../capi/kelocommon.def
listed=$(sed -n '/^EXPORTS/,$p' "$def" | sed -n 's/^[[:space:]]\{1,\}\([A-Za-z_][A-Za-z0-9_]*\).*/\1/p' | LC_ALL=C sort)
c_exports=$(grep -v '^_Z' <<<"$names" | LC_ALL=C sort)
if [ "$listed" != "$c_exports" ]; then
  echo "capi/kelocommon.def does not list exactly the C exports of $dll:" >&2
  diff <(echo "$listed") <(echo "$c_exports") |
    sed -n 's/^< /  listed, not exported: /p; s/^> /  exported, not listed: /p' >&2
  status=1
fi
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$table")
if [ $c_only -eq 1 ]; then
  others=$(grep -vxiE 'kernel32\.dll|msvcrt\.dll' <<<"$imports" || true)
  if [ -n "$others" ]; then
    echo "$dll imports more than KERNEL32.dll and msvcrt.dll:" >&2
    sed 's/^/  /' <<<"$others" >&2
    status=1
  fi
else
  if ! grep -Eq '^libgcc_s_(dw2|seh)-1\.dll$' <<<"$imports"; then
    echo "$dll does not use the shared libgcc: exceptions cannot leave it" >&2
    status=1
  fi
  if ! grep -qxF 'libstdc++-6.dll' <<<"$imports"; then
    echo "$dll does not use the shared C++ runtime: its client catches its exceptions with another" >&2
    status=1
  fi
fi
[ $status -eq 0 ] && echo "$dll: exports the API only ($(wc -l <<<"$exports") names, $(wc -l <<<"$c_exports") of them C functions listed in kelocommon.def); imports $(tr '\n' ' ' <<<"$imports")"
exit $status
