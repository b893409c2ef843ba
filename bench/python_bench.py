#!/usr/bin/env python3
"""The Python package against the plain Python a user would write instead,
for each implementation (the native module and ctypes), in one run.

    PYTHONPATH=PACKAGE_PARENT [KELOCOMMON_LIBRARY=...] python3 bench/python_bench.py

PACKAGE_PARENT is the folder holding the kelocommon package (a folder with
the native module built in it, or site-packages); ctypes finds the library
as the package says (KELOCOMMON_LIBRARY, beside the package, the system's
search). An implementation that cannot be loaded is left out, and said so.

Work measured:
  - the typical message at 8, 20 and 100 pairs: parse a text of pairs,
    five lookups of present keys, two sets, the text form out; one record
    kept and parsed into again, against a dict built by splitting the text
    on ';' and '=' (no quoting, no CMD first) and joined back;
  - single calls: get of a present key against dict.get, len against a
    dict's len, str_to_time of the default layout against
    datetime.strptime (and datetime.fromisoformat, which reads only ISO).

Every case is one loop of calls, timed as a whole; its time per call
includes the loop's own (some 10 ns), as the comparison's does. The process
is pinned to one CPU, the collector is off while a loop runs, and the cases
run interleaved: each round runs every case once, in an order rotated from
round to round. A ratio is taken within each round (kelocommon's time over
the comparison's in that round), and every figure is the median over the
rounds with its spread, the lowest and highest round.

--check exits with 1 when the native implementation misses a target:
typical message <= 0.4 / 0.3 / 0.2 of the dict code's time at 8 / 20 / 100
pairs, get <= 80 ns, len <= 60 ns, str_to_time <= 250 ns.
"""

import argparse
import datetime
import gc
import os
import statistics
import sys
import time
from itertools import repeat

TYPICAL_TARGETS = {8: 0.4, 20: 0.3, 100: 0.2}
CALL_TARGETS_NS = {"get": 80, "len": 60, "str_to_time": 250}
SAMPLE_SECONDS = 0.01
TIME_TEXT = "2014-05-29 09:41:32"


def implementations(asked):
    """(name, Record, str_to_time) of each implementation asked for that
    loads; a note for each that does not."""
    found, notes = [], []
    for name in asked:
        try:
            if name == "native":
                from kelocommon import _native as module

                record, reader = module.Record, module.str_to_time
            else:
                from kelocommon import _record, _time

                record, reader = _record.Record, _time.str_to_time
            record().close()  # the library loads
            found.append((name, record, reader))
        except (ImportError, OSError) as error:
            notes.append(f"{name}: not measured ({error})")
    return found, notes


