"""Shared by bench/compare and bench/count_instructions: the release tree
they build and run (-O2, no -march=native, so that a count or a time is of
the code users get) and the instruction budgets."""

import os
import shutil
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUDGETS = os.path.join(ROOT, "bench", "instruction_budgets.txt")


def build(build_dir, target, jobs=4):
    """Configures and builds `target` in `build_dir`; its path."""
    configure = ["cmake", "-S", ROOT, "-B", build_dir,
                 "-DCMAKE_BUILD_TYPE=Release",
                 # CMake's Release default is -O3; the figures are for -O2.
                 "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG",
                 "-DKELOCOMMON_BUILD_BENCHMARKS=ON",
                 "-DBUILD_TESTING=OFF", "-DKELOCOMMON_BUILD_EXAMPLES=OFF",
                 "-DKELOCOMMON_BUILD_TOOLS=OFF"]
    if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")) \
            and shutil.which("ninja"):
        configure += ["-G", "Ninja"]
    subprocess.run(configure, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "--target", target,
                    "-j", str(jobs)], check=True, stdout=subprocess.DEVNULL)
    path = os.path.join(build_dir, "bench", target)
    if not os.path.exists(path):
        raise SystemExit("%s was not built (is libbenchmark-dev installed?)"
                         % target)
    return path


def read_budgets(path=BUDGETS):
    """Workload name -> its budget, from lines of NAME BUDGET (# comments)."""
    budgets = {}
    with open(path) as f:
        for number, line in enumerate(f, 1):
            fields = line.split("#", 1)[0].split()
            if not fields:
                continue
            if len(fields) != 2:
                raise SystemExit("%s:%d: want NAME BUDGET" % (path, number))
            budgets[fields[0]] = float(fields[1].replace(",", ""))
    return budgets
