#!/usr/bin/env bash
# Tests of the kelo tool: each command's output and exit status.
#
#   tests/kelo_test.sh path/to/kelo [GROUP]...
#
# Groups: usage record entries get-set find stdin time (all when none is
# given).
set -uo pipefail

kelo=${1:?usage: kelo_test.sh KELO [GROUP]...}
shift
groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(usage record entries get-set find stdin time)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
input=/dev/null

# run ARG...: runs kelo, bounded in time, with standard input from the file
# $input, or through a pipe from the file $pipe_from when that is set.
pipe_from=
run() {
  if [ -n "$pipe_from" ]; then
    cat "$pipe_from" | timeout 20 "$kelo" "$@" >"$tmp/out" 2>"$tmp/err"
    status=${PIPESTATUS[1]}
  else
    timeout 20 "$kelo" "$@" <"$input" >"$tmp/out" 2>"$tmp/err"
    status=$?
  fi
}

fail() {
  echo "FAIL: $1" >&2
  failures=$((failures + 1))
}

# expect NAME STATUS STDOUT ARG...: kelo ARG... exits with STATUS and writes
# exactly STDOUT; standard error is empty on success and not on failure.
expect() {
  local name=$1 want_status=$2 want_out=$3
  shift 3
  run "$@"
  printf '%s' "$want_out" >"$tmp/want"
  if [ "$status" -ne "$want_status" ]; then
    fail "$name: exit status $status, expected $want_status"
  fi
  if ! cmp -s "$tmp/want" "$tmp/out"; then
    fail "$name: standard output differs"
    echo "  expected: $(od -An -c "$tmp/want" | tr -s ' ' | head -c 300)" >&2
    echo "  actual:   $(od -An -c "$tmp/out" | tr -s ' ' | head -c 300)" >&2
  fi
  if [ "$want_status" -eq 0 ] && [ -s "$tmp/err" ]; then
    fail "$name: unexpected standard error: $(head -c 300 "$tmp/err")"
  fi
  if [ "$want_status" -ne 0 ] && [ ! -s "$tmp/err" ]; then
    fail "$name: no message on standard error"
  fi
}

# err_has NAME TEXT: the last run's standard error holds TEXT.
err_has() {
  grep -qF -- "$2" "$tmp/err" || fail "$1: standard error lacks '$2': $(head -c 300 "$tmp/err")"
}

# out_has NAME TEXT: the last run's standard output holds TEXT.
out_has() {
  grep -qF -- "$2" "$tmp/out" || fail "$1: standard output lacks '$2'"
}

group_usage() {
  local args
  for args in "--help" "-h"; do
    run $args
    [ "$status" -eq 0 ] || fail "kelo $args: exit status $status"
    out_has "kelo $args" "Usage: kelo COMMAND"
    out_has "kelo $args" "record"
    [ -s "$tmp/err" ] && fail "kelo $args: wrote to standard error"
  done
  run record --help
  [ "$status" -eq 0 ] || fail "record --help: exit status $status"
  out_has "record --help" "Usage: kelo record"
  out_has "record --help" '\xNN'
  run time --help
  [ "$status" -eq 0 ] || fail "time --help: exit status $status"
  out_has "time --help" "Usage: kelo time"

  run --version
  [ "$status" -eq 0 ] || fail "--version: exit status $status"
  grep -qE '^kelo [0-9]+\.[0-9]+\.[0-9]+$' "$tmp/out" || fail "--version: $(cat "$tmp/out")"

  # Usage errors: exit status 2, nothing on standard output, the usage of
  # the command (or of kelo) on standard error.
  local -a cases=(
    "Usage: kelo COMMAND|"
    "Usage: kelo COMMAND|frob"
    "Usage: kelo COMMAND|--frob"
    "Usage: kelo record|record --frob"
    "Usage: kelo record|record -x"
    "Usage: kelo record|record --get"
    "Usage: kelo record|record --set"
    "Usage: kelo record|record --set A"
    "Usage: kelo record|record --get A --get B"
    "Usage: kelo record|record --entries --get A A=1"
    "Usage: kelo record|record A=1 B=2"
    "Usage: kelo record|record --getA"
    "Usage: kelo time|time"
    "Usage: kelo time|time a b c"
    "Usage: kelo time|time --frob 2014"
  )
  local c usage
  for c in "${cases[@]}"; do
    usage=${c%%|*}
    read -r -a args <<<"${c#*|}"
    expect "kelo ${c#*|}" 2 "" "${args[@]}"
    err_has "kelo ${c#*|}" "$usage"
  done
}

