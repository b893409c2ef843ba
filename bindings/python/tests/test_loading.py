"""Where the package finds the library, and what it says when it cannot."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import kelocommon
from kelocommon import _library, _version

PACKAGE = Path(kelocommon.__file__).resolve().parent


class Loading(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The library the other tests use: named by the variable, as in CI.
        cls.library_path = _library.library()._name

    def test_the_variable_comes_first_and_alone(self):
        lib = _library.load_from({_library.ENVIRONMENT_VARIABLE: self.library_path},
                                folders=(), search_names=())
        self.assertTrue(hasattr(lib, "kelo_record_new"))
        with tempfile.TemporaryDirectory() as folder:
            missing = os.path.join(folder, "missing.so")
            with self.assertRaises(OSError) as raised:
                # A usable library beside the package is not taken instead.
                _library.load_from({_library.ENVIRONMENT_VARIABLE: missing},
                                  folders=(Path(self.library_path).parent,))
        message = str(raised.exception)
        self.assertIn(_library.ENVIRONMENT_VARIABLE, message)
        self.assertIn(missing, message)

    def test_beside_the_package(self):
        with tempfile.TemporaryDirectory() as folder:
            copy = Path(folder) / _library.FILE_NAMES[0]
            shutil.copy(self.library_path, copy)
            lib = _library.load_from({}, folders=(Path(folder),), search_names=())
            self.assertEqual(Path(lib._name), copy)

    def test_none_found_names_all_three_places(self):
        with tempfile.TemporaryDirectory() as folder:
            with self.assertRaises(OSError) as raised:
                _library.load_from({}, folders=(Path(folder),),
                                  file_names=("no-such-kelocommon.so",),
                                  search_names=("no-such-kelocommon",))
        message = str(raised.exception)
        for place in (_library.ENVIRONMENT_VARIABLE, folder, "find_library",
                      "no-such-kelocommon.so"):
            self.assertIn(place, message)

    def test_not_the_library(self):
        # A library without the C interface is refused by name.
        with self.assertRaises(OSError) as raised:
            _library.declare(__import__("ctypes").CDLL(None) if sys.platform != "win32"
                            else __import__("ctypes").CDLL("kernel32"))
        self.assertIn("kelo_record_new", str(raised.exception))

    def test_package_folders_of_each_layout(self):
        root = Path("/opt/x")
        for package, archive in (
                # The Linux .tar.gz: its lib/.
                (root / "share/kelocommon/python/kelocommon", root / "lib"),
                # A Windows zip: its bin/.
                (root / "bindings/python/kelocommon", root / "bin"),
                # Installed or copied elsewhere: no archive folder.
                (root / "site-packages/kelocommon", None),
                (root / "share/other/python/kelocommon", None)):
            with self.subTest(package=package):
                expected = (package, package.parent) + ((archive,) if archive else ())
                self.assertEqual(_library.package_folders(package), expected)

    def test_package_runs_alone_where_each_layout_puts_the_library(self):
        # The package and the library as a wheel, the .tar.gz and a Windows
        # zip lay them out: no variable, nothing on the loader's path.
        for package_path, library_folder in (
                ("kelocommon", "kelocommon"),
                ("share/kelocommon/python/kelocommon", "lib"),
                ("bindings/python/kelocommon", "bin")):
            with self.subTest(package=package_path), \
                    tempfile.TemporaryDirectory() as folder:
                package = Path(folder) / package_path
                shutil.copytree(PACKAGE, package,
                                ignore=shutil.ignore_patterns("__pycache__", "*.so*", "*.dll"))
                library = Path(folder) / library_folder / _library.FILE_NAMES[0]
                library.parent.mkdir(parents=True, exist_ok=True)
                shutil.copy(self.library_path, library)
                env = {k: v for k, v in os.environ.items()
                       if k not in (_library.ENVIRONMENT_VARIABLE, "LD_LIBRARY_PATH",
                                    "PYTHONPATH", "KELOCOMMON_IMPLEMENTATION")}
                env["PYTHONPATH"] = str(package.parent)
                script = ("import kelocommon\n"
                          "r = kelocommon.Record()\n"
                          "r.parse(b'B=2;CMD=go')\n"
                          "print(bytes(r).decode(), kelocommon.implementation,\n"
                          "      kelocommon._library.library()._name)\n")
                out = subprocess.run([sys.executable, "-c", script], env=env, cwd=folder,
                                     capture_output=True, text=True, timeout=60)
                self.assertEqual(out.returncode, 0, out.stderr)
                text, implementation, loaded = out.stdout.split()
                self.assertEqual(text, "CMD=go;B=2;")
                # Without the native module (left out of the copy), ctypes.
                self.assertEqual(implementation, "ctypes")
                self.assertEqual(Path(loaded), library.resolve())

    def test_the_implementation_in_use(self):
        implementation = kelocommon.implementation
        self.assertIn(implementation, ("native", "ctypes"))
        from kelocommon import _record, _time
        if implementation == "native":
            from kelocommon import _native
            self.assertIs(kelocommon.Record, _native.Record)
            self.assertIs(kelocommon.str_to_time, _native.str_to_time)
        else:
            self.assertIs(kelocommon.Record, _record.Record)
            self.assertIs(kelocommon.str_to_time, _time.str_to_time)

    def test_the_implementation_asked_for(self):
        try:
            from kelocommon import _native  # noqa: F401
            native = "native"
        except ImportError:
            native = None
        script = ("import kelocommon\n"
                  "print(kelocommon.implementation, type(kelocommon.Record()).__module__)\n")
        parent = str(PACKAGE.parent)
        for asked, expected in (("ctypes", "ctypes kelocommon._record"),
                                ("native", native and "native kelocommon"),
                                ("", (native or "ctypes") + " kelocommon"
                                 + ("" if native else "._record")),
                                ("other", None)):
            with self.subTest(asked=asked):
                env = dict(os.environ, KELOCOMMON_IMPLEMENTATION=asked, PYTHONPATH=parent)
                out = subprocess.run([sys.executable, "-c", script], env=env,
                                     capture_output=True, text=True, timeout=60)
                if expected is None:
                    self.assertNotEqual(out.returncode, 0)
                    self.assertIn("ImportError", out.stderr)
                else:
                    self.assertEqual(out.returncode, 0, out.stderr)
                    self.assertEqual(out.stdout.strip(), expected)

    def test_version(self):
        lib = _library.library()
        if hasattr(lib, "kelo_version"):
            self.assertEqual(kelocommon.__version__, lib.kelo_version().decode())
        else:
            self.assertEqual(kelocommon.__version__, _version.PACKAGE_VERSION)

    def test_package_version_matches_the_project(self):
        # The package's version is the library's project version.
        cmake = (PACKAGE.parents[2] / "CMakeLists.txt")
        if not cmake.is_file():
            self.skipTest("not in the source tree")
        text = cmake.read_text()
        start = text.index("project(kelocommon")
        self.assertIn("VERSION " + _version.PACKAGE_VERSION, text[start:start + 200])


if __name__ == "__main__":
    unittest.main()
