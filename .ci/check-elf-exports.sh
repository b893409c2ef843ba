#!/usr/bin/env bash
# Fails unless the dynamic symbol table of the shared library holds exactly
# the C++ API, the C interface and the critical-section calls.
#
#   .ci/check-elf-exports.sh path/to/libkelocommon.so
set -euo pipefail

lib=${1:?usage: check-elf-exports.sh LIBRARY}
[ -f "$lib" ] || { echo "check-elf-exports: no such file: $lib" >&2; exit 1; }

# Demangled names, one each: constructor and destructor variants share a name,
# and the libstdc++ ABI tag on str's name is not part of the API.
expected=$(LC_ALL=C sort -u <<'NAMES'
CSync::CSync(CRITICAL_SECTION*)
CSync::CSync(CSync const&)
CSync::lock()
CSync::operator=(CSync const&)
CSync::unlock()
CSync::~CSync()
DeleteCriticalSection
EnterCriticalSection
InitializeCriticalSection
LeaveCriticalSection
Record::Record()
Record::Record(Record const&)
Record::clear()
Record::find(char const*, std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >&)
Record::get(char const*)
Record::operator=(Record&)
Record::parse(char const*, int)
Record::set(char const*, char const*)
Record::size()
Record::str()
Record::visit(void (*)(void*, char const*, unsigned long, char const*, unsigned long), void*)
Record::~Record()
kelo_record_assign
kelo_record_clear
kelo_record_copy
kelo_record_find
kelo_record_free
kelo_record_get
kelo_record_new
kelo_record_parse
kelo_record_set
kelo_record_size
kelo_record_str
kelo_record_visit
kelo_str_to_time
kelo_str_to_time_fields
kelo_version
strToTime(tm*, char const*, char const*)
typeinfo for CSync
typeinfo name for CSync
vtable for CSync
NAMES
)

# nm prints "address type name"; the name may hold spaces. size_t is
# unsigned int on 32-bit systems: spelt as on 64-bit ones here.
actual=$(nm -D --defined-only -C "$lib" |
  sed -E 's/^[0-9a-fA-F]* *[A-Za-z] //; s/\[abi:[^]]*\]//g; s/unsigned int\b/unsigned long/g' |
  LC_ALL=C sort -u)

if [ "$actual" != "$expected" ]; then
  echo "check-elf-exports: $lib exports a different set of symbols" >&2
  diff <(echo "$expected") <(echo "$actual") |
    sed -n 's/^< /  missing: /p; s/^> /  extra:   /p' >&2
  exit 1
fi
echo "check-elf-exports: $lib exports the API only ($(echo "$expected" | wc -l) names)"
