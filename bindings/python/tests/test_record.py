"""Record against the built library, over each implementation (the fixture
`kc`, conftest.py)."""

import collections.abc
import copy
import gc
import os
import pickle
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

import kelocommon
from implementations import PARSE_WITHOUT_GIL_BYTES, named

# The folders that hold the package and these tests, for a program run on
# its own.
PACKAGE_PARENT = str(Path(kelocommon.__file__).resolve().parent.parent)
TESTS = str(Path(__file__).resolve().parent)
CLOSED = "operation on a closed Record"


def run_program(kc, program, *args, timeout=600):
    """`program` run by this interpreter over implementation `kc`; its
    exit code, output and error output."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([PACKAGE_PARENT, TESTS])
    env["KELOCOMMON_TEST_IMPLEMENTATION"] = kc.name
    return subprocess.run([sys.executable, "-c", program, *map(str, args)], env=env,
                          capture_output=True, text=True, timeout=timeout)


@pytest.fixture
def r(kc):
    record = kc.Record()
    yield record
    record.close()


@pytest.fixture
def abc(kc):
    record = kc.Record()
    record.parse(b"b=2;a=1;CMD=go")
    yield record
    record.close()


class TestContents:
    @pytest.mark.parametrize("set_order, key_order", [
        ([b"b", b"a", b"ab", b"7"], [b"7", b"a", b"ab", b"b"]),
        ([b"\xe9", b"z"], [b"z", b"\xe9"]),
        ([b"x", b""], [b"", b"x"]),
        ([b"B", b"a", b"A"], [b"A", b"B", b"a"]),
    ])
    def test_keys_in_unsigned_byte_order_prefix_first(self, r, set_order, key_order):
        for i, key in enumerate(set_order):
            r[key] = str(i)
        assert [k for k, _ in r.items()] == key_order
        assert list(r.keys()) == key_order
        assert list(r) == key_order
        assert len(r) == len(key_order)

    def test_lookup_tells_an_absent_key_from_an_empty_value(self, r):
        r["empty"] = ""
        r["full"] = "1"
        assert r["empty"] == b""
        assert r["full"] == b"1"
        with pytest.raises(KeyError) as raised:
            r["absent"]
        assert raised.value.args == ("absent",)
        assert r.get("absent") is None
        assert r.get("absent", b"default") == b"default"
        assert r.get("empty", b"default") == b""
        assert r.get(key="full", default=7) == b"1"
        assert "empty" in r
        assert "absent" not in r
        assert "Full" not in r  # case-sensitive
        assert 1 not in r
        assert None not in r
        assert list(r.items()) == [(b"empty", b""), (b"full", b"1")]

    def test_str_is_utf8_and_bytes_are_kept_as_they_are(self, r):
        r["schlüssel"] = "wert ü"
        r[b"raw\xff"] = b"\x80\x01"
        r[bytearray(b"ba")] = memoryview(b"mv")
        r[memoryview(b"xmv")[1:]] = bytearray(b"ba")
        assert r["schlüssel".encode()] == "wert ü".encode()
        assert r["schlüssel"] == "wert ü".encode()
        assert r[b"raw\xff"] == b"\x80\x01"
        assert r["ba"] == b"mv"
        assert r[bytearray(b"ba")] == b"mv"
        assert r["mv"] == b"ba"
        assert type(r["ba"]) is bytes
        with pytest.raises(UnicodeEncodeError):
            r["\udc80"] = "v"

    @pytest.mark.parametrize("length", [0, 1, 254, 255, 256, 257, 1000, 1023, 1024,
                                        1025, 100000])
    def test_values_of_every_length_come_back_whole(self, r, length):
        # Around the first buffers a lookup and the text form try.
        value = bytes([65 + length % 26]) * length
        r["k"] = value
        assert r["k"] == value
        assert r.get("k") == value
        assert bytes(r) == b"k=" + value + b";"
        r["k"] = value[:length // 2]  # a shorter one after it
        assert bytes(r) == b"k=" + value[:length // 2] + b";"

    @pytest.mark.parametrize("key, value", [(b"a\0b", b"v"), (b"a", b"x\0y"), ("\0", "v")])
    def test_zero_bytes_cannot_be_stored_and_are_never_found(self, r, key, value):
        r["a"] = "1"
        with pytest.raises(ValueError, match="holds a zero byte"):
            r[key] = value
        assert list(r.items()) == [(b"a", b"1")]
        assert b"a\0" not in r
        assert r.get(b"a\0") is None
        with pytest.raises(KeyError):
            r[b"a\0"]

    @pytest.mark.parametrize("bad", [None, 1, 1.5, ["a"]])
    def test_other_types_are_refused(self, r, bad):
        name = type(bad).__name__
        with pytest.raises(TypeError, match=f"^key must be bytes or str, not {name}$"):
            r[bad] = "v"
        with pytest.raises(TypeError, match=f"^value must be bytes or str, not {name}$"):
            r["k"] = bad
        with pytest.raises(TypeError, match=f"^text must be bytes or str, not {name}$"):
            r.parse(bad)
        if bad is not None:
            with pytest.raises(TypeError):
                r.get(bad)
        assert len(r) == 0

    def test_setting_again_replaces(self, r):
        r["k"] = "1"
        r["k"] = "2"
        assert list(r.items()) == [(b"k", b"2")]

    def test_no_deletion_of_single_keys(self, r):
        r["k"] = "1"
        with pytest.raises(AttributeError):
            del r["k"]
        assert r["k"] == b"1"


class TestTextForm:
    def test_parse_and_bytes(self, kc):
        cases = [
            (b"B=2;CMD=go;A=\"x;y\"", b"CMD=go;A=x;y;B=2;"),
            ("A=ü;b=2", "A=ü;b=2;".encode()),
            (b"A=1\0x;B\0=2", b"A=1;B=2;"),  # zero bytes read, cutting short
            (b"A=1;A=2", b"A=2;"),
            (b"cmd=1;Cmd=2;a=3", b"Cmd=2;cmd=1;a=3;"),
            (b"", b""),
            (bytearray(b"x=1"), b"x=1;"),
            (memoryview(b"_x=1")[1:], b"x=1;"),
        ]
        r = kc.Record()
        r["stale"] = "must be gone"
        for text, written in cases:
            r.parse(text)
            assert bytes(r) == written, text
            assert "stale" not in r

    def test_long_texts_parse_as_short_ones(self, kc):
        # Long enough for the native module to let other threads run meanwhile.
        r = kc.Record()
        pairs = 5000
        text = b"".join(b"k%05d=%s;" % (i, b"v" * (i % 7)) for i in range(pairs))
        assert len(text) > 2 * PARSE_WITHOUT_GIL_BYTES
        r.parse(text)
        assert len(r) == pairs
        assert bytes(r) == text
        assert r[b"k04999"] == b"v" * (4999 % 7)

    def test_items_are_in_key_order_not_cmd_first(self, r):
        r.parse(b"b=2;CMD=go;a=1")
        assert list(r.items()) == [(b"CMD", b"go"), (b"a", b"1"), (b"b", b"2")]
        r.parse(b"b=2;cmd=go;a=1")
        assert list(r.items()) == [(b"a", b"1"), (b"b", b"2"), (b"cmd", b"go")]
        assert bytes(r) == b"cmd=go;a=1;b=2;"


class TestLifetime:
    def test_copy_shares_nothing(self, kc):
        r = kc.Record()
        r["a"] = "1"
        for duplicate in (r.copy(), copy.copy(r), copy.deepcopy(r)):
            assert type(duplicate) is kc.Record
            duplicate["a"] = "changed"
            duplicate["b"] = "new"
            assert list(r.items()) == [(b"a", b"1")]
            assert list(duplicate.items()) == [(b"a", b"changed"), (b"b", b"new")]

    def test_pickle_keeps_entries_that_the_text_form_would_not(self, kc):
        r = kc.Record()
        r["a;b"] = 'x"y'
        r[""] = "empty key"
        r["k"] = b"\xff" * 1000
        back = pickle.loads(pickle.dumps(r))
        assert list(back.items()) == list(r.items())
        assert back == r
        # Rebuilt as a record of the implementation in use.
        assert type(back) is kelocommon.Record

    def test_a_pickle_loads_over_the_other_implementation(self, kc):
        r = kc.Record()
        r.parse(b"CMD=go;a=1")
        program = (
            "import pickle, sys, kelocommon\n"
            "back = pickle.loads(bytes.fromhex(sys.argv[1]))\n"
            "print(kelocommon.implementation, type(back) is kelocommon.Record,"
            " bytes(back).decode())\n")
        env_name = "ctypes" if kc.name == "native" else "native"
        if not named(env_name).available():
            pytest.skip("no native module built")
        out = subprocess.run(
            [sys.executable, "-c", program, pickle.dumps(r).hex()],
            env={**os.environ, "PYTHONPATH": PACKAGE_PARENT,
                 "KELOCOMMON_IMPLEMENTATION": env_name},
            capture_output=True, text=True, timeout=60)
        assert out.returncode == 0, out.stderr
        assert out.stdout.split() == [env_name, "True", "CMD=go;a=1;"]

    def test_a_subclass_is_a_record_and_its_copies_are_plain_ones(self, kc):
        class Named(kc.Record):
            def __init__(self, text=b""):
                super().__init__()
                self.parse(text)

            def first(self):
                return next(iter(self))

        assert len(Named()) == 0
        r = Named(b"b=2;a=1")
        r.note = "a subclass has its own attributes"
        assert (r.first(), r["b"], len(r), bytes(r)) == (b"a", b"2", 2, b"a=1;b=2;")
        assert isinstance(r, collections.abc.Mapping)
        assert type(r.copy()) is kc.Record
        assert r == {b"a": b"1", b"b": b"2"}
        with kc.frees() as freed:
            handle = r._handle
            del r
            gc.collect()
        assert freed == [handle]

    def test_clear(self, r):
        r.parse(b"a=1;b=2")
        r.clear()
        assert list(r.items()) == []
        assert bytes(r) == b""
        r["c"] = "3"
        assert bytes(r) == b"c=3;"

    def test_closed_record_refuses_every_operation(self, kc):
        with kc.Record() as r:
            r["a"] = "1"
        other = kc.Record()
        operations = [
            lambda: r["a"], lambda: r.get("a"), lambda: "a" in r,
            lambda: r.__setitem__("a", "2"), lambda: r.parse(b"a=1"),
            lambda: bytes(r), lambda: r.items(), lambda: r.keys(), lambda: r.values(),
            lambda: list(r), lambda: r.clear(), lambda: r.copy(), lambda: len(r),
            lambda: copy.deepcopy(r), lambda: pickle.dumps(r), lambda: r == other,
            lambda: other == r, lambda: r.__enter__(), lambda: bool(r),
        ]
        for operation in operations:
            with pytest.raises(ValueError, match=f"^{CLOSED}$"):
                operation()
        r.close()  # again: nothing
        assert r.closed
        assert repr(r) == "<kelocommon.Record, closed>"
        assert str(r) == repr(r)

    def test_views_taken_before_close_refuse_after_it(self, kc):
        r = kc.Record()
        r["a"] = "1"
        keys, items, values = r.keys(), r.items(), r.values()
        r.close()
        for operation in (lambda: list(keys), lambda: list(items), lambda: list(values),
                          lambda: len(items), lambda: b"a" in keys):
            with pytest.raises(ValueError, match=f"^{CLOSED}$"):
                operation()


class TestFreeing:
    """Each record is freed exactly once, whichever way it ends."""

    def test_collected(self, kc):
        gc.collect()  # records other tests left in cycles go first
        with kc.frees() as freed:
            r = kc.Record()
            handle = r._handle
            copied = r.copy()
            copy_handle = copied._handle
            del r, copied
            gc.collect()
        assert sorted(freed) == sorted([handle, copy_handle])

    def test_closed_by_with_then_collected(self, kc):
        gc.collect()
        with kc.frees() as freed:
            with kc.Record() as r:
                handle = r._handle
            assert freed == [handle]
            r.close()
            del r
            gc.collect()
        assert freed == [handle]

    def test_in_a_cycle(self, kc):
        gc.collect()
        with kc.frees() as freed:
            r = kc.Record()
            handle = r._handle
            cycle = [r]
            cycle.append(cycle)
            del r, cycle
            gc.collect()
        assert freed == [handle]


class TestMappingProtocol:
    def test_is_a_mapping_with_views_of_the_live_record(self, abc):
        r = abc
        assert isinstance(r, collections.abc.Mapping)
        keys, items, values = r.keys(), r.items(), r.values()
        assert isinstance(keys, collections.abc.KeysView)
        assert isinstance(items, collections.abc.ItemsView)
        assert isinstance(values, collections.abc.ValuesView)
        r["c"] = "3"  # the views see changes made after they were taken
        assert list(keys) == [b"CMD", b"a", b"b", b"c"]
        assert list(items) == [(b"CMD", b"go"), (b"a", b"1"), (b"b", b"2"), (b"c", b"3")]
        assert list(values) == [b"go", b"1", b"2", b"3"]
        assert (len(keys), len(items), len(values)) == (4, 4, 4)
        assert b"c" in keys
        assert (b"c", b"3") in items
        assert (b"c", b"x") not in items
        assert (b"absent", b"") not in items
        assert b"3" in values
        assert b"4" not in values
        assert keys & {b"a", b"z"} == {b"a"}
        assert dict(r) == {b"CMD": b"go", b"a": b"1", b"b": b"2", b"c": b"3"}
        r.clear()
        assert (list(keys), len(items), bool(r)) == ([], 0, False)

    def test_not_hashable(self, abc):
        with pytest.raises(TypeError):
            hash(abc)

    def test_equal_when_the_entries_are(self, kc, abc):
        same_entries_other_order = kc.Record()
        for key, value in ((b"CMD", b"go"), (b"b", b"2"), (b"a", b"1")):
            same_entries_other_order[key] = value
        another_value = abc.copy()
        another_value["a"] = "changed"
        other_implementation = kelocommon._record.Record()
        other_implementation.parse(bytes(abc))
        cases = [
            (same_entries_other_order, True),
            (abc.copy(), True),
            (other_implementation, True),
            ({b"CMD": b"go", b"a": b"1", b"b": b"2"}, True),
            (collections.OrderedDict([(b"b", b"2"), (b"a", b"1"), (b"CMD", b"go")]), True),
            (another_value, False),
            ({b"CMD": b"go", b"a": b"1"}, False),
            ({"CMD": "go", "a": "1", "b": "2"}, False),  # keys are bytes
            ([(b"CMD", b"go"), (b"a", b"1"), (b"b", b"2")], False),
            (b"CMD=go;a=1;b=2;", False),
            (None, False),
        ]
        for other, equal in cases:
            assert (abc == other) == equal, other
            assert (abc != other) == (not equal), other
            assert (other == abc) == equal, other
        with pytest.raises(TypeError):
            abc < same_entries_other_order

    def test_iteration_goes_over_the_entries_as_they_were(self, abc):
        r = abc
        keys, items, values = iter(r), iter(r.items()), iter(r.values())
        r.parse(b"z=26")
        r["y"] = "25"
        assert list(keys) == [b"CMD", b"a", b"b"]
        assert list(items) == [(b"CMD", b"go"), (b"a", b"1"), (b"b", b"2")]
        assert list(values) == [b"go", b"1", b"2"]

    @pytest.mark.parametrize("key, default, expected", [
        (b"a", None, b"1"), ("absent", None, None), ("absent", 7, 7), ("empty", 7, b"")])
    def test_get_gives_the_default_only_for_an_absent_key(self, abc, key, default, expected):
        abc["empty"] = ""
        assert abc.get(key, default) == expected

    def test_get_takes_a_key_and_a_default(self, abc):
        with pytest.raises(TypeError):
            abc.get()
        with pytest.raises(TypeError):
            abc.get(b"a", None, None)
        with pytest.raises(TypeError):
            abc.get(b"a", other=1)

    def test_len_asks_the_record_instead_of_walking_it(self, kc):
        # Against a walk of every entry, a 200,000-entry record took tens of
        # thousands of times a one-entry one; a count takes about the same.
        def seconds_per_len(record):
            best = float("inf")
            for _ in range(5):
                start = time.perf_counter()
                for _ in range(200):
                    len(record)
                best = min(best, time.perf_counter() - start)
            return best

        big = kc.Record()
        big.parse(b"".join(b"k%d=v;" % i for i in range(200000)))
        small = kc.Record()
        small["k"] = "v"
        assert (len(big), len(small)) == (200000, 1)
        ratio = seconds_per_len(big) / seconds_per_len(small)
        assert ratio < 100, f"len of 200,000 entries took {ratio:.0f}x one"

    def test_repr_is_bounded(self, kc, abc):
        assert repr(abc) == "<kelocommon.Record of 3 entries: b'CMD=go;a=1;b=2;'>"
        one = kc.Record()
        one["k"] = "v"
        assert repr(one) == "<kelocommon.Record of 1 entry: b'k=v;'>"
        exact = kc.Record()
        exact["k"] = b"v" * 57  # with k= and ; 60 bytes: all of them
        assert repr(exact) == "<kelocommon.Record of 1 entry: %r>" % bytes(exact)
        exact["k"] = b"v" * 58
        assert repr(exact) == "<kelocommon.Record of 1 entry: %r...>" % bytes(exact)[:60]
        big = kc.Record()
        big.parse(b"".join(b"k%06d=%s;" % (i, b"v" * 20) for i in range(200000)))
        big["huge"] = b"x" * 1000000
        text = repr(big)
        assert len(text) < 200, text
        assert text.startswith("<kelocommon.Record of 200001 entries: b'huge=xxx"), text
        assert text.endswith("'...>"), text
        big.close()
        assert repr(big) == "<kelocommon.Record, closed>"

    def test_closed_property(self, kc):
        r = kc.Record()
        assert not r.closed
        with r as same:
            assert same is r
            assert not r.closed
        assert r.closed
        with pytest.raises(ValueError):
            with r:
                pass

    def test_takes_no_arguments(self, kc):
        with pytest.raises(TypeError):
            kc.Record(b"a=1")


# Threads call every kind of operation on one record, among them each that
# frees what the record held (parse, of a short text and of one long enough
# for the native module to let other threads run meanwhile; clear;
# replacing a value), while the main thread closes it, or in every other
# round drops its reference instead, so that the record is collected when
# the last thread lets go of it. A record freed under a call crashes the
# interpreter; every call must instead finish or raise the closed record's
# ValueError, and each record be freed exactly once.
CLOSE_RACE = r"""
import copy, pickle, random, sys, threading, time, weakref
from implementations import named