def message(pairs):
    """A text of `pairs` pairs, CMD and user among them, and the five keys
    that the typical message looks up."""
    names = [b"CMD", b"user"] + [b"field%03d" % i for i in range(pairs - 2)]
    text = b";".join(b"%s=value of %s" % (n, n) for n in names[1:])
    text = b"CMD=login;" + text + b";"
    looked_up = [names[i * (pairs - 1) // 4] for i in range(5)]
    return text, looked_up


def typical_record(record, text, keys, n):
    k1, k2, k3, k4, k5 = keys
    parse, get = record.parse, record.get
    for _ in repeat(None, n):
        parse(text)
        get(k1)
        get(k2)
        get(k3)
        get(k4)
        get(k5)
        record[b"retries"] = b"3"
        record[b"user"] = b"bob"
        bytes(record)


def typical_dict(text, keys, n):
    k1, k2, k3, k4, k5 = keys
    for _ in repeat(None, n):
        d = dict(pair.split(b"=", 1) for pair in text.split(b";") if pair)
        d.get(k1)
        d.get(k2)
        d.get(k3)
        d.get(k4)
        d.get(k5)
        d[b"retries"] = b"3"
        d[b"user"] = b"bob"
        b"".join([k + b"=" + v + b";" for k, v in d.items()])


def calls(function, argument, n):
    for _ in repeat(None, n):
        function(argument)


def calls2(function, first, second, n):
    for _ in repeat(None, n):
        function(first, second)


def cases(found):
    """Every case: (row, label, run(n)). A row holds a comparison (label
    "dict" or the like) and the implementations' cases."""
    made = []
    for pairs in TYPICAL_TARGETS:
        text, keys = message(pairs)
        row = f"typical message, {pairs} pairs"
        made.append((row, "dict", lambda n, t=text, k=keys: typical_dict(t, k, n)))
        for name, record_type, _ in found:
            record = record_type()
            made.append((row, name, lambda n, r=record, t=text, k=keys:
                         typical_record(r, t, k, n)))
    text, _ = message(8)
    d = dict(pair.split(b"=", 1) for pair in text.split(b";") if pair)
    made.append(("get, a present key", "dict.get", lambda n: calls(d.get, b"user", n)))
    made.append(("len", "len(dict)", lambda n: calls(len, d, n)))
    strptime = datetime.datetime.strptime
    made.append(("str_to_time, default layout", "datetime.strptime",
                 lambda n: calls2(strptime, TIME_TEXT, "%Y-%m-%d %H:%M:%S", n)))
    made.append(("str_to_time, default layout", "datetime.fromisoformat",
                 lambda n: calls(datetime.datetime.fromisoformat, TIME_TEXT, n)))
    for name, record_type, reader in found:
        record = record_type()
        record.parse(text)
        made.append(("get, a present key", name, lambda n, g=record.get: calls(g, b"user", n)))
        made.append(("len", name, lambda n, r=record: calls(len, r, n)))
        made.append(("str_to_time, default layout", name,
                     lambda n, s=reader: calls(s, TIME_TEXT, n)))
    return made


def per_call_seconds(run, n):
    gc.collect()
    gc.disable()
    try:
        start = time.perf_counter()
        run(n)
        return (time.perf_counter() - start) / n
    finally:
        gc.enable()


def measure(made, rounds):
    """{(row, label): [seconds per call, one a round]}."""
    counts = {}
    for row, label, run in made:  # calls a loop takes for about a sample's time
        n = 16
        while per_call_seconds(run, n) * n < SAMPLE_SECONDS / 4:
            n *= 4
        counts[row, label] = max(1, int(SAMPLE_SECONDS / per_call_seconds(run, n)))
    samples = {(row, label): [] for row, label, _ in made}
    for round_ in range(rounds):
        shift = round_ % len(made)
        for row, label, run in made[shift:] + made[:shift]:
            samples[row, label].append(per_call_seconds(run, counts[row, label]))
    return samples


def spread(values, scale=1.0, digits=0):
    values = [v * scale for v in values]
    median = statistics.median(values)
    return f"{median:.{digits}f} [{min(values):.{digits}f}-{max(values):.{digits}f}]", median


def report(made, samples, found):
    """The table, and the targets the native implementation misses."""
    missed = []
    rows = []
    for row, label, _ in made:
        if row not in rows:
            rows.append(row)
    print(f"{'work':30} {'code':24} {'ns a call (median [low-high])':>32} "
          f"{'ratio to the first':>26}  target")
    for row in rows:
        labels = [label for r, label, _ in made if r == row]
        base = samples[row, labels[0]]
        for label in labels:
            times, _ = spread(samples[row, label], 1e9, 1 if row.startswith(("get", "len")) else 0)
            ratio_text, target_text = "", ""
            if label != labels[0] and label in {name for name, _, _ in found}:
                ratios = [t / b for t, b in zip(samples[row, label], base)]
                ratio_text, ratio = spread(ratios, 1.0, 3)
                median_ns = statistics.median(samples[row, label]) * 1e9
                if row.startswith("typical"):
                    target = TYPICAL_TARGETS[int(row.split(", ")[1].split()[0])]
                    target_text = f"<= {target} of {labels[0]}"
                    met = ratio <= target
                else:
                    key = {"get, a present key": "get", "len": "len"}.get(row, "str_to_time")
                    target_text = f"<= {CALL_TARGETS_NS[key]} ns"
                    met = median_ns <= CALL_TARGETS_NS[key]
                target_text += "" if met else "  MISSED"
                if label == "native" and not met:
                    missed.append(f"{row}: {target_text}")
            elif label != labels[0]:
                ratios = [t / b for t, b in zip(samples[row, label], base)]
                ratio_text, _ = spread(ratios, 1.0, 3)
            print(f"{row:30} {label:24} {times:>32} {ratio_text:>26}  {target_text}")
    return missed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=15, help="rounds of every case")
    parser.add_argument("--cpu", type=int, help="the CPU to pin to (default: the last allowed)")
    parser.add_argument("--implementations", default="native,ctypes",
                        help="comma-separated: native, ctypes")
    parser.add_argument("--check", action="store_true",
                        help="exit with 1 when the native implementation misses a target")
    args = parser.parse_args()
    if hasattr(os, "sched_setaffinity"):
        cpu = args.cpu if args.cpu is not None else max(os.sched_getaffinity(0))
        os.sched_setaffinity(0, {cpu})
        print(f"pinned to CPU {cpu}; {args.rounds} rounds, interleaved")
    found, notes = implementations(args.implementations.split(","))
    for note in notes:
        print(note)
    if not found:
        sys.exit("no implementation to measure")
    print(f"Python {sys.version.split()[0]}; "
          + ", ".join(f"{name}: {r.__module__}.{r.__qualname__}" for name, r, _ in found))
    made = cases(found)
    missed = report(made, measure(made, args.rounds), found)
    if args.check and missed:
        print("missed:\n  " + "\n  ".join(missed))
        sys.exit(1)
    if args.check and "native" not in {name for name, _, _ in found}:
        sys.exit("--check: the native implementation was not measured")


if __name__ == "__main__":
    main()
