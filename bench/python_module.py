#!/usr/bin/python3
"""The Python module qelsc against py-ubjson's C extension, in one interleaved run.

    python_module.py --build BUILD_DIR [--runs N] [--xgboost-dir DIR] FILE.json ...

For every JSON document, py-ubjson's encoding of it (its defaults), and for every XGBoost model
(*.ubj in DIR), times qelsc.loadb against ubjson.loadb on the same bytes and qelsc.dumpb against
ubjson.dumpb on the same value (the one py-ubjson decoded), each run timing all four in turn;
measures the peak memory that one loadb adds, in a fresh process per library and file; and
times numbers="numpy" on a typed array of 10^7 float32 against copying its bytes. Prints one
table: medians and the speed-up of qelsc (py-ubjson's time / qelsc's). Run by bench/run.
"""

import argparse
import glob
import json
import math
import os
import statistics
import subprocess
import sys
import time


def seconds_of(run, calls):
    start = time.perf_counter()
    for _ in range(calls):
        run()
    return time.perf_counter() - start


def interleaved(operations, runs, min_sample=0.02):
    """Median seconds of one call of each operation, the operations taking turns run by run."""
    calls = [max(1, math.ceil(min_sample / max(seconds_of(run, 1), 1e-9))) for run in operations]
    samples = [[] for _ in operations]
    for _ in range(runs):
        for i, run in enumerate(operations):
            samples[i].append(seconds_of(run, calls[i]) / calls[i])
    return [statistics.median(s) for s in samples]


# The peak of the process's own memory (VmHWM): getrusage's ru_maxrss would start at the
# resident size of the benchmark that started it, which it keeps across exec.
PEAK_SCRIPT = """
import sys
def peak():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
library = sys.argv[1]
if library == "qelsc":
    import qelsc as module
else:
    import ubjson as module
with open(sys.argv[2], "rb") as f:
    data = f.read()
before = peak()
value = module.loadb(data)
print(peak() - before)
"""


def peak_kib(library, path, environment):
    out = subprocess.run([sys.executable, "-c", PEAK_SCRIPT, library, path], env=environment,
                         check=True, capture_output=True, text=True).stdout
    return int(out)


def numpy_figures(qelsc, runs):
    import numpy
    count = 10**7
    numbers = numpy.arange(count, dtype=numpy.float32)
    data = qelsc.dumpb(numbers)
    payload = numbers.tobytes()
    load, copy = interleaved([lambda: qelsc.loadb(data, numbers="numpy", max_length=0, max_items=0),
                              lambda: bytearray(payload)], runs)
    return load, copy


def main():
    parser = argparse.ArgumentParser(description="qelsc's Python module against py-ubjson")
    parser.add_argument("--build", required=True)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--xgboost-dir")
    parser.add_argument("--work-dir", help="where py-ubjson's encodings go (default: a temporary one)")
    parser.add_argument("files", nargs="*")
    arguments = parser.parse_args()
    sys.path.insert(0, os.path.join(os.path.abspath(arguments.build), "python"))
    environment = dict(os.environ, PYTHONPATH=sys.path[0])
    import qelsc
    import ubjson
    if not ubjson.EXTENSION_ENABLED:
        print("python_module.py: py-ubjson runs without its C extension", file=sys.stderr)
        return 1

    import tempfile
    work = arguments.work_dir or tempfile.mkdtemp(prefix="qelsc-python-bench.")
    inputs = []
    for path in arguments.files:
        with open(path, encoding="utf-8") as f:
            value = json.load(f)
        encoded = os.path.join(work, os.path.basename(path)[:-5] + ".pyubjson.ubj")
        with open(encoded, "wb") as f:
            f.write(ubjson.dumpb(value))
        inputs.append(encoded)
    if arguments.xgboost_dir:
        inputs += sorted(glob.glob(os.path.join(arguments.xgboost_dir, "*.ubj")))

    print(f"{'file':<34}{'KiB':>8}{'loadb ms':>10}{'py-ubjson':>10}{'x':>6}"
          f"{'dumpb ms':>10}{'py-ubjson':>10}{'x':>6}{'peak KiB':>10}{'py-ubjson':>10}")
    for path in inputs:
        with open(path, "rb") as f:
            data = f.read()
        value = ubjson.loadb(data)
        ours_load, theirs_load, ours_dump, theirs_dump = interleaved(
            [lambda: qelsc.loadb(data), lambda: ubjson.loadb(data),
             lambda: qelsc.dumpb(value), lambda: ubjson.dumpb(value)], arguments.runs)
        ours_peak = peak_kib("qelsc", path, environment)
        theirs_peak = peak_kib("ubjson", path, environment)
        print(f"{os.path.basename(path)[:33]:<34}{len(data) // 1024:>8}"
              f"{ours_load * 1e3:>10.3f}{theirs_load * 1e3:>10.3f}{theirs_load / ours_load:>6.2f}"
              f"{ours_dump * 1e3:>10.3f}{theirs_dump * 1e3:>10.3f}{theirs_dump / ours_dump:>6.2f}"
              f"{ours_peak:>10}{theirs_peak:>10}")
        sys.stdout.flush()
    try:
        load, copy = numpy_figures(qelsc, arguments.runs)
        print(f"numbers='numpy', 10^7 float32: {load * 1e3:.1f} ms, copying its bytes "
              f"{copy * 1e3:.1f} ms: {load / copy:.1f} times the copy")
    except ImportError:
        print("numbers='numpy': NumPy is not installed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