kc = named()
CLOSED = "operation on a closed Record"
unexpected = []
text = b";".join(b"k%d=value %d" % (i, i) for i in range(40))
long_text = b";".join(b"k%d=value %d" % (i, i) for i in range(4000))

def worker(r, n, started, stop):
    key = b"t%d" % n
    other = kc.Record()
    started.wait()
    try:
        while not stop.is_set():
            r.get(b"k1")
            bytes(r)
            list(r.items())
            r[key] = b"v"
            r.parse(text)
            r.parse(long_text if n % 2 else b"")
            r.clear() if n == 3 else None
            len(r), b"k2" in r, r.get(key), list(r), list(r.values())
            r.copy(), repr(r), r == other, pickle.dumps(r), copy.copy(r)
    except ValueError as error:
        if str(error) != CLOSED:
            unexpected.append(repr(error))
    except BaseException as error:
        unexpected.append(repr(error))

with kc.frees() as freed:
    for round in range(int(sys.argv[1])):
        r = kc.Record()
        r.parse(text)
        handle, mark = r._handle, len(freed)
        started, stop = threading.Barrier(5), threading.Event()
        threads = [threading.Thread(target=worker, args=(r, n, started, stop))
                   for n in range(4)]
        for t in threads:
            t.start()
        started.wait()
        time.sleep(random.random() * 0.003)
        collected = round % 2 == 1
        if collected:
            kept = weakref.ref(r)
            del r
            stop.set()
        else:
            r.close()
        for t in threads:
            t.join()
        if freed[mark:].count(handle) != 1:
            unexpected.append("round %d: freed %d times" % (round, freed[mark:].count(handle)))
        if collected:
            if kept() is not None:
                unexpected.append("round %d: not collected" % round)
            continue
        for call in (lambda: r.get(b"k1"), lambda: bytes(r), lambda: r.items(),
                     lambda: r.__setitem__(b"a", b"1"), lambda: r.parse(b"a=1"),
                     lambda: len(r)):
            try:
                call()
                unexpected.append("a call on a closed record went through")
            except ValueError as error:
                if str(error) != CLOSED:
                    unexpected.append(repr(error))

