"""kelocommon from Python: the library's thread-safe key/value text record
and its positional date-and-time reader, over its C interface.

    import kelocommon
    r = kelocommon.Record()
    r.parse(b"CMD=login;user=alice")
    r["retries"] = "3"
    print(r[b"user"], bytes(r))        # b'alice' b'CMD=login;retries=3;user=alice;'
    print(kelocommon.str_to_time("29.05.2014", "dd.mm.YYYY"))

Two implementations behave alike: the native module kelocommon._native
(built for the Linux wheel and from the source distribution), taken when it
imports, else the ctypes one. kelocommon.implementation says which is in
use ("native" or "ctypes"); the environment variable
KELOCOMMON_IMPLEMENTATION set to one of them asks for it ("native" then
fails to import where there is none).

The ctypes implementation loads the library on first use, from the path in
the environment variable KELOCOMMON_LIBRARY, else from beside this
package, else through the system's search.
"""

from __future__ import annotations

import importlib
import os
from typing import TYPE_CHECKING, Any

from ._shared import TimeFields
from ._version import PACKAGE_VERSION

__all__ = ["Record", "TimeFields", "implementation", "str_to_time"]

IMPLEMENTATION_VARIABLE = "KELOCOMMON_IMPLEMENTATION"

implementation: str
"""The implementation in use: "native" or "ctypes"."""

if TYPE_CHECKING:
    # Both have the ctypes implementation's interface.
    from ._record import Record
    from ._time import str_to_time
else:
    _asked = os.environ.get(IMPLEMENTATION_VARIABLE, "")
    if _asked not in ("", "native", "ctypes"):
        raise ImportError(f"kelocommon: {IMPLEMENTATION_VARIABLE}={_asked}: "
                          "neither native nor ctypes")
    implementation = "ctypes"
    if _asked != "ctypes":
        try:
            from ._native import Record, str_to_time
            implementation = "native"
        except ImportError:
            if _asked == "native":
                raise
    if implementation == "ctypes":
        from ._record import Record
        from ._time import str_to_time


def __getattr__(name: str) -> Any:
    # __version__ asks the library, so it is read on first use.
    if name == "__version__":
        if implementation == "native":
            native = importlib.import_module("kelocommon._native")
            version = str(native.version())
        else:
            from . import _library

            lib = _library.library()
            version = (lib.kelo_version().decode("ascii")
                       if hasattr(lib, "kelo_version") else PACKAGE_VERSION)
        globals()["__version__"] = version
        return version
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
