"""kelocommon from Python: the library's thread-safe key/value text record
and its positional date-and-time reader, over its C interface.

    import kelocommon
    r = kelocommon.Record()
    r.parse(b"CMD=login;user=alice")
    r["retries"] = "3"
    print(r[b"user"], bytes(r))        # b'alice' b'CMD=login;retries=3;user=alice;'
    print(kelocommon.str_to_time("29.05.2014", "dd.mm.YYYY"))

The library is loaded on first use, from the path in the environment
variable KELOCOMMON_LIBRARY, else from beside this package, else through
the system's search.
"""

from __future__ import annotations

from typing import Any

from ._record import Record
from ._time import TimeFields, str_to_time
from ._version import PACKAGE_VERSION

__all__ = ["Record", "TimeFields", "str_to_time"]


def __getattr__(name: str) -> Any:
    # __version__ asks the library, so it is read on first use.
    if name == "__version__":
        from . import _native

        lib = _native.library()
        version = (lib.kelo_version().decode("ascii")
                   if hasattr(lib, "kelo_version") else PACKAGE_VERSION)
        globals()["__version__"] = version
        return version
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
