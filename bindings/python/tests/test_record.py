"""kelocommon.Record against the built library (KELOCOMMON_LIBRARY)."""

import collections.abc
import copy
import gc
import os
import pickle
import subprocess
import sys
import threading
import time
import unittest
from pathlib import Path

import kelocommon
from kelocommon import _native

# The folder that holds the package, for a program run on its own.
PACKAGE_PARENT = str(Path(kelocommon.__file__).resolve().parent.parent)


class Contents(unittest.TestCase):
    def setUp(self):
        self.r = kelocommon.Record()

    def tearDown(self):
        self.r.close()

    def test_keys_in_unsigned_byte_order_prefix_first(self):
        cases = [
            ([b"b", b"a", b"ab", b"7"], [b"7", b"a", b"ab", b"b"]),
            ([b"\xe9", b"z"], [b"z", b"\xe9"]),
            ([b"x", b""], [b"", b"x"]),
            ([b"B", b"a", b"A"], [b"A", b"B", b"a"]),
        ]
        for set_order, key_order in cases:
            with self.subTest(set_order=set_order):
                self.r.clear()
                for i, key in enumerate(set_order):
                    self.r[key] = str(i)
                self.assertEqual([k for k, _ in self.r.items()], key_order)
                self.assertEqual(list(self.r.keys()), key_order)
                self.assertEqual(list(self.r), key_order)
                self.assertEqual(len(self.r), len(key_order))

    def test_lookup_tells_an_absent_key_from_an_empty_value(self):
        self.r["empty"] = ""
        self.r["full"] = "1"
        self.assertEqual(self.r["empty"], b"")
        self.assertEqual(self.r["full"], b"1")
        with self.assertRaises(KeyError) as raised:
            self.r["absent"]
        self.assertEqual(raised.exception.args, ("absent",))
        self.assertIsNone(self.r.get("absent"))
        self.assertEqual(self.r.get("absent", b"default"), b"default")
        self.assertEqual(self.r.get("empty", b"default"), b"")
        self.assertIn("empty", self.r)
        self.assertNotIn("absent", self.r)
        self.assertNotIn("Full", self.r)  # case-sensitive
        self.assertNotIn(1, self.r)
        self.assertEqual(list(self.r.items()), [(b"empty", b""), (b"full", b"1")])

    def test_str_is_utf8_and_bytes_are_kept_as_they_are(self):
        self.r["schlüssel"] = "wert ü"
        self.r[b"raw\xff"] = b"\x80\x01"
        self.r[bytearray(b"ba")] = memoryview(b"mv")
        self.assertEqual(self.r["schlüssel".encode()], "wert ü".encode())
        self.assertEqual(self.r["schlüssel"], "wert ü".encode())
        self.assertEqual(self.r[b"raw\xff"], b"\x80\x01")
        self.assertEqual(self.r["ba"], b"mv")

    def test_values_of_every_length_come_back_whole(self):
        # Around the first buffer a lookup tries (256 bytes with the NUL).
        for length in (0, 1, 254, 255, 256, 257, 1000, 100000):
            with self.subTest(length=length):
                value = bytes([65 + length % 26]) * length
                self.r["k"] = value
                self.assertEqual(self.r["k"], value)
                self.assertEqual(bytes(self.r), b"k=" + value + b";")

    def test_zero_bytes_cannot_be_stored_and_are_never_found(self):
        self.r["a"] = "1"
        for key, value in ((b"a\0b", b"v"), (b"a", b"x\0y"), ("\0", "v")):
            with self.subTest(key=key, value=value):
                with self.assertRaises(ValueError):
                    self.r[key] = value
        self.assertEqual(list(self.r.items()), [(b"a", b"1")])
        self.assertNotIn(b"a\0", self.r)
        self.assertIsNone(self.r.get(b"a\0"))
        with self.assertRaises(KeyError):
            self.r[b"a\0"]

    def test_other_types_are_refused(self):
        for bad in (None, 1, 1.5, ["a"]):
            with self.subTest(bad=bad):
                with self.assertRaises(TypeError):
                    self.r[bad] = "v"
                with self.assertRaises(TypeError):
                    self.r["k"] = bad
                with self.assertRaises(TypeError):
                    self.r.parse(bad)

    def test_setting_again_replaces(self):
        self.r["k"] = "1"
        self.r["k"] = "2"
        self.assertEqual(list(self.r.items()), [(b"k", b"2")])


