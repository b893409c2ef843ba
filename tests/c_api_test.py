#!/usr/bin/env python3
"""The C interface from Python through ctypes alone, with no binding code:
loads the library and uses the record and time functions.

  python3 tests/c_api_test.py path/to/libkelocommon.so.1
"""

import ctypes
import sys
import unittest

LIBRARY_PATH = None

RECORD = ctypes.c_void_p
VISITOR = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(ctypes.c_char),
                           ctypes.c_size_t, ctypes.POINTER(ctypes.c_char),
                           ctypes.c_size_t)


class Tm(ctypes.Structure):
    """glibc's struct tm: the nine standard fields, then two of its own."""
    _fields_ = [(name, ctypes.c_int) for name in (
        "tm_sec", "tm_min", "tm_hour", "tm_mday", "tm_mon", "tm_year",
        "tm_wday", "tm_yday", "tm_isdst")] + [
        ("tm_gmtoff", ctypes.c_long), ("tm_zone", ctypes.c_char_p)]


class TimeFields(ctypes.Structure):
    """kelo_time_fields: struct tm's nine fields as int32_t, on every platform."""
    _fields_ = [(name, ctypes.c_int32) for name in (
        "sec", "min", "hour", "mday", "mon", "year", "wday", "yday", "isdst")]


