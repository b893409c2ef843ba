"""Record over ctypes: the library's thread-safe key/value text record,
where no native module is built."""

from __future__ import annotations

import ctypes
import threading
import typing
from collections.abc import KeysView
from typing import (Any, Callable, Dict, Iterator, List, Mapping, Optional,
                    Tuple, TypeVar, Union, overload)

from . import _library
from ._shared import ItemsView, ValuesView, from_items

Text = Union[bytes, bytearray, memoryview, str]
T = TypeVar("T")

_INT32_MAX = 2**31 - 1
_REPR_BYTES = 60  # of the text form that repr shows


def to_bytes(text: Text, what: str) -> bytes:
    """`text` as bytes: str encoded as UTF-8, bytes-like objects as they are."""
    if isinstance(text, str):
        return text.encode("utf-8")
    if isinstance(text, (bytes, bytearray, memoryview)):
        return bytes(text)
    raise TypeError(f"{what} must be bytes or str, not {type(text).__name__}")


def _c_text(text: Text, what: str) -> bytes:
    """`text` as a C string, which cannot hold a zero byte."""
    data = to_bytes(text, what)
    if b"\0" in data:
        raise ValueError(f"{what} holds a zero byte, which a record's texts cannot")
    return data


def _check(result: int, what: str) -> int:
    """`result` of a C call when it is not an error code; else raises."""
    if result >= 0:
        return result
    if result == _library.KELO_ERROR_NO_MEMORY:
        raise MemoryError(f"kelocommon: no memory to {what}")
    if result == _library.KELO_ERROR_IN_VISIT:
        raise RuntimeError(f"kelocommon: cannot {what}: the record is being "
                           "visited on this thread")
    raise RuntimeError(f"kelocommon: cannot {what}: error {result}")