class TextForm(unittest.TestCase):
    def test_parse_and_bytes(self):
        cases = [
            (b"B=2;CMD=go;A=\"x;y\"", b"CMD=go;A=x;y;B=2;"),
            ("A=ü;b=2", "A=ü;b=2;".encode()),
            (b"A=1\0x;B\0=2", b"A=1;B=2;"),  # zero bytes read, cutting short
            (b"A=1;A=2", b"A=2;"),
            (b"cmd=1;Cmd=2;a=3", b"Cmd=2;cmd=1;a=3;"),
            (b"", b""),
            (bytearray(b"x=1"), b"x=1;"),
        ]
        r = kelocommon.Record()
        r["stale"] = "must be gone"
        for text, written in cases:
            with self.subTest(text=text):
                r.parse(text)
                self.assertEqual(bytes(r), written)
                self.assertNotIn("stale", r)

    def test_items_are_in_key_order_not_cmd_first(self):
        r = kelocommon.Record()
        r.parse(b"b=2;CMD=go;a=1")
        self.assertEqual(list(r.items()), [(b"CMD", b"go"), (b"a", b"1"), (b"b", b"2")])
        r.parse(b"b=2;cmd=go;a=1")
        self.assertEqual(list(r.items()), [(b"a", b"1"), (b"b", b"2"), (b"cmd", b"go")])
        self.assertEqual(bytes(r), b"cmd=go;a=1;b=2;")


class Lifetime(unittest.TestCase):
    def test_copy_shares_nothing(self):
        r = kelocommon.Record()
        r["a"] = "1"
        for duplicate in (r.copy(), copy.copy(r), copy.deepcopy(r)):
            with self.subTest(duplicate=duplicate):
                duplicate["a"] = "changed"
                duplicate["b"] = "new"
                self.assertEqual(list(r.items()), [(b"a", b"1")])
                self.assertEqual(list(duplicate.items()), [(b"a", b"changed"), (b"b", b"new")])

    def test_pickle_keeps_entries_that_the_text_form_would_not(self):
        r = kelocommon.Record()
        r["a;b"] = 'x"y'
        r[""] = "empty key"
        back = pickle.loads(pickle.dumps(r))
        self.assertEqual(list(back.items()), list(r.items()))
        self.assertEqual(back, r)

    def test_clear(self):
        r = kelocommon.Record()
        r.parse(b"a=1;b=2")
        r.clear()
        self.assertEqual(list(r.items()), [])
        self.assertEqual(bytes(r), b"")
        r["c"] = "3"
        self.assertEqual(bytes(r), b"c=3;")

    def test_closed_record_refuses_every_operation(self):
        with kelocommon.Record() as r:
            r["a"] = "1"
        operations = [
            lambda: r["a"], lambda: r.get("a"), lambda: "a" in r,
            lambda: r.__setitem__("a", "2"), lambda: r.parse(b"a=1"),
            lambda: bytes(r), lambda: r.items(), lambda: r.clear(),
            lambda: r.copy(), lambda: len(r),
        ]
        for operation in operations:
            with self.assertRaises(ValueError):
                operation()
        r.close()  # again: nothing
        self.assertIn("closed", repr(r))