def load(path):
    lib = ctypes.CDLL(path)
    signatures = {
        "kelo_record_new": (RECORD, []),
        "kelo_record_free": (None, [RECORD]),
        "kelo_record_set": (ctypes.c_int, [RECORD, ctypes.c_char_p, ctypes.c_char_p]),
        "kelo_record_get": (ctypes.c_char_p, [RECORD, ctypes.c_char_p]),
        "kelo_record_find": (ctypes.c_int, [RECORD, ctypes.c_char_p, ctypes.c_char_p,
                                            ctypes.c_size_t,
                                            ctypes.POINTER(ctypes.c_size_t)]),
        "kelo_record_parse": (ctypes.c_int, [RECORD, ctypes.c_char_p, ctypes.c_int32]),
        "kelo_record_str": (ctypes.c_size_t, [RECORD, ctypes.c_char_p, ctypes.c_size_t]),
        "kelo_record_size": (ctypes.c_size_t, [RECORD]),
        "kelo_record_visit": (None, [RECORD, VISITOR, ctypes.c_void_p]),
        "kelo_str_to_time": (ctypes.c_int, [ctypes.POINTER(Tm), ctypes.c_char_p,
                                            ctypes.c_char_p]),
        "kelo_str_to_time_fields": (ctypes.c_int, [ctypes.POINTER(TimeFields),
                                                   ctypes.c_char_p, ctypes.c_char_p]),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


class CInterface(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load(LIBRARY_PATH)

    def setUp(self):
        self.record = self.lib.kelo_record_new()
        self.assertTrue(self.record)

    def tearDown(self):
        self.lib.kelo_record_free(self.record)

    def text(self):
        """The text form, sized first, then written."""
        size = self.lib.kelo_record_str(self.record, None, 0)
        buffer = ctypes.create_string_buffer(size + 1)
        self.assertEqual(self.lib.kelo_record_str(self.record, buffer, len(buffer)), size)
        return buffer.value

    def test_set_get_and_text(self):
        lib, r = self.lib, self.record
        self.assertEqual(self.text(), b"")
        self.assertEqual(lib.kelo_record_size(r), 0)
        for key, value in ((b"B", b"2"), (b"CMD", b"go"), (b"A", b"x;y"),
                           (b"\xe9", b"\x01\xff"), (b"B", b"2")):
            self.assertEqual(lib.kelo_record_set(r, key, value), 0)
        self.assertEqual(lib.kelo_record_size(r), 4)
        self.assertEqual(lib.kelo_record_get(r, b"A"), b"x;y")
        self.assertEqual(lib.kelo_record_get(r, b"\xe9"), b"\x01\xff")
        self.assertEqual(lib.kelo_record_get(r, b"absent"), b"")
        self.assertEqual(self.text(), b"CMD=go;A=x;y;B=2;\xe9=\x01\xff;")

    def test_text_into_a_short_buffer(self):
        self.lib.kelo_record_set(self.record, b"key", b"value")
        buffer = ctypes.create_string_buffer(b"#" * 8)
        self.assertEqual(self.lib.kelo_record_str(self.record, buffer, 5), 10)
        self.assertEqual(buffer.raw, b"key=\0###\0")

    def test_parse_reads_length_bytes(self):
        text = b"B=2;A=\"1;2\";C=3\0x;D=4"
        self.lib.kelo_record_set(self.record, b"old", b"gone")
        self.assertEqual(self.lib.kelo_record_parse(self.record, text, len(text)), 0)
        self.assertEqual(self.text(), b"A=1;2;B=2;C=3;D=4;")
        self.assertEqual(self.lib.kelo_record_size(self.record), 4)
        self.assertEqual(self.lib.kelo_record_parse(self.record, text, 4), 0)
        self.assertEqual(self.text(), b"B=2;")
        self.assertEqual(self.lib.kelo_record_size(self.record), 1)

    def test_find_tells_absent_from_empty(self):
        lib, r = self.lib, self.record
        lib.kelo_record_set(r, b"A", b"a value")
        lib.kelo_record_set(r, b"E", b"")
        length = ctypes.c_size_t(99)
        buffer = ctypes.create_string_buffer(16)
        self.assertEqual(lib.kelo_record_find(r, b"A", buffer, len(buffer),
                                              ctypes.byref(length)), 1)
        self.assertEqual((buffer.value, length.value), (b"a value", 7))
        self.assertEqual(lib.kelo_record_find(r, b"E", buffer, len(buffer),
                                              ctypes.byref(length)), 1)
        self.assertEqual((buffer.value, length.value), (b"", 0))
        self.assertEqual(lib.kelo_record_find(r, b"absent", None, 0, None), 0)

    def test_visit_in_key_order(self):
        for key, value in ((b"b", b"2"), (b"CMD", b"go"), (b"a", b"")):
            self.lib.kelo_record_set(self.record, key, value)
        seen = []

        @VISITOR
        def note(context, key, key_size, value, value_size):
            seen.append((key[:key_size], value[:value_size]))

        self.lib.kelo_record_visit(self.record, note, None)
        self.assertEqual(seen, [(b"CMD", b"go"), (b"a", b""), (b"b", b"2")])

    def test_str_to_time(self):
        t = Tm()
        self.assertEqual(self.lib.kelo_str_to_time(ctypes.byref(t), b"2014-05-29 09:41:32", None), 1)
        self.assertEqual((t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec),
                         (114, 4, 29, 9, 41, 32))
        self.assertEqual(self.lib.kelo_str_to_time(ctypes.byref(t), b"29.05.2014", b"dd.mm.YYYY"), 1)
        self.assertEqual((t.tm_year, t.tm_mon, t.tm_mday), (114, 4, 29))
        self.assertEqual(self.lib.kelo_str_to_time(ctypes.byref(t), b"2014/05/29", None), 0)
        self.assertEqual((t.tm_year, t.tm_mon, t.tm_mday), (0, 0, 0))

    def test_str_to_time_fields(self):
        self.assertEqual(ctypes.sizeof(TimeFields), 36)
        f = TimeFields(*([0x5a5a5a5a] * 9))
        self.assertEqual(self.lib.kelo_str_to_time_fields(ctypes.byref(f), b"2014-05-29 09:41:32", None), 1)
        self.assertEqual([getattr(f, name) for name, _ in TimeFields._fields_],
                         [32, 41, 9, 29, 4, 114, 0, 0, 0])
        self.assertEqual(self.lib.kelo_str_to_time_fields(ctypes.byref(f), b"2014/05/29", None), 0)
        self.assertEqual([getattr(f, name) for name, _ in TimeFields._fields_], [0] * 9)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__.strip())
    LIBRARY_PATH = sys.argv.pop(1)
    unittest.main(verbosity=1)
