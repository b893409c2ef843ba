"""str_to_time against the built library, over each implementation (the
fixture `kc`, conftest.py)."""

import ctypes
import threading

import pytest

from kelocommon import TimeFields, _library


@pytest.mark.parametrize("args, want", [
    (("2014-05-29 09:41:32",), (2014, 5, 29, 9, 41, 32)),
    (("2014-05-29 09:41:32", None), (2014, 5, 29, 9, 41, 32)),
    (("29.05.2014", "dd.mm.YYYY"), (2014, 5, 29, 0, 0, 0)),
    ((b"29.05.2014 07:08", b"dd.mm.YYYY HH:MM"), (2014, 5, 29, 7, 8, 0)),
    ((bytearray(b"2014"), memoryview(b"YYYY")), (2014, 0, 0, 0, 0, 0)),
    (("2014-05", None), (2014, 5, 0, 0, 0, 0)),  # the text ends early
    (("0000-00-00 00:00:00",), (0, 0, 0, 0, 0, 0)),
    (("1999-13-40 25:61:61",), (1999, 13, 40, 25, 61, 61)),  # unchecked
    (("é2014", "éYYYY"), (2014, 0, 0, 0, 0, 0)),  # UTF-8 literals
    (("2014/05/29",), None),
    (("29.05.2014", "dd-mm-YYYY"), None),
    (("2014-0x-29",), None),
    (("x",), None),
])
def test_reads_in_calendar_terms_or_gives_none(kc, args, want):
    got = kc.str_to_time(*args)
    if want is None:
        assert got is None
    else:
        assert got == TimeFields(*want)
        assert type(got) is TimeFields
        assert (got.year, got.month, got.day) == want[:3]


def test_format_by_keyword(kc):
    assert kc.str_to_time("05/2014", format="mm/YYYY") == (2014, 5, 0, 0, 0, 0)
    assert kc.str_to_time(text="05/2014", format="mm/YYYY") == (2014, 5, 0, 0, 0, 0)
    with pytest.raises(TypeError):
        kc.str_to_time()
    with pytest.raises(TypeError):
        kc.str_to_time("05/2014", "mm/YYYY", None)


def test_zero_bytes_and_other_types_are_refused(kc):
    with pytest.raises(ValueError, match="^text holds a zero byte"):
        kc.str_to_time("2014\0")
    with pytest.raises(ValueError, match="^format holds a zero byte"):
        kc.str_to_time("2014", "YYYY\0")
    with pytest.raises(TypeError, match="^text must be bytes or str, not int$"):
        kc.str_to_time(2014)
    with pytest.raises(TypeError, match="^format must be bytes or str, not int$"):
        kc.str_to_time("2014", 1)


def test_time_fields_are_declared_to_their_size():
    # The ctypes binding's kelo_time_fields. The library zeroes every field
    # of it when a text does not match: a declaration too short lets it
    # write past the end (into the guard here); one with the wrong fields
    # leaves one of them not zero.
    class Guarded(ctypes.Structure):
        _fields_ = [("fields", _library.TimeFieldsC), ("guard", ctypes.c_ubyte * 64)]

    assert ctypes.sizeof(_library.TimeFieldsC) == 36
    block = Guarded()
    ctypes.memset(ctypes.byref(block), 0xA5, ctypes.sizeof(block))
    lib = _library.library()
    assert lib.kelo_str_to_time_fields(ctypes.byref(block.fields), b"bad", None) == 0
    assert bytes(block.guard) == b"\xa5" * 64
    for name, _ in _library.TimeFieldsC._fields_:
        assert getattr(block.fields, name) == 0, name
    # A match writes the six fields read, in struct tm's meaning.
    assert lib.kelo_str_to_time_fields(ctypes.byref(block.fields), b"2014-05-29 09:41:32",
                                       None) == 1
    f = block.fields
    assert (f.year, f.mon, f.mday, f.hour, f.min, f.sec) == (114, 4, 29, 9, 41, 32)
    assert bytes(block.guard) == b"\xa5" * 64


def test_threads_each_read_their_own(kc):
    wrong = []

    def reader(n):
        text = "%04d-%02d-%02d %02d:%02d:%02d" % (2000 + n, n % 12 + 1, n % 28 + 1,
                                                   n % 24, n % 60, (n * 7) % 60)
        want = (2000 + n, n % 12 + 1, n % 28 + 1, n % 24, n % 60, (n * 7) % 60)
        for _ in range(2000):
            if kc.str_to_time(text) != want:
                wrong.append(n)
                return

    threads = [threading.Thread(target=reader, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert wrong == []
