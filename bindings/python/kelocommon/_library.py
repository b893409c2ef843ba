"""The kelocommon library's C interface (kelocommon_c.h) through ctypes:
where the library is found, and how each C function is declared."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading
from pathlib import Path
from typing import Any, List, Mapping, Optional, Sequence, Tuple

ENVIRONMENT_VARIABLE = "KELOCOMMON_LIBRARY"

if sys.platform == "win32":
    # The C DLL first: it exports the C interface alone and needs no
    # compiler runtime beside it.
    FILE_NAMES: Tuple[str, ...] = ("kelocommon_c.dll", "kelocommon.dll")
    SEARCH_NAMES: Tuple[str, ...] = ("kelocommon_c", "kelocommon")
elif sys.platform == "darwin":
    FILE_NAMES = ("libkelocommon.1.dylib", "libkelocommon.dylib")
    SEARCH_NAMES = ("kelocommon",)
else:
    FILE_NAMES = ("libkelocommon.so.1", "libkelocommon.so")
    SEARCH_NAMES = ("kelocommon",)


def package_folders(package: Path) -> Tuple[Path, ...]:
    """Where the library may lie for the package in folder `package`, in
    the order tried: the package's own folder (a wheel puts it there), the
    folder holding the package (a copy beside it), and the library folder of
    the archive the package came in: PREFIX/lib for PREFIX/share/kelocommon/
    python/kelocommon (the Linux .tar.gz), PREFIX/bin for
    PREFIX/bindings/python/kelocommon (the Windows zips)."""
    folders = [package, package.parent]
    names = [p.name for p in package.parents][:3]
    if names == ["python", "kelocommon", "share"]:
        folders.append(package.parents[3] / "lib")
    elif names[:2] == ["python", "bindings"]:
        folders.append(package.parents[2] / "bin")
    return tuple(folders)


PACKAGE_FOLDERS: Tuple[Path, ...] = package_folders(Path(__file__).resolve().parent)

RECORD = ctypes.c_void_p
VISITOR = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(ctypes.c_char),
                           ctypes.c_size_t, ctypes.POINTER(ctypes.c_char),
                           ctypes.c_size_t)
KELO_OK = 0
KELO_ERROR_NO_MEMORY = -1
KELO_ERROR_IN_VISIT = -2  # a change to a record from inside its own visit


class TimeFieldsC(ctypes.Structure):
    """kelo_time_fields: struct tm's nine standard fields in its order and
    meaning, each an int32_t, the same on every platform."""

    _fields_ = [(name, ctypes.c_int32) for name in (
        "sec", "min", "hour", "mday", "mon", "year", "wday", "yday", "isdst")]


_SIGNATURES = {
    "kelo_record_new": (RECORD, []),
    "kelo_record_copy": (RECORD, [RECORD]),
    "kelo_record_free": (None, [RECORD]),
    "kelo_record_assign": (ctypes.c_int, [RECORD, RECORD]),
    "kelo_record_clear": (None, [RECORD]),
    "kelo_record_get": (ctypes.c_char_p, [RECORD, ctypes.c_char_p]),
    "kelo_record_find": (ctypes.c_int, [RECORD, ctypes.c_char_p, ctypes.c_char_p,
                                        ctypes.c_size_t,
                                        ctypes.POINTER(ctypes.c_size_t)]),
    "kelo_record_set": (ctypes.c_int, [RECORD, ctypes.c_char_p, ctypes.c_char_p]),
    "kelo_record_parse": (ctypes.c_int, [RECORD, ctypes.c_char_p, ctypes.c_int32]),
    "kelo_record_str": (ctypes.c_size_t, [RECORD, ctypes.c_char_p, ctypes.c_size_t]),
    "kelo_record_visit": (None, [RECORD, VISITOR, ctypes.c_void_p]),
    "kelo_record_size": (ctypes.c_size_t, [RECORD]),
    "kelo_str_to_time_fields": (ctypes.c_int, [ctypes.POINTER(TimeFieldsC),
                                               ctypes.c_char_p, ctypes.c_char_p]),
}


def declare(lib: ctypes.CDLL) -> ctypes.CDLL:
    """Gives each C function of `lib` its result and argument types; an
    OSError when one is missing (not kelocommon, or too old)."""
    for name, (restype, argtypes) in _SIGNATURES.items():
        try:
            function = getattr(lib, name)
        except AttributeError:
            raise OSError(f"{lib._name}: no function {name}: "
                          "not the kelocommon library, or one too old") from None
        function.restype = restype
        function.argtypes = argtypes
    # Only newer libraries have a version call.
    if hasattr(lib, "kelo_version"):
        lib.kelo_version.restype = ctypes.c_char_p
        lib.kelo_version.argtypes = []
    return lib


def load_from(environ: Mapping[str, str],
              folders: Sequence[Path] = PACKAGE_FOLDERS,
              file_names: Sequence[str] = FILE_NAMES,
              search_names: Sequence[str] = SEARCH_NAMES) -> ctypes.CDLL:
    """Loads the library from the first place that has it: the path in
    KELOCOMMON_LIBRARY, then `folders` (package_folders), then the system's
    search. When the variable is set, only its path is tried: a library
    named on purpose is never replaced silently by another. An OSError names
    every place."""
    path = environ.get(ENVIRONMENT_VARIABLE)
    if path:
        try:
            return declare(ctypes.CDLL(path))
        except OSError as error:
            raise OSError(
                f"kelocommon: {ENVIRONMENT_VARIABLE}={path} cannot be loaded: "
                f"{error}. While {ENVIRONMENT_VARIABLE} is set, the folders "
                "beside the package and the system's search are not tried."
            ) from error

    tried: List[str] = []
    for folder in folders:
        for name in file_names:
            candidate = folder / name
            if candidate.is_file():
                try:
                    return declare(ctypes.CDLL(str(candidate)))
                except OSError as error:
                    tried.append(f"{candidate}: {error}")
    for name in search_names:
        found: Optional[str] = ctypes.util.find_library(name)
        if found:
            try:
                return declare(ctypes.CDLL(found))
            except OSError as error:
                tried.append(f"{found}: {error}")
    # The loader's own path (LD_LIBRARY_PATH, PATH, the system folders),
    # which find_library does not always read.
    for name in file_names:
        try:
            return declare(ctypes.CDLL(name))
        except OSError:
            pass

    names = " or ".join(file_names)
    places = "\n".join([
        f"  1. the environment variable {ENVIRONMENT_VARIABLE} (a path to the "
        "library): not set",
        "  2. the package's folders: " + ", ".join(str(f) for f in folders),
        "  3. the system's search: ctypes.util.find_library("
        + ", ".join(repr(n) for n in search_names) + ") and the loader's path",
    ])
    failures = "".join(f"\n  {t}" for t in tried)
    raise OSError(f"kelocommon: the library ({names}) was not found in any of:\n"
                  f"{places}{failures}\nSet {ENVIRONMENT_VARIABLE}, put the "
                  "library beside the package, or install it where the "
                  "system finds it.")


_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None


def library() -> ctypes.CDLL:
    """The library, loaded and declared on first use."""
    global _library
    if _library is None:
        with _lock:
            if _library is None:
                _library = load_from(os.environ)
    return _library
