"""The two implementations of Record and str_to_time, each with the seams
its tests use, for the tests and for the programs they run on their own.
The native module's tests are skipped where it is not built."""

from __future__ import annotations

import contextlib
import os
from typing import Any, Callable, Iterator, List, Optional

from kelocommon import _library, _record, _time

try:
    from kelocommon import _native
except ImportError:
    _native = None

NAMES = ("native", "ctypes")
# The length from which the native module parses with the GIL released.
PARSE_WITHOUT_GIL_BYTES = 16 * 1024 if _native is None else _native.PARSE_WITHOUT_GIL_BYTES


class Implementation:
    name = ""
    Record: Any
    str_to_time: Any

    def available(self) -> bool:
        return True

    def frees(self) -> contextlib.AbstractContextManager:
        """A context in which every handle freed is appended to the list it
        gives."""
        raise NotImplementedError

    def during_walks(self, call: Callable[[], None]) -> contextlib.AbstractContextManager:
        """A context in which each walk of a record (items(), iteration)
        calls `call` while it holds the record in use."""
        raise NotImplementedError


class Native(Implementation):
    name = "native"

    def __init__(self) -> None:
        if _native is not None:
            self.Record = _native.Record
            self.str_to_time = _native.str_to_time

    def available(self) -> bool:
        return _native is not None

    @contextlib.contextmanager
    def frees(self) -> Iterator[List[int]]:
        freed: List[int] = []
        _native._set_free_hook(freed.append)
        try:
            yield freed
        finally:
            _native._set_free_hook(None)

    @contextlib.contextmanager
    def during_walks(self, call: Callable[[], None]) -> Iterator[None]:
        _native._set_walk_hook(lambda record: call())
        try:
            yield
        finally:
            _native._set_walk_hook(None)


class Ctypes(Implementation):
    name = "ctypes"
    Record = _record.Record
    str_to_time = staticmethod(_time.str_to_time)

    @contextlib.contextmanager
    def frees(self) -> Iterator[List[int]]:
        lib = _library.library()
        real_free = lib.kelo_record_free
        freed: List[int] = []

        def counting_free(handle: int) -> None:
            freed.append(handle)
            real_free(handle)

        lib.kelo_record_free = counting_free
        try:
            yield freed
        finally:
            lib.kelo_record_free = real_free

    @contextlib.contextmanager
    def during_walks(self, call: Callable[[], None]) -> Iterator[None]:
        lib = _library.library()
        real_visit = lib.kelo_record_visit

        def visit(handle: int, visitor: Any, context: Optional[int]) -> None:
            call()
            real_visit(handle, visitor, context)

        lib.kelo_record_visit = visit
        try:
            yield
        finally:
            lib.kelo_record_visit = real_visit


IMPLEMENTATIONS = {i.name: i for i in (Native(), Ctypes())}


def named(name: Optional[str] = None) -> Implementation:
    """The implementation `name`, by default the one that the environment
    variable KELOCOMMON_TEST_IMPLEMENTATION names (for a program a test
    runs)."""
    return IMPLEMENTATIONS[name or os.environ["KELOCOMMON_TEST_IMPLEMENTATION"]]