class Freeing(unittest.TestCase):
    """Each record is freed exactly once, whichever way it ends."""

    def setUp(self):
        gc.collect()  # records other tests left in cycles go first
        self.lib = _native.library()
        self.real_free = self.lib.kelo_record_free
        self.freed = []

        def counting_free(handle):
            self.freed.append(handle)
            self.real_free(handle)

        self.lib.kelo_record_free = counting_free

    def tearDown(self):
        self.lib.kelo_record_free = self.real_free

    def test_collected(self):
        r = kelocommon.Record()
        handle = r._handle
        copied = r.copy()
        copy_handle = copied._handle
        del r, copied
        gc.collect()
        self.assertEqual(sorted(self.freed), sorted([handle, copy_handle]))

    def test_closed_by_with_then_collected(self):
        with kelocommon.Record() as r:
            handle = r._handle
        self.assertEqual(self.freed, [handle])
        del r
        gc.collect()
        self.assertEqual(self.freed, [handle])


class MappingProtocol(unittest.TestCase):
    def setUp(self):
        self.r = kelocommon.Record()
        self.r.parse(b"b=2;a=1;CMD=go")

    def tearDown(self):
        self.r.close()

    def test_is_a_mapping_with_views_of_the_live_record(self):
        r = self.r
        self.assertIsInstance(r, collections.abc.Mapping)
        keys, items, values = r.keys(), r.items(), r.values()
        self.assertIsInstance(keys, collections.abc.KeysView)
        self.assertIsInstance(items, collections.abc.ItemsView)
        self.assertIsInstance(values, collections.abc.ValuesView)
        r["c"] = "3"  # the views see changes made after they were taken
        self.assertEqual(list(keys), [b"CMD", b"a", b"b", b"c"])
        self.assertEqual(list(items), [(b"CMD", b"go"), (b"a", b"1"),
                                       (b"b", b"2"), (b"c", b"3")])
        self.assertEqual(list(values), [b"go", b"1", b"2", b"3"])
        self.assertEqual((len(keys), len(items), len(values)), (4, 4, 4))
        self.assertIn(b"c", keys)
        self.assertIn((b"c", b"3"), items)
        self.assertNotIn((b"c", b"x"), items)
        self.assertNotIn((b"absent", b""), items)
        self.assertIn(b"3", values)
        self.assertNotIn(b"4", values)
        self.assertEqual(keys & {b"a", b"z"}, {b"a"})
        self.assertEqual(dict(r), {b"CMD": b"go", b"a": b"1", b"b": b"2", b"c": b"3"})
        r.clear()
        self.assertEqual((list(keys), len(items), bool(r)), ([], 0, False))

    def test_equal_when_the_entries_are(self):
        same_entries_other_order = kelocommon.Record()
        for key, value in ((b"CMD", b"go"), (b"b", b"2"), (b"a", b"1")):
            same_entries_other_order[key] = value
        another_value = self.r.copy()
        another_value["a"] = "changed"
        cases = [
            (same_entries_other_order, True),
            (self.r.copy(), True),
            ({b"CMD": b"go", b"a": b"1", b"b": b"2"}, True),
            (another_value, False),
            ({b"CMD": b"go", b"a": b"1"}, False),
            ({"CMD": "go", "a": "1", "b": "2"}, False),  # keys are bytes
            ([(b"CMD", b"go"), (b"a", b"1"), (b"b", b"2")], False),
            (b"CMD=go;a=1;b=2;", False),
        ]
        for other, equal in cases:
            with self.subTest(other=other):
                self.assertEqual(self.r == other, equal)
                self.assertEqual(self.r != other, not equal)

    def test_iteration_goes_over_the_entries_as_they_were(self):
        r = self.r
        keys, items, values = iter(r), iter(r.items()), iter(r.values())
        r.parse(b"z=26")
        r["y"] = "25"
        self.assertEqual(list(keys), [b"CMD", b"a", b"b"])
        self.assertEqual(list(items), [(b"CMD", b"go"), (b"a", b"1"), (b"b", b"2")])
        self.assertEqual(list(values), [b"go", b"1", b"2"])

    def test_get_gives_the_default_only_for_an_absent_key(self):
        self.r["empty"] = ""
        for key, default, expected in ((b"a", None, b"1"), ("absent", None, None),
                                       ("absent", 7, 7), ("empty", 7, b"")):
            with self.subTest(key=key, default=default):
                self.assertEqual(self.r.get(key, default), expected)

    def test_len_asks_the_record_instead_of_walking_it(self):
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

        big = kelocommon.Record()
        big.parse(b"".join(b"k%d=v;" % i for i in range(200000)))
        small = kelocommon.Record()
        small["k"] = "v"
        self.assertEqual((len(big), len(small)), (200000, 1))
        ratio = seconds_per_len(big) / seconds_per_len(small)
        self.assertLess(ratio, 100, f"len of 200,000 entries took {ratio:.0f}x one")

    def test_repr_is_bounded(self):
        self.assertEqual(repr(self.r), "<kelocommon.Record of 3 entries: b'CMD=go;a=1;b=2;'>")
        one = kelocommon.Record()
        one["k"] = "v"
        self.assertEqual(repr(one), "<kelocommon.Record of 1 entry: b'k=v;'>")
        big = kelocommon.Record()
        big.parse(b"".join(b"k%06d=%s;" % (i, b"v" * 20) for i in range(200000)))
        big["huge"] = b"x" * 1000000
        text = repr(big)
        self.assertLess(len(text), 200, text)
        self.assertTrue(text.startswith("<kelocommon.Record of 200001 entries: b'huge=xxx"), text)
        self.assertTrue(text.endswith("'...>"), text)
        big.close()
        self.assertEqual(repr(big), "<kelocommon.Record, closed>")

    def test_closed_property(self):
        r = kelocommon.Record()
        self.assertFalse(r.closed)
        with r:
            self.assertFalse(r.closed)
        self.assertTrue(r.closed)
        with self.assertRaises(ValueError):
            with r:
                pass