# Left for the interpreter's shutdown: a record in a cycle, one in a global.
cycle = [kc.Record()]
cycle.append(cycle)
kept = kc.Record()
kept["k"] = "v"
print("unexpected:", unexpected[:5], len(unexpected))
sys.exit(1 if unexpected else 0)
"""


class TestClosing:
    def test_close_during_a_call_frees_the_record_when_the_call_returns(self, kc):
        inside, closed = threading.Event(), threading.Event()

        def pause():
            inside.set()
            closed.wait(30)

        with kc.frees() as freed, kc.during_walks(pause):
            try:
                r = kc.Record()
                r.parse(b"a=1;b=2")
                handle = r._handle
                seen = []
                # (list() would ask the closed record its length afterwards.)
                reader = threading.Thread(
                    target=lambda record: seen.append([pair for pair in record.items()]),
                    args=(r,))
                reader.start()
                assert inside.wait(30)
                r.close()
                assert r.closed
                assert freed == []  # still in use by the reader
                with pytest.raises(ValueError) as raised:
                    r.get("a")
                assert str(raised.value) == CLOSED
                closed.set()
                reader.join(30)
                assert seen == [[(b"a", b"1"), (b"b", b"2")]]
                assert freed == [handle]
                r.close()
                del r
                gc.collect()
                assert freed == [handle]
            finally:
                closed.set()

    def test_close_racing_calls_on_other_threads_never_crashes(self, kc):
        out = run_program(kc, CLOSE_RACE, 300, timeout=300)
        assert out.returncode == 0, f"{out.stdout}\n{out.stderr}"
        assert "Exception ignored" not in out.stderr


def run_threads(bodies):
    errors = []

    def guarded(body):
        try:
            body()
        except BaseException as error:  # reported by the test thread
            errors.append(error)

    threads = [threading.Thread(target=guarded, args=(b,)) for b in bodies]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
        assert not t.is_alive(), "a thread is still running: deadlock?"
    if errors:
        raise errors[0]


class TestThreads:
    def test_setting_parsing_and_writing_one_record(self, kc):
        # Setters store keys "tN" with a number; parsers store "tN" and "p"
        # naming it, at once, in short texts and in long ones (which the
        # native module parses with other threads running). Every text
        # written, and every copy, is one state: its entries are of those
        # kinds, and "p" names a key it has.
        r = kc.Record()
        bad = []
        padding = b"".join(b"t%d=%d;" % (100 + i, i) for i in range(3000))

        def consistent(record):
            entries = dict(record.items())
            named = entries.get(b"p")
            if named is not None and named not in entries:
                return False
            return all(k == b"p" or (k.startswith(b"t") and v.isdigit())
                       for k, v in entries.items())

        def worker(n):
            key = b"t%d" % n
            for i in range(400):
                step = i % 6
                if step == 0:
                    r[key] = str(i)
                elif step == 1:
                    r.parse(key + b"=%d;p=" % i + key)
                elif step == 2:
                    r.parse(padding + key + b"=%d;p=" % i + key)
                elif step == 3:
                    back = kc.Record()
                    back.parse(bytes(r))
                    if not consistent(back):
                        bad.append(bytes(back)[:80])
                elif step == 4:
                    r.clear()
                else:
                    if not consistent(r.copy()):
                        bad.append("copy")

        run_threads([lambda n=n: worker(n) for n in range(6)])
        assert bad == []

    def test_lookups_of_a_value_being_lengthened_are_whole(self, kc):
        values = [bytes([97 + i]) * n for i, n in enumerate((3, 300, 3000, 30000))]
        r = kc.Record()
        r["k"] = values[0]
        stop = threading.Event()
        seen = []

        def writer():
            i = 0
            while not stop.is_set():
                r["k"] = values[i % 4]
                i += 1

        def reader():
            try:
                for _ in range(3000):
                    seen.append(r["k"])
            finally:
                stop.set()

        run_threads([writer, reader])
        assert [v for v in seen if v not in values] == []

    def test_text_of_a_record_being_lengthened_is_whole(self, kc):
        values = [b"v" * n for n in (3, 300, 3000, 30000)]
        written = {b"a=1;k=" + v + b";" for v in values}
        r = kc.Record()
        r["a"] = "1"
        r["k"] = values[0]
        stop = threading.Event()
        wrong = []

        def writer():
            i = 0
            while not stop.is_set():
                r["k"] = values[i % 4]
                i += 1

        def reader():
            try:
                for _ in range(3000):
                    text = bytes(r)
                    if text not in written:
                        wrong.append(text[:40])
            finally:
                stop.set()

        run_threads([writer, reader])
        assert wrong == []


# A million calls and more, each kind of operation in turn: no reference to
# an argument kept or lost, and the process's memory flat.
NO_LEAK = r"""
import copy, pickle, sys
from implementations import named