class Record(Mapping[Any, bytes]):
    """An ordered collection of keys and values, one value per key: keys and
    values are byte strings without zero bytes (str is taken as UTF-8).
    (A Mapping of Any to bytes for type checkers: keys are looked up as
    bytes or str, and `in` takes any object; iteration gives bytes.)

    A read-write mapping of bytes to bytes, in key order (bytes compared as
    unsigned values, a key that begins another first), without deletion of
    single keys: clear() or parse() replace everything. Records compare
    equal when they hold the same entries, also to a dict of bytes.

    Every operation locks the record inside the library, so any thread may
    use any record; values come back as bytes copied under that lock. The
    record's memory is freed when it is collected, on close(), or at the
    end of a with block; close() may run while other threads are inside
    calls on it, which then finish first.
    """

    # _guard protects _users and _closed; the handle is freed by whichever
    # of close() and the calls in progress comes last.
    __slots__ = ("_lib", "_handle", "_guard", "_users", "_closed", "__weakref__")

    def __init__(self) -> None:
        """An empty record."""
        self._closed = True  # until there is a handle
        lib = _library.library()
        handle = lib.kelo_record_new()
        if not handle:
            raise MemoryError("kelocommon: no memory for a new record")
        self._own(lib, handle)

    def _own(self, lib: ctypes.CDLL, handle: int) -> None:
        self._lib = lib
        self._handle: Optional[int] = handle
        self._guard = threading.Lock()
        self._users = 0
        self._closed = False

    @classmethod
    def _adopt(cls, lib: ctypes.CDLL, handle: Optional[int]) -> Record:
        if not handle:
            raise MemoryError("kelocommon: no memory for a copy of a record")
        record = cls.__new__(cls)
        record._own(lib, handle)
        return record

    def _acquire(self) -> int:
        """The handle, counted as in use until _release; ValueError once
        the record is closed."""
        with self._guard:
            if self._closed:
                raise ValueError("operation on a closed Record")
            self._users += 1
            return self._handle  # type: ignore[return-value]

    def _guarded(self, call: Callable[[int], T]) -> T:
        """call(handle), with the handle counted as in use meanwhile."""
        handle = self._acquire()
        try:
            return call(handle)
        finally:
            self._release()

    def _check_open(self) -> None:
        if self._closed:
            raise ValueError("operation on a closed Record")

    def _release(self) -> None:
        with self._guard:
            self._users -= 1
            if self._users or not self._closed:
                return
            handle, self._handle = self._handle, None
        self._lib.kelo_record_free(handle)

    # -- lifetime -----------------------------------------------------------

    def close(self) -> None:
        """Frees the record; every later call on it raises ValueError, and
        closing it again does nothing. Calls that other threads are making
        on it meanwhile finish normally: the record is freed when the last
        of them returns."""
        guard = getattr(self, "_guard", None)
        if guard is None:  # __init__ did not get as far as a handle
            return
        with guard:
            if self._closed:
                return
            self._closed = True
            if self._users:
                return
            handle, self._handle = self._handle, None
        self._lib.kelo_record_free(handle)

    @property
    def closed(self) -> bool:
        """Whether close() was called (or a with block ended)."""
        return self._closed

    def __del__(self) -> None:
        """Frees the record if it was not closed. Uses only what the record
        itself holds, so it is safe while the interpreter shuts down."""
        self.close()

    def __enter__(self) -> Record:
        """The record itself; the with block closes it at its end."""
        self._check_open()
        return self

    def __exit__(self, *exc_info: Any) -> None:
        """Closes the record."""
        self.close()

    # -- reading ------------------------------------------------------------

    def _find(self, key: Text) -> Optional[bytes]:
        data = to_bytes(key, "key")
        if b"\0" in data:
            return None  # no stored key holds one

        def copy_value(handle: int) -> Optional[bytes]:
            length = ctypes.c_size_t()
            size = 256
            while True:
                buffer = ctypes.create_string_buffer(size)
                found = _check(self._lib.kelo_record_find(
                    handle, data, buffer, size, ctypes.byref(length)),
                    "copy a value")
                if found == 0:
                    return None
                if length.value < size:
                    return buffer.raw[:length.value]
                # Longer than the buffer: again with its length, and again
                # if another thread set a longer value in between.
                size = length.value + 1

        return self._guarded(copy_value)

    def __getitem__(self, key: Text) -> bytes:
        """The value stored under `key` (b"" for an empty one); KeyError
        when the key has no entry."""
        value = self._find(key)
        if value is None:
            raise KeyError(key)
        return value

    @overload
    def get(self, key: Text) -> Optional[bytes]: ...

    @overload
    def get(self, key: Text, default: Union[bytes, T]) -> Union[bytes, T]: ...

    def get(self, key: Text, default: Any = None) -> Any:
        """The value stored under `key`, or `default` when it has no entry."""
        value = self._find(key)
        return default if value is None else value

    def __contains__(self, key: object) -> bool:
        """Whether `key` (bytes or str) has an entry, an empty value
        included. Anything else is never a key."""
        if not isinstance(key, (bytes, bytearray, memoryview, str)):
            return False
        data = to_bytes(key, "key")
        if b"\0" in data:
            return False
        found = self._guarded(
            lambda handle: int(self._lib.kelo_record_find(handle, data, None, 0, None)))
        return _check(found, "look up a key") == 1

    def _walk(self, make: Callable[[Any, int, Any, int], T]) -> List[T]:
        """What `make` gives for each entry's key and value pointers and
        sizes, in key order: one visit, so one state of the record."""
        entries: List[T] = []
        errors: List[BaseException] = []

        def collect(_context: Optional[int], key: Any, key_size: int,
                    value: Any, value_size: int) -> None:
            # An exception cannot cross the library's frames: kept, and
            # raised once the walk has returned.
            if errors:
                return
            try:
                entries.append(make(key, key_size, value, value_size))
            except BaseException as error:  # MemoryError among them
                errors.append(error)

        visitor = _library.VISITOR(collect)

        def visit(handle: int) -> None:
            self._lib.kelo_record_visit(handle, visitor, None)

        self._guarded(visit)
        if errors:
            raise errors[0]
        return entries

    def _entries(self) -> List[Tuple[bytes, bytes]]:
        """Every (key, value) pair in key order, read in one visit."""
        return self._walk(lambda key, key_size, value, value_size: (
            ctypes.string_at(key, key_size), ctypes.string_at(value, value_size)))

    def keys(self) -> typing.KeysView[bytes]:
        """A view of the keys of the live record, in key order: each
        iteration reads one state of the record, len() and `in` ask it."""
        self._check_open()
        return KeysView(self)

    def items(self) -> typing.ItemsView[bytes, bytes]:
        """A view of the (key, value) pairs of the live record, in key order
        (not the text form's CMD-first order): each iteration reads one state
        of the record, under its lock."""
        self._check_open()
        return ItemsView(self)

    def values(self) -> typing.ValuesView[bytes]:
        """A view of the values of the live record, in key order: each
        iteration reads one state of the record."""
        self._check_open()
        return ValuesView(self)

    def __iter__(self) -> Iterator[bytes]:
        """The keys in key order, as they were when iteration began: a copy
        taken in one visit, so other threads may change the record
        meanwhile."""
        return iter(self._walk(
            lambda key, key_size, _value, _value_size: ctypes.string_at(key, key_size)))

    def __len__(self) -> int:
        """The number of entries, asked of the record in constant time."""
        return int(self._guarded(self._lib.kelo_record_size))

    def _text(self, size: int) -> Tuple[bytes, int]:
        """At most `size` bytes of the text form and its full length."""
        buffer = ctypes.create_string_buffer(size + 1)
        length = self._guarded(
            lambda handle: int(self._lib.kelo_record_str(handle, buffer, size + 1)))
        return buffer.raw[:min(length, size)], length

    def __bytes__(self) -> bytes:
        """The record text form: key=value; for each entry, those whose key
        is CMD in any letter case first, each group in key order."""
        size = 0
        while True:
            text, length = self._text(size)
            if length <= size:
                return text
            size = length  # sized first, or lengthened by another thread

    def __repr__(self) -> str:
        """The number of entries and the start of the text form, bounded
        whatever the record holds."""
        try:
            count = len(self)
            text, length = self._text(_REPR_BYTES)
        except ValueError:
            return "<kelocommon.Record, closed>"
        more = "..." if length > _REPR_BYTES else ""
        entries = "entry" if count == 1 else "entries"
        return f"<kelocommon.Record of {count} {entries}: {text!r}{more}>"

    # -- changing -----------------------------------------------------------

    def __setitem__(self, key: Text, value: Text) -> None:
        """Stores `value` under `key`, replacing any entry with that key."""
        k = _c_text(key, "key")
        v = _c_text(value, "value")
        result = self._guarded(lambda handle: int(self._lib.kelo_record_set(handle, k, v)))
        _check(result, "store an entry")

    def parse(self, text: Text) -> None:
        """Empties the record, then stores every pair of the record text
        form in `text` (key=value;, with "..." quoting). Zero bytes are read
        too, and cut a key or value short."""
        data = to_bytes(text, "text")
        if len(data) > _INT32_MAX:
            raise ValueError("text longer than 2147483647 bytes")
        result = self._guarded(
            lambda handle: int(self._lib.kelo_record_parse(handle, data, len(data))))
        _check(result, "store a parsed pair")

    def clear(self) -> None:
        """Removes every entry."""
        self._guarded(self._lib.kelo_record_clear)

    def copy(self) -> Record:
        """A new record with a copy of every entry, sharing nothing."""
        copied = self._guarded(self._lib.kelo_record_copy)
        return Record._adopt(self._lib, copied)

    def __copy__(self) -> Record:
        """copy.copy: as copy()."""
        return self.copy()

    def __deepcopy__(self, memo: Dict[int, Any]) -> Record:
        """copy.deepcopy: as copy(); a record holds only bytes."""
        return self.copy()

    def __reduce__(self) -> Tuple[Any, ...]:
        """Pickles the entries (the text form does not always read back the
        same), to be rebuilt as a record of the implementation in use where
        they are loaded."""
        return (from_items, (self._entries(),))


# What pickles made before from_items was shared name.
_from_items = from_items