# Threads call every kind of operation on one record while the main thread
# closes it, round after round. A record freed under a call crashes the
# interpreter; every call must instead finish or raise the closed record's
# ValueError, and each record be freed exactly once.
CLOSE_RACE = r"""
import random, sys, threading, time
import kelocommon
from kelocommon import _native

lib = _native.library()
real_free = lib.kelo_record_free
freed = []
def counting_free(handle):
    freed.append(handle)
    real_free(handle)
lib.kelo_record_free = counting_free

CLOSED = "operation on a closed Record"
unexpected = []
text = b";".join(b"k%d=value %d" % (i, i) for i in range(40))

def worker(r, n, started):
    key = b"t%d" % n
    started.wait()
    try:
        while True:
            r.get(b"k1")
            bytes(r)
            list(r.items())
            r[key] = b"v"
            r.parse(text)
            len(r), b"k2" in r, list(r), r.copy(), repr(r)
    except ValueError as error:
        if str(error) != CLOSED:
            unexpected.append(repr(error))
    except BaseException as error:
        unexpected.append(repr(error))

for round in range(int(sys.argv[1])):
    r = kelocommon.Record()
    r.parse(text)
    handle, mark = r._handle, len(freed)
    started = threading.Barrier(5)
    threads = [threading.Thread(target=worker, args=(r, n, started)) for n in range(4)]
    for t in threads:
        t.start()
    started.wait()
    time.sleep(random.random() * 0.002)
    r.close()
    for t in threads:
        t.join()
    if freed[mark:].count(handle) != 1:
        unexpected.append("round %d: freed %d times" % (round, freed[mark:].count(handle)))
    for call in (lambda: r.get(b"k1"), lambda: bytes(r), lambda: r.items(),
                 lambda: r.__setitem__(b"a", b"1"), lambda: r.parse(b"a=1"), lambda: len(r)):
        try:
            call()
            unexpected.append("a call on a closed record went through")
        except ValueError as error:
            if str(error) != CLOSED:
                unexpected.append(repr(error))

# Left for the interpreter's shutdown: a record in a cycle, one in a global.
cycle = [kelocommon.Record()]
cycle.append(cycle)
kept = kelocommon.Record()
kept["k"] = "v"
print("unexpected:", unexpected[:5], len(unexpected))
sys.exit(1 if unexpected else 0)
"""


