"""What both implementations of Record and str_to_time share: the result
type of str_to_time, the views of a record, and what a pickled record is
rebuilt by."""

from __future__ import annotations

import typing
from typing import Iterable, Iterator, List, NamedTuple, Protocol, Tuple


class TimeFields(NamedTuple):
    """A date and time of day as read, in calendar terms: the year in full,
    the month from 1. Not range-checked: month 13 stays 13."""

    year: int
    month: int
    day: int
    hour: int
    minute: int
    second: int


class _Walkable(Protocol):
    def _entries(self) -> List[Tuple[bytes, bytes]]: ...


class ItemsView(typing.ItemsView[bytes, bytes]):
    """items() over the live record; each iteration reads one state of it."""

    __slots__ = ("_record",)

    def __init__(self, record: typing.Mapping[bytes, bytes]) -> None:
        super().__init__(record)
        self._record: _Walkable = typing.cast(_Walkable, record)

    def __iter__(self) -> Iterator[Tuple[bytes, bytes]]:
        return iter(self._record._entries())


class ValuesView(typing.ValuesView[bytes]):
    """values() over the live record; each iteration reads one state of it."""

    __slots__ = ("_record",)

    def __init__(self, record: typing.Mapping[bytes, bytes]) -> None:
        super().__init__(record)
        self._record: _Walkable = typing.cast(_Walkable, record)

    def __iter__(self) -> Iterator[bytes]:
        return iter([value for _, value in self._record._entries()])

    def __contains__(self, value: object) -> bool:
        return any(v is value or v == value for v in self)


def from_items(items: Iterable[Tuple[bytes, bytes]]) -> typing.Mapping[bytes, bytes]:
    """A record of the package's implementation holding `items`: what a
    pickled record of either implementation is rebuilt by."""
    from . import Record

    record = Record()
    for key, value in items:
        record[key] = value
    return record