group_record() {
  expect "record: the example" 0 $'CMD=go;A=x;y;B=2;\n' record 'B=2;CMD=go;A="x;y"'
  expect "record: empty text" 0 $'\n' record ''
  expect "record: no pair" 0 $'\n' record 'just text'
  expect "record: last value wins" 0 $'A=2;\n' record 'A=1;A=2'
  expect "record: every CMD key first" 0 $'CMD=b;cmd=a;a=3;\n' record 'cmd=a;a=3;CMD=b'
  expect "record: bytes from 0x80" 0 $'z=2;\xe9=1;\n' record $'\xe9=1;z=2'
  expect "record: a lone dash is a text" 0 $'\n' record -
  expect "record: -- ends the options" 0 $'-x=1;\n' record -- -x=1
  expect "record: --help after -- is a text" 0 $'\n' record -- --help

  if [ -w /dev/full ]; then
    timeout 20 "$kelo" record A=1 </dev/null >/dev/full 2>"$tmp/err"
    status=$?
    [ "$status" -eq 1 ] || fail "record > /dev/full: exit status $status, expected 1"
    err_has "record > /dev/full" "cannot write"
  fi
}

group_entries() {
  expect "entries: the example" 0 $'CMD\tgo\nA\tx;y\nB\t2\n' \
    record --entries 'B=2;CMD=go;A="x;y"'
  expect "entries: option after TEXT" 0 $'A\t1\n' record 'A=1' --entries
  expect "entries: empty record" 0 "" record --entries ''
  expect "entries: empty key and value" 0 $'\tv\nA\t\n' record --set =v --entries 'A='
  expect "entries: escaped bytes" 0 $'K\\x09\ta\\x5cb\\x01\\x7f\\xe9\\x0a\n' \
    record --entries $'K\t=a\\b\x01\x7f\xe9\n;'
  # Written a=b=z;a=b=z; and a=;b=; : the text alone splits wrongly.
  expect "entries: keys holding =" 0 $'a\tb=z\na=b\tz\n' \
    record --entries '"a=b"=z;a=b=z'
  expect "entries: a key that reads as two" 0 $'a=;b\t\n' record --entries '"a=;b"='
}

group_get_set() {
  expect "get: a value" 0 $'1\n' record --get A 'A=1;B=2'
  expect "get: --get=KEY" 0 $'2\n' record --get=B 'A=1;B=2'
  expect "get: an absent key" 0 $'\n' record --get C 'A=1'
  expect "get: bytes unchanged" 0 $'x\ny\\\n' record --get A $'A="x\ny\\"'
  expect "get: a key given after --" 0 $'v\n' record --get -k -- '-k=v'
  expect "set: replace and add" 0 $'A=1;B=3;C=x=y;\n' \
    record --set B=3 --set C=x=y 'A=1;B=2'
  expect "set: --set=KEY=VALUE" 0 $'A=5;\n' record --set=A=5 'A=1'
  expect "set: the empty key" 0 $'=v;A=1;\n' record --set =v 'A=1'
  expect "set: an empty value" 0 $'A=;\n' record --set A= 'A=1'
  expect "set: applied in order" 0 $'A=2;\n' record --set A=1 --set A=2 ''
  expect "set: before --get" 0 $'9\n' record --set A=9 --get A 'A=1'
  expect "set: before --entries" 0 $'A\t1\nk;\tv;\n' record --set 'k;=v;' --entries 'A=1'
}