kc = named()
rounds = int(sys.argv[1])
r = kc.Record()
r.parse(b"CMD=go;user=alice;long=" + b"x" * 3000)
key, value, default, text = b"user", b"bob", object(), b"CMD=go;user=alice;a=1"
str_key, long_key = "user", b"long"
args = (key, value, default, text, str_key, long_key)

def calls():
    r.get(key)
    r.get(b"absent", default)
    r[long_key]
    try:
        r[b"absent"]
    except KeyError:
        pass
    str_key in r
    r[key] = value
    r[str_key] = value
    len(r)
    bytes(r)
    r.parse(text)
    list(r.items())
    r == r
    pickle.loads(pickle.dumps(r)).close()
    r.copy().close()
    kc.str_to_time("2014-05-29 09:41:32")
    kc.str_to_time(b"x")
    try:
        r[b"a\0"] = b"v"
    except ValueError:
        pass
    r.parse(text + b";long=" + b"x" * 3000)
PER_ROUND = 19

def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096

for _ in range(max(rounds // 20, 1000)):  # caches and arenas settle first
    calls()
counts, before = [sys.getrefcount(a) for a in args], rss()
for _ in range(rounds):
    calls()
grown, after = rss() - before, [sys.getrefcount(a) for a in args]
print("calls:", rounds * PER_ROUND, "grown:", grown, "counts:", counts, after)
sys.exit(0 if counts == after and grown < 4 << 20 else 1)  # 4 bytes a call
"""


def test_no_leak_over_a_million_calls(kc):
    out = run_program(kc, NO_LEAK, 60000)
    assert out.returncode == 0, f"{out.stdout}\n{out.stderr}"