class Closing(unittest.TestCase):
    def test_close_during_a_call_frees_the_record_when_the_call_returns(self):
        lib = _native.library()
        real_visit, real_free = lib.kelo_record_visit, lib.kelo_record_free
        inside, closed, freed = threading.Event(), threading.Event(), []

        def slow_visit(handle, visitor, context):
            inside.set()
            closed.wait(30)
            real_visit(handle, visitor, context)

        def counting_free(handle):
            freed.append(handle)
            real_free(handle)

        lib.kelo_record_visit, lib.kelo_record_free = slow_visit, counting_free
        try:
            r = kelocommon.Record()
            r.parse(b"a=1;b=2")
            handle = r._handle
            seen = []
            # (list() would ask the closed record its length afterwards.)
            reader = threading.Thread(
                target=lambda record: seen.append([pair for pair in record.items()]),
                args=(r,))
            reader.start()
            self.assertTrue(inside.wait(30))
            r.close()
            self.assertTrue(r.closed)
            self.assertEqual(freed, [])  # still in use by the reader
            with self.assertRaises(ValueError) as raised:
                r.get("a")
            self.assertEqual(str(raised.exception), "operation on a closed Record")
            closed.set()
            reader.join(30)
            self.assertEqual(seen, [[(b"a", b"1"), (b"b", b"2")]])
            self.assertEqual(freed, [handle])
            r.close()
            del r
            gc.collect()
            self.assertEqual(freed, [handle])
        finally:
            closed.set()
            lib.kelo_record_visit, lib.kelo_record_free = real_visit, real_free

    def test_close_racing_calls_on_other_threads_never_crashes(self):
        env = dict(os.environ)
        env["PYTHONPATH"] = PACKAGE_PARENT
        out = subprocess.run([sys.executable, "-c", CLOSE_RACE, "400"], env=env,
                             capture_output=True, text=True, timeout=600)
        self.assertEqual(out.returncode, 0, f"{out.stdout}\n{out.stderr}")
        self.assertNotIn("Exception ignored", out.stderr)


class Threads(unittest.TestCase):
    def run_threads(self, bodies):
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
            self.assertFalse(t.is_alive(), "a thread is still running: deadlock?")
        if errors:
            raise errors[0]

    def test_setting_parsing_and_writing_one_record(self):
        # Setters store keys "tN" with a number; parsers store "tN" and "p"
        # naming it, at once. Every text written, and every copy, is one
        # state: its entries are of those kinds, and "p" names a key it has.
        r = kelocommon.Record()
        bad = []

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
                step = i % 4
                if step == 0:
                    r[key] = str(i)
                elif step == 1:
                    r.parse(key + b"=%d;p=" % i + key)
                elif step == 2:
                    back = kelocommon.Record()
                    back.parse(bytes(r))
                    if not consistent(back):
                        bad.append(bytes(back))
                else:
                    if not consistent(r.copy()):
                        bad.append("copy")

        self.run_threads([lambda n=n: worker(n) for n in range(6)])
        self.assertEqual(bad, [])

    def test_lookups_of_a_value_being_lengthened_are_whole(self):
        values = [bytes([97 + i]) * n for i, n in enumerate((3, 300, 3000, 30000))]
        r = kelocommon.Record()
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

        self.run_threads([writer, reader])
        self.assertEqual([v for v in seen if v not in values], [])

    def test_text_of_a_record_being_lengthened_is_whole(self):
        values = [b"v" * n for n in (3, 300, 3000, 30000)]
        written = {b"a=1;k=" + v + b";" for v in values}
        r = kelocommon.Record()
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

        self.run_threads([writer, reader])
        self.assertEqual(wrong, [])


if __name__ == "__main__":
    unittest.main()