group_find() {
  expect "find: a value" 0 $'1\n' record --find A 'A=1;B=2'
  expect "find: --find=KEY" 0 $'2\n' record --find=B 'A=1;B=2'
  expect "find: an empty value" 0 $'\n' record --find A 'A=;B=2'
  expect "find: the empty key" 0 $'v\n' record --set =v --find '' 'A=1'
  expect "find: after --set" 0 $'9\n' record --set A=9 --find A ''
  expect "find: bytes unchanged" 0 $'x\ny\\\n' record --find A $'A="x\ny\\"'
  # What --get cannot tell: no entry at all.
  expect "find: an absent key" 1 "" record --find C 'A=1;c=2'
  err_has "find: an absent key" "no entry under the key 'C'"
  local c
  for c in "--find" "--find A --find B A=1" "--find A --get A A=1" \
      "--entries --find A A=1"; do
    read -r -a args <<<"$c"
    expect "kelo record $c" 2 "" record "${args[@]}"
    err_has "kelo record $c" "Usage: kelo record"
  done
}

group_stdin() {
  printf 'B=2;A=1' >"$tmp/in"
  input=$tmp/in
  expect "stdin: a file" 0 $'A=1;B=2;\n' record
  pipe_from=$tmp/in
  expect "stdin: a pipe" 0 $'A=1;B=2;\n' record
  pipe_from=

  printf 'A=1\0x;B\0=2' >"$tmp/in"
  expect "stdin: zero bytes" 0 $'A=1;B=2;\n' record
  printf '\0=v' >"$tmp/in"
  expect "stdin: a key of one zero byte" 0 $'\tv\n' record --entries
  printf 'A=1\n' >"$tmp/in"
  expect "stdin: the final newline is kept" 0 $'A\t1\\x0a\n' record --entries
  expect "stdin: TEXT given, input unread" 0 $'\n' record ''

  # More than one read's worth, through a pipe.
  head -c 300000 /dev/zero | tr '\0' 'x' >"$tmp/value"
  { printf 'A='; cat "$tmp/value"; } >"$tmp/in"
  { printf 'A='; cat "$tmp/value"; printf ';\n'; } >"$tmp/big-want"
  pipe_from=$tmp/in
  run record
  pipe_from=
  [ "$status" -eq 0 ] || fail "stdin: a long text: exit status $status"
  cmp -s "$tmp/big-want" "$tmp/out" || fail "stdin: a long text: output differs"

  # parse takes a signed 32-bit length: a longer text is refused. A sparse
  # file is refused by its size, before it is read.
  if truncate -s 2147483648 "$tmp/huge" 2>/dev/null; then
    input=$tmp/huge
    expect "stdin: 2^31 bytes" 1 "" record
    err_has "stdin: 2^31 bytes" "longer than 2147483647 bytes"
  fi
  input=/dev/null
}

group_time() {
  expect "time: default layout" 0 $'2014 5 29 9 41 32\n' time '2014-05-29 09:41:32'
  expect "time: text ends first" 0 $'2014 5 29 0 0 0\n' time '2014-05-29'
  expect "time: a format" 0 $'2014 5 29 0 0 0\n' time '29.05.2014' 'dd.mm.YYYY'
  expect "time: no range check" 0 $'0 13 45 0 0 0\n' time '13/45' 'mm/dd'
  expect "time: empty format" 0 $'0 0 0 0 0 0\n' time 'anything' ''
  expect "time: one digit each" 0 $'0 0 0 9 41 0\n' time '9:41' 'H:MM'
  local -a nomatch=(
    "2014/05/29|YYYY-mm-dd"
    "2014-0a-29|YYYY-mm-dd"
    "20145|YYYYY"
    "9:41|HH:MM"
    "2014|yyyy"
  )
  local c
  for c in "${nomatch[@]}"; do
    expect "time: '${c%%|*}' by '${c#*|}'" 1 "" time "${c%%|*}" "${c#*|}"
    err_has "time: '${c%%|*}'" "does not match"
  done
  expect "time: default layout, no match" 1 "" time '2014-05-29T09:41:32'
  expect "time: a text after --" 1 "" time -- -1 Y
}

for g in "${groups[@]}"; do
  case $g in
    usage | record | entries | get-set | find | stdin | time) "group_${g//-/_}" ;;
    *) echo "kelo_test.sh: unknown group '$g'" >&2; exit 2 ;;
  esac
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "kelo: all checks passed (${groups[*]})"
