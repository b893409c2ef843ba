"""str_to_time over ctypes: the library's positional date-and-time reader,
where no native module is built."""

from __future__ import annotations

import ctypes
from typing import Optional

from . import _library
from ._record import Text, _c_text
from ._shared import TimeFields


def str_to_time(text: Text, format: Optional[Text] = None) -> Optional[TimeFields]:
    """Reads `text` by `format`, byte by byte: Y (up to 4), m, d, H, M, S (up
    to 2 each) stand for one digit each, every other byte must match. A
    field whose digits were not reached is 0. The default format is
    "YYYY-mm-dd HH:MM:SS". A text that does not fit the format gives None,
    not an exception; TypeError and ValueError are kept for arguments that
    are not texts or that hold a zero byte."""
    data = _c_text(text, "text")
    layout = None if format is None else _c_text(format, "format")
    fields = _library.TimeFieldsC()
    if not _library.library().kelo_str_to_time_fields(ctypes.byref(fields), data, layout):
        return None
    return TimeFields(fields.year + 1900, fields.mon + 1, fields.mday,
                      fields.hour, fields.min, fields.sec)
