"""Record: the library's thread-safe key/value text record."""

from __future__ import annotations

import ctypes
from typing import Any, Dict, Iterator, List, Optional, Tuple, Union

from . import _native

Text = Union[bytes, bytearray, memoryview, str]

_INT32_MAX = 2**31 - 1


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


class Record:
    """An ordered collection of keys and values, one value per key: keys and
    values are byte strings without zero bytes (str is taken as UTF-8).

    Every operation locks the record inside the library, so any thread may
    use any record; values come back as bytes copied under that lock. The
    record's memory is freed when it is collected, on close(), or at the
    end of a with block.
    """

    __slots__ = ("_lib", "_handle", "__weakref__")

    def __init__(self) -> None:
        lib = _native.library()
        self._lib = lib
        self._handle: Optional[int] = None
        handle = lib.kelo_record_new()
        if not handle:
            raise MemoryError("kelocommon: no memory for a new record")
        self._handle = handle

    @classmethod
    def _adopt(cls, lib: ctypes.CDLL, handle: Optional[int]) -> "Record":
        if not handle:
            raise MemoryError("kelocommon: no memory for a copy of a record")
        record = cls.__new__(cls)
        record._lib = lib
        record._handle = handle
        return record

    def _live(self) -> int:
        handle = self._handle
        if handle is None:
            raise ValueError("operation on a closed Record")
        return handle

    # -- lifetime -----------------------------------------------------------

    def close(self) -> None:
        """Frees the record now; a closed record can no longer be used.
        Closing it again does nothing. No other thread may still use it."""
        handle = getattr(self, "_handle", None)
        if handle is not None:
            self._handle = None
            self._lib.kelo_record_free(handle)

    def __del__(self) -> None:
        self.close()

    def __enter__(self) -> "Record":
        self._live()
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()

    # -- reading ------------------------------------------------------------

    def _find(self, key: Text) -> Optional[bytes]:
        data = to_bytes(key, "key")
        if b"\0" in data:
            return None  # no stored key holds one
        handle = self._live()
        length = ctypes.c_size_t()
        size = 256
        while True:
            buffer = ctypes.create_string_buffer(size)
            found = self._lib.kelo_record_find(handle, data, buffer, size,
                                               ctypes.byref(length))
            if found == _native.KELO_ERROR_NO_MEMORY:
                raise MemoryError("kelocommon: no memory to copy a value")
            if found == 0:
                return None
            if length.value < size:
                return buffer.raw[:length.value]
            # Longer than the buffer: again with its length, and again if
            # another thread set a longer value in between.
            size = length.value + 1

    def __getitem__(self, key: Text) -> bytes:
        """The value stored under `key` (b"" for an empty one); KeyError
        when the key has no entry."""
        value = self._find(key)
        if value is None:
            raise KeyError(key)
        return value

    def get(self, key: Text, default: Any = None) -> Any:
        """The value stored under `key`, or `default` when it has no entry."""
        value = self._find(key)
        return default if value is None else value

    def __contains__(self, key: object) -> bool:
        if not isinstance(key, (bytes, bytearray, memoryview, str)):
            return False
        data = to_bytes(key, "key")
        if b"\0" in data:
            return False
        found = self._lib.kelo_record_find(self._live(), data, None, 0, None)
        if found == _native.KELO_ERROR_NO_MEMORY:
            raise MemoryError("kelocommon: no memory to look up a key")
        return found == 1

    def items(self) -> List[Tuple[bytes, bytes]]:
        """Every entry as a (key, value) pair of bytes, in key order (bytes
        compared as unsigned values, a key that begins another first): one
        state of the record, read under its lock."""
        handle = self._live()
        entries: List[Tuple[bytes, bytes]] = []
        errors: List[BaseException] = []

        def collect(_context: Optional[int], key: Any, key_size: int,
                    value: Any, value_size: int) -> None:
            # An exception cannot cross the library's frames: kept, and
            # raised once the walk has returned.
            if errors:
                return
            try:
                entries.append((ctypes.string_at(key, key_size),
                                ctypes.string_at(value, value_size)))
            except BaseException as error:  # MemoryError among them
                errors.append(error)

        self._lib.kelo_record_visit(handle, _native.VISITOR(collect), None)
        if errors:
            raise errors[0]
        return entries

    def keys(self) -> List[bytes]:
        return [key for key, _ in self.items()]

    def values(self) -> List[bytes]:
        return [value for _, value in self.items()]

    def __iter__(self) -> Iterator[bytes]:
        return iter(self.keys())

    def __len__(self) -> int:
        return len(self.items())

    def __bytes__(self) -> bytes:
        """The record text form: key=value; for each entry, those whose key
        is CMD in any letter case first, each group in key order."""
        handle = self._live()
        size = self._lib.kelo_record_str(handle, None, 0)
        while True:
            buffer = ctypes.create_string_buffer(size + 1)
            length = self._lib.kelo_record_str(handle, buffer, size + 1)
            if length <= size:
                return buffer.raw[:length]
            size = length  # another thread lengthened the record meanwhile

    def __repr__(self) -> str:
        if self._handle is None:
            return "<kelocommon.Record, closed>"
        return f"<kelocommon.Record {bytes(self)!r}>"

    # -- changing -----------------------------------------------------------

    def __setitem__(self, key: Text, value: Text) -> None:
        """Stores `value` under `key`, replacing any entry with that key."""
        k = _c_text(key, "key")
        v = _c_text(value, "value")
        if self._lib.kelo_record_set(self._live(), k, v) != _native.KELO_OK:
            raise MemoryError("kelocommon: no memory to store an entry")

    def parse(self, text: Text) -> None:
        """Empties the record, then stores every pair of the record text
        form in `text` (key=value;, with "..." quoting). Zero bytes are read
        too, and cut a key or value short."""
        data = to_bytes(text, "text")
        if len(data) > _INT32_MAX:
            raise ValueError("text longer than 2147483647 bytes")
        result = self._lib.kelo_record_parse(self._live(), data, len(data))
        if result != _native.KELO_OK:
            raise MemoryError("kelocommon: no memory to store a parsed pair")

    def clear(self) -> None:
        """Removes every entry."""
        self._lib.kelo_record_clear(self._live())

    def copy(self) -> "Record":
        """A new record with a copy of every entry, sharing nothing."""
        return Record._adopt(self._lib, self._lib.kelo_record_copy(self._live()))

    def __copy__(self) -> "Record":
        return self.copy()

    def __deepcopy__(self, memo: Dict[int, Any]) -> "Record":
        return self.copy()

    def __reduce__(self) -> Tuple[Any, ...]:
        # Through its entries: the text form does not always read back the same.
        return (_from_items, (self.items(),))


def _from_items(items: List[Tuple[bytes, bytes]]) -> Record:
    record = Record()
    for key, value in items:
        record[key] = value
    return record
