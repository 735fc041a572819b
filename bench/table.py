#!/usr/bin/python3
"""Turns the tab-separated results of qelsc_bench, peer_pyubjson.py and bench/run (on standard
input) into the tables that `make bench` prints.

Speeds are MB/s (10^6 bytes) of the library's UBJSON bytes of each file, whatever the operation
reads or makes, so a ratio of two speeds is the inverse ratio of their times. A ratio above 1
means the library is faster (or smaller, or leaner). The targets are those of the benchmark's
README; rows that miss one are marked MISS.
"""

import sys

READERS = ("parse", "from_ubjson", "loadb")
WRITERS = ("write", "to_ubjson", "dumpb")
TARGET_PARSE_VS_NLOHMANN = 3.0
TARGET_PARSE_VS_PYUBJSON = 2.0
TARGET_WRITE_VS_NLOHMANN = 2.0


def read_results(lines):
    files = {}  # name -> (json bytes, ubjson bytes), in input order
    seconds = {}  # (name, operation) -> seconds of one call
    outputs = {}  # (name, operation) -> output bytes
    peaks = {}  # (name, reader) -> KiB
    allocations = {}  # (name, operation) -> allocation calls
    programs = []  # (program, seconds, peak KiB, input bytes, output bytes)
    for line in lines:
        fields = line.rstrip("\n").split("\t")
        if not fields or fields[0].startswith("#") or fields == [""]:
            continue
        kind = fields[0]
        if kind == "file":
            files[fields[1]] = (int(fields[2]), int(fields[3]))
        elif kind == "time":
            seconds[fields[1], fields[2]] = float(fields[3])
            outputs[fields[1], fields[2]] = int(fields[4])
        elif kind == "allocs":
            allocations[fields[1], fields[2]] = int(fields[3])
        elif kind == "peak":
            peaks[fields[1], fields[2]] = int(fields[3])
        elif kind == "e2e":
            seconds_field = None if fields[2] == "failed" else float(fields[2])
            programs.append((fields[1], seconds_field, int(fields[3]), int(fields[4]),
                             int(fields[5])))
    return files, seconds, outputs, peaks, allocations, programs


def ratio_text(ours, theirs, target=None):
    if ours is None or theirs is None or theirs == 0:
        return "-", ""
    ratio = ours / theirs
    verdict = "" if target is None else ("ok" if ratio >= target else "MISS")
    return f"{ratio:.2f}x", verdict


def speed_table(files, seconds):
    rows = [("file", "op", "ours", "nlohmann", "ours/nl", "", "py-ubjson", "ours/py", "")]
    for name, (_, ubjson_bytes) in files.items():
        def speed(operation):
            s = seconds.get((name, operation))
            return None if not s else ubjson_bytes / 1e6 / s

        def cell(value):
            return "-" if value is None else f"{value:.1f}"

        ours, nl, py = (speed(op) for op in READERS)
        rows.append((name, "read", cell(ours), cell(nl),
                     *ratio_text(ours, nl, TARGET_PARSE_VS_NLOHMANN), cell(py),
                     *ratio_text(ours, py, TARGET_PARSE_VS_PYUBJSON)))
        ours, nl, py = (speed(op) for op in WRITERS)
        rows.append(("", "write", cell(ours), cell(nl),
                     *ratio_text(ours, nl, TARGET_WRITE_VS_NLOHMANN), cell(py),
                     *ratio_text(ours, py)))
        rows.append(("", "print", cell(speed("print")), "", "", "", "", "", ""))
    return rows


def size_table(files, outputs):
    rows = [("file", "JSON", "ours", "nlohmann", "py-ubjson", "smaller/ours", "", "listing")]
    for name, (json_bytes, ubjson_bytes) in files.items():
        nl = outputs.get((name, "to_ubjson"))
        py = outputs.get((name, "dumpb"))
        peers = [size for size in (nl, py) if size]
        rows.append((name, str(json_bytes), str(ubjson_bytes), str(nl or "-"), str(py or "-"),
                     *ratio_text(min(peers) if peers else None, ubjson_bytes, 1.0),
                     str(outputs.get((name, "print"), "-"))))
    return rows


def memory_table(files, peaks):
    rows = [("file", "ours", "nlohmann", "nl/ours", "", "py-ubjson", "py/ours")]
    for name in files:
        def mib(reader):
            kib = peaks.get((name, reader))
            return None if kib is None else kib / 1024

        def cell(value):
            return "-" if value is None else f"{value:.1f}"

        ours, nl, py = (mib(reader) for reader in READERS)
        # Leaner is better: the ratio is the peer's growth over ours.
        rows.append((name, cell(ours), cell(nl), *ratio_text(nl, ours, 1.0), cell(py),
                     ratio_text(py, ours)[0]))
    return rows


def allocation_table(files, allocations):
    rows = [("file", "parse", "from_ubjson", "parse/KB", "from_ubjson/KB", "write", "to_ubjson",
             "print")]
    for name, (_, ubjson_bytes) in files.items():
        def count(operation):
            value = allocations.get((name, operation))
            return "-" if value is None else str(value)

        def per_kb(operation):
            value = allocations.get((name, operation))
            return "-" if value is None else f"{value * 1000 / ubjson_bytes:.0f}"

        rows.append((name, count("parse"), count("from_ubjson"), per_kb("parse"),
                     per_kb("from_ubjson"), count("write"), count("to_ubjson"), count("print")))
    return rows


def program_table(programs):
    rows = [("program", "seconds", "MB/s in", "peak MiB", "input", "output")]
    for program, seconds, peak, input_bytes, output_bytes in programs:
        if seconds is None:
            rows.append((program, "failed", "-", "-", str(input_bytes), "-"))
            continue
        # The clock of /usr/bin/time counts hundredths: a faster run shows as 0.
        seconds = max(seconds, 0.005)
        rows.append((program, f"{seconds:.2f}", f"{input_bytes / 1e6 / seconds:.1f}",
                     f"{peak / 1024:.0f}", str(input_bytes), str(output_bytes)))
    return rows


def print_table(title, rows):
    print(title)
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    for row in rows:
        cells = [cell.ljust(width) if i == 0 else cell.rjust(width)
                 for i, (cell, width) in enumerate(zip(row, widths))]
        print("  " + "  ".join(cells).rstrip())
    print()


def main():
    files, seconds, outputs, peaks, allocations, programs = read_results(sys.stdin)
    if not files:
        print("no results", file=sys.stderr)
        return 1
    print_table("Speed, MB/s of UBJSON (median; read = parse / from_ubjson / loadb, "
                "write = write / to_ubjson / dumpb; targets: read 3x nlohmann and 2x py-ubjson, "
                "write 2x nlohmann)", speed_table(files, seconds))
    print_table("Output size, bytes (ours = the library's UBJSON; target: no larger than the "
                "smaller peer's)", size_table(files, outputs))
    if peaks:
        print_table("Peak memory growth of one parse, MiB (target: no more than nlohmann's)",
                    memory_table(files, peaks))
    if allocations:
        print_table("Allocations of one call (ours through the context's alloc_f, nlohmann-json's "
                    "through operator new; /KB: per 1000 bytes of UBJSON)",
                    allocation_table(files, allocations))
    if programs:
        print_table("Programs end to end on the largest file (median)", program_table(programs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
