#!/usr/bin/python3
"""py-ubjson's loadb and dumpb on UBJSON files, timed like qelsc_bench times the library.

    peer_pyubjson.py [--runs N] [--min-sample-ms M] [--only loadb|dumpb] FILE.ubj ...
    peer_pyubjson.py --peak-memory FILE.ubj

Prints tab-separated lines in qelsc_bench's format: "time NAME OPERATION MEDIAN_SECONDS
OUTPUT_BYTES RUNS CALLS_PER_SAMPLE" per file and operation, or, in the second form, "peak NAME
loadb KIB": how far one loadb of the file raised the peak resident memory of the process.
NAME is the file name without its ".ubj". dumpb runs with its defaults (no container counts,
keys in the order loadb gave them, floats as float64). --only times one operation: bench/run
times loadb alone on the bytes of other producers.
"""

import argparse
import math
import os
import resource
import statistics
import sys
import time

import ubjson


def name_of(path):
    name = os.path.basename(path)
    return name[:-4] if name.endswith(".ubj") else name


def seconds_of(run, calls):
    start = time.perf_counter()
    for _ in range(calls):
        run()
    return time.perf_counter() - start


def time_interleaved(operations, runs, min_sample_seconds):
    """Each run times every operation once, in turn; one warm-up call per operation sets how
    many calls make a sample. Returns (median seconds of one call, calls per sample) each."""
    calls = []
    for run in operations.values():
        once = max(seconds_of(run, 1), 1e-9)
        calls.append(min(100000, max(1, math.ceil(min_sample_seconds / once))))
    samples = [[] for _ in operations]
    for _ in range(runs):
        for i, run in enumerate(operations.values()):
            samples[i].append(seconds_of(run, calls[i]) / calls[i])
    return [(statistics.median(s), c) for s, c in zip(samples, calls)]


def time_file(path, runs, min_sample_seconds, only):
    with open(path, "rb") as f:
        data = f.read()
    decoded = ubjson.loadb(data)
    operations = {
        "loadb": lambda: ubjson.loadb(data),
        "dumpb": lambda: ubjson.dumpb(decoded),
    }
    if only:
        operations = {only: operations[only]}
    sizes = {"loadb": 0, "dumpb": len(ubjson.dumpb(decoded)) if "dumpb" in operations else 0}
    name = name_of(path)
    timings = time_interleaved(operations, runs, min_sample_seconds)
    for operation, (seconds, calls) in zip(operations, timings):
        print(f"time\t{name}\t{operation}\t{seconds:.9f}\t{sizes[operation]}\t{runs}\t{calls}")
    sys.stdout.flush()


def peak_resident_kib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def report_peak_memory(path):
    with open(path, "rb") as f:
        data = f.read()
    before = peak_resident_kib()
    decoded = ubjson.loadb(data)
    after = peak_resident_kib()
    del decoded
    print(f"peak\t{name_of(path)}\tloadb\t{after - before}")


def main():
    parser = argparse.ArgumentParser(description="py-ubjson's loadb and dumpb, timed")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--min-sample-ms", type=int, default=20)
    parser.add_argument("--only", choices=("loadb", "dumpb"))
    parser.add_argument("--peak-memory", action="store_true")
    parser.add_argument("files", nargs="+")
    arguments = parser.parse_args()
    if arguments.runs < 1 or arguments.min_sample_ms < 0:
        parser.error("--runs must be at least 1 and --min-sample-ms not negative")
    # The pure-Python fallback is tens of times slower: comparing with it would say nothing.
    if not ubjson.EXTENSION_ENABLED:
        print("py-ubjson runs without its C extension", file=sys.stderr)
        return 1
    if arguments.peak_memory:
        if len(arguments.files) != 1:
            parser.error("--peak-memory takes one file")
        report_peak_memory(arguments.files[0])
        return 0
    for path in arguments.files:
        time_file(path, arguments.runs, arguments.min_sample_ms / 1000, arguments.only)
    return 0


if __name__ == "__main__":
    sys.exit(main())
