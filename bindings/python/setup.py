"""Builds kelocommon._native, the native module, where it can be built: the
metadata is in pyproject.toml.

The module is built in one of two ways, else left out (the package then
runs over ctypes):
  - linked to a built library: KELOCOMMON_NATIVE_LIBRARY names its
    libkelocommon.so.1 and KELOCOMMON_NATIVE_INCLUDE the folders holding
    kelocommon_c.h and kelocommon_version.h (separated as in PATH). The
    module finds the library in its own folder (rpath $ORIGIN), where the
    wheel puts it. A failed build fails.
  - from the library's own sources, which a source distribution carries in
    csrc/ (csrc/SOURCES lists them): the library is compiled into the
    module, which then needs nothing beside it. A failed build (no C++
    compiler, no Python headers) leaves the package to ctypes, which then
    needs the library installed where the system finds it.

A package folder holding a library (a platform wheel over ctypes) makes a
wheel that is not pure either way.
"""

import os
import sys
import sysconfig
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.dist import Distribution

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # no wheel module: an sdist or a plain install
    bdist_wheel = None

HERE = Path(__file__).resolve().parent
SOURCES = HERE / "csrc"
LIBRARY_SUFFIXES = (".so", ".dll", ".dylib")
# The oldest CPython whose limited API the module keeps to: one abi3 module
# for every CPython from 3.8. Free-threaded builds have no limited API.
LIMITED_API = "0x03080000"
FREE_THREADED = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))


def carries_library() -> bool:
    folder = HERE / "kelocommon"
    return any(p.suffix in LIBRARY_SUFFIXES or ".so." in p.name for p in folder.iterdir())


def native_module() -> list:
    """The extension to build, or none."""
    if sys.platform == "win32":
        return []
    common = dict(
        name="kelocommon._native",
        py_limited_api=not FREE_THREADED,
        define_macros=[] if FREE_THREADED else [("Py_LIMITED_API", LIMITED_API)],
        # No debugging information: no build path in the module, which is
        # then the same from whatever folder it was built in.
        extra_compile_args=["-std=c11", "-O2", "-g0", "-fvisibility=hidden"],
    )
    library = os.environ.get("KELOCOMMON_NATIVE_LIBRARY")
    if library:
        library_path = Path(library).absolute()
        include = [str(Path(p).resolve()) for p in
                   os.environ.get("KELOCOMMON_NATIVE_INCLUDE", "").split(os.pathsep) if p]
        return [Extension(
            sources=["src/native.c"], include_dirs=include,
            library_dirs=[str(library_path.parent)],
            extra_link_args=["-l:" + library_path.name, "-Wl,-rpath,$ORIGIN", "-s"],
            **common)]
    if (SOURCES / "SOURCES").is_file():
        cpp = (SOURCES / "SOURCES").read_text().split()
        return [Extension(
            sources=["src/native.c"] + ["csrc/" + s for s in cpp],
            include_dirs=["csrc/include", "csrc/generated", "csrc"],
            extra_link_args=["-pthread", "-lstdc++", "-s"],
            optional=True,
            **{**common, "define_macros": common["define_macros"] + [
                ("KELOCOMMON_STATIC", None), ("KELOCOMMON_BUILDING", None)]})]
    return []


class BuildNative(build_ext):
    """build_ext that gives C and C++ sources each their own standard, and
    compiles KELOCOMMON_BUILD_JOBS of them at once (default one)."""

    def finalize_options(self) -> None:
        super().finalize_options()
        jobs = os.environ.get("KELOCOMMON_BUILD_JOBS", "")
        if self.parallel is None and jobs.isdigit() and int(jobs) > 1:
            self.parallel = int(jobs)

    def build_extension(self, ext: Extension) -> None:
        compile_one = self.compiler._compile

        def compile_by_language(obj, src, ext_name, cc_args, extra_postargs, pp_opts):
            if src.endswith(".cpp"):
                extra_postargs = [a for a in extra_postargs if a != "-std=c11"]
                extra_postargs = extra_postargs + ["-std=c++17", "-pthread"]
            compile_one(obj, src, ext_name, cc_args, extra_postargs, pp_opts)

        self.compiler._compile = compile_by_language
        try:
            super().build_extension(ext)
        finally:
            self.compiler._compile = compile_one


class PlatformDistribution(Distribution):
    """Not pure where the package carries a library, even with no module."""

    def has_ext_modules(self) -> bool:
        return bool(self.ext_modules) or carries_library()


commands = {"build_ext": BuildNative}
if bdist_wheel is not None:
    class PlatformWheel(bdist_wheel):
        """A wheel over ctypes with a library keeps the py3-none tag of a
        wheel without compiled Python code, but is a platform wheel
        (Root-Is-Purelib: false); one with the native module is abi3."""

        def finalize_options(self) -> None:
            if self.distribution.ext_modules and not FREE_THREADED:
                self.py_limited_api = "cp38"
            super().finalize_options()

        def get_tag(self):
            if self.distribution.ext_modules:
                return super().get_tag()
            pure, self.root_is_pure = self.root_is_pure, True
            try:
                return super().get_tag()
            finally:
                self.root_is_pure = pure

    commands["bdist_wheel"] = PlatformWheel

setup(ext_modules=native_module(), cmdclass=commands, distclass=PlatformDistribution)
