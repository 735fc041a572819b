#!/usr/bin/python3
"""Turns the tab-separated results of qelsc_bench, peer_pyubjson.py and bench/run (on standard
input) into the tables that `make bench` prints.

Every document is read from two inputs: the library's own UBJSON bytes of it ("ours": keys
ascending, containers counted) and py-ubjson's ("py-ubjson": keys in the text's order, no
counts); XGBoost's models are inputs of their own ("xgboost"). Speeds are MB/s (10^6 bytes) of
the input a row reads (for write and print, of the library's bytes), whatever the operation
reads or makes, so a ratio of two speeds on one row is the inverse ratio of their times. A
ratio above 1 means the library is faster (or smaller, or leaner). The targets are those of the
benchmark's README: the read targets apply to the bytes of other producers, the rows of our own
bytes stand beside them for comparison. Rows that miss a target are marked MISS.
"""

import sys

READERS = ("parse", "from_ubjson", "loadb")
WRITERS = ("write", "to_ubjson", "dumpb")
# Reading other producers' bytes (py-ubjson's of a document, XGBoost's models), in multiples of
# nlohmann-json's from_ubjson on the same bytes: as fast as the fastest reader we know of on each
# corpus file (a header-only C++ library), and 3x elsewhere; an arena context twice that. Both
# at least 2x py-ubjson's loadb. Our own bytes, which only we write, are not judged.
TARGET_PARSE_VS_NLOHMANN = {"canada_geo": 1.7, "caniuse": 7.1, "countries": 2.7, "emoji": 5.0,
                            "likely": 3.0, "mdn": 3.3}
TARGET_PARSE_VS_NLOHMANN_ELSEWHERE = 3.0
ARENA_FACTOR = 2.0
TARGET_PARSE_VS_PYUBJSON = 2.0
TARGET_WRITE_VS_NLOHMANN = 2.0
# Parsing other producers' bytes in the programs' chunks of 4 KiB at most this much slower than
# the whole buffer.
TARGET_CHUNKED_SLOWDOWN = 0.10
# Peak memory of one parse, MiB, besides "no more than nlohmann's": the fastest reader's figure.
TARGET_PEAK_MIB = {"mdn": 100e6 / 2**20}


def read_results(lines):
    files = {}  # name -> (json bytes, ubjson bytes), in input order
    inputs = {}  # name -> (document, producer, ubjson bytes): other producers' bytes, in order
    seconds = {}  # (name, operation) -> seconds of one call
    outputs = {}  # (name, operation) -> output bytes
    peaks = {}  # (name, reader) -> KiB
    allocations = {}  # (name, operation) -> allocation calls
    programs = []  # (program, seconds, peak KiB, input bytes, output bytes)
    allocator = None
    for line in lines:
        fields = line.rstrip("\n").split("\t")
        if not fields or fields[0].startswith("#") or fields == [""]:
            continue
        kind = fields[0]
        if kind == "allocator":
            allocator = fields[1]
        elif kind == "file":
            files[fields[1]] = (int(fields[2]), int(fields[3]))
        elif kind == "input":
            inputs[fields[1]] = (fields[2], fields[3], int(fields[4]))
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
    return allocator, files, inputs, seconds, outputs, peaks, allocations, programs


def groups(files, inputs):
    """(document, [(input label, input name, bytes read)]) for each document: the library's
    bytes first, then other producers' bytes of it; then each file of another producer's that
    encodes no document of ours (a model), as a group of its own."""
    result = [(name, [("ours", name, ubjson_bytes)]) for name, (_, ubjson_bytes) in files.items()]
    by_document = dict(result)
    for name, (document, producer, ubjson_bytes) in inputs.items():
        if document not in by_document:
            by_document[document] = []
            result.append((document, by_document[document]))
        by_document[document].append((producer, name, ubjson_bytes))
    return result


def stem(name):
    for extension in (".json", ".ubj"):
        if name.endswith(extension):
            return name[:-len(extension)]
    return name


def read_target(name, arena):
    target = TARGET_PARSE_VS_NLOHMANN.get(stem(name), TARGET_PARSE_VS_NLOHMANN_ELSEWHERE)
    return target * ARENA_FACTOR if arena else target


def ratio_text(ours, theirs, target=None):
    if ours is None or theirs is None or theirs == 0:
        return "-", ""
    ratio = ours / theirs
    verdict = "" if target is None else ("ok" if ratio >= target else "MISS")
    return f"{ratio:.2f}x", verdict


def speed_table(files, inputs, seconds):
    rows = [("file", "input", "op", "ours", "nlohmann", "ours/nl", "target", "", "py-ubjson",
             "ours/py", "", "4K chunks", "", "free ms", "nl free ms")]
    for document, members in groups(files, inputs):
        first_of_file = True
        for label, name, size in members:
            def speed(operation):
                s = seconds.get((name, operation))
                return None if not s else size / 1e6 / s

            def cell(value):
                return "-" if value is None else f"{value:.1f}"

            def milliseconds(operation):
                s = seconds.get((name, operation))
                return "-" if s is None else f"{s * 1e3:.3f}"

            def chunked(whole, in_chunks, judged):
                # Time in 4 KiB chunks over time of the whole buffer, as a slowdown.
                w, c = seconds.get((name, whole)), seconds.get((name, in_chunks))
                if not w or c is None:
                    return "-", ""
                slowdown = c / w - 1
                verdict = ("" if not judged else
                           "ok" if slowdown <= TARGET_CHUNKED_SLOWDOWN else "MISS")
                return f"{slowdown * 100:+.0f}%", verdict

            # The read targets judge the bytes of other producers; ours stand beside them.
            judged = label != "ours"
            nl, py = speed("from_ubjson"), speed("loadb")
            for op, arena, parse, in_chunks, release in (
                    ("read", False, "parse", "parse_4k", "release"),
                    ("read arena", True, "parse_arena", "parse_4k_arena", "release_arena")):
                ours = speed(parse)
                target = read_target(document, arena) if judged else None
                py_target = TARGET_PARSE_VS_PYUBJSON if judged else None
                nl_ratio, nl_verdict = ratio_text(ours, nl, target)
                # The peers' speeds stand once per input, on the plain row.
                rows.append((document if first_of_file else "", label if not arena else "", op,
                             cell(ours), cell(nl) if not arena else "", nl_ratio,
                             "" if target is None else f"{target:.1f}x", nl_verdict,
                             cell(py) if not arena else "", *ratio_text(ours, py, py_target),
                             *chunked(parse, in_chunks, judged),
                             # Releases are timed on our own bytes only.
                             milliseconds(release) if not judged else "",
                             milliseconds("json_release") if not (arena or judged) else ""))
                first_of_file = False
            if label != "ours":
                continue
            ours, nl, py = (speed(op) for op in WRITERS)
            for op, operation in (("write", "write"), ("write arena", "write_arena")):
                ours = speed(operation)
                first = operation == "write"
                rows.append(("", "", op, cell(ours), cell(nl) if first else "",
                             *ratio_text(ours, nl)[:1], f"{TARGET_WRITE_VS_NLOHMANN:.1f}x",
                             ratio_text(ours, nl, TARGET_WRITE_VS_NLOHMANN)[1],
                             cell(py) if first else "",
                             *ratio_text(ours, py), "", "", "", ""))
            rows.append(("", "", "print", cell(speed("print")), "", "", "", "", "", "", "", "",
                         "", "", ""))
    return rows


def foreign_cost_table(files, inputs, seconds):
    """Per document, the time to read another producer's bytes of it over the time to read the
    library's: what key order and missing counts cost each reader."""
    rows = [("file", "input", "bytes", "ours bytes", "parse", "parse arena", "from_ubjson",
             "loadb")]
    for name, (document, producer, size) in inputs.items():
        if document not in files:
            continue

        def ratio(operation):
            theirs, ours = seconds.get((name, operation)), seconds.get((document, operation))
            return "-" if not theirs or not ours else f"{theirs / ours:.2f}x"

        rows.append((document, producer, str(size), str(files[document][1]), ratio("parse"),
                     ratio("parse_arena"), ratio("from_ubjson"), ratio("loadb")))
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
    rows = [("file", "ours", "", "arena", "", "nlohmann", "nl/ours", "", "py-ubjson", "py/ours")]
    for name in files:
        def mib(reader):
            kib = peaks.get((name, reader))
            return None if kib is None else kib / 1024

        def cell(value):
            return "-" if value is None else f"{value:.1f}"

        ours, arena, nl, py = (mib(reader) for reader in
                               ("parse", "parse_arena", "from_ubjson", "loadb"))
        cap = TARGET_PEAK_MIB.get(stem(name))
        ours_verdict = "" if ours is None or cap is None else ("ok" if ours <= cap else "MISS")
        # The arena may use no more than the plain context.
        arena_verdict = ("" if ours is None or arena is None
                         else "ok" if arena <= max(ours, 1.0) else "MISS")
        # Leaner is better: the ratio is the peer's growth over ours.
        rows.append((name, cell(ours), ours_verdict, cell(arena), arena_verdict, cell(nl),
                     *ratio_text(nl, ours, 1.0), cell(py), ratio_text(py, ours)[0]))
    return rows


def allocation_table(files, inputs, allocations):
    rows = [("file", "input", "parse", "arena parse", "from_ubjson", "parse/KB", "from_ubjson/KB",
             "write", "to_ubjson", "print")]
    for document, members in groups(files, inputs):
        for index, (label, name, size) in enumerate(members):
            def count(operation):
                value = allocations.get((name, operation))
                return "-" if value is None else str(value)

            def per_kb(operation):
                value = allocations.get((name, operation))
                return "-" if value is None else f"{value * 1000 / size:.0f}"

            rows.append((document if index == 0 else "", label, count("parse"),
                         count("parse_arena"), count("from_ubjson"), per_kb("parse"),
                         per_kb("from_ubjson"), count("write"), count("to_ubjson"),
                         count("print")))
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
    (allocator, files, inputs, seconds, outputs, peaks, allocations,
     programs) = read_results(sys.stdin)
    if not files and not inputs:
        print("no results", file=sys.stderr)
        return 1
    print(f"Allocator: {allocator or 'not reported'} for the library (plain contexts: a block "
          "per record; arena contexts: large blocks) and nlohmann-json; py-ubjson: Python's "
          "object allocator over the same malloc.")
    print()
    print_table("Speed, MB/s of the input read (median; input: ours = the library's bytes, "
                "py-ubjson = py-ubjson's bytes of the same document, keys in the text's order "
                "and no counts, xgboost = a model saved by XGBoost; read = parse / from_ubjson "
                "/ loadb, each with the release of the tree; write = write / to_ubjson / dumpb "
                "of the library's bytes; targets, judged on other producers' bytes: read as in "
                "the target column vs nlohmann and 2x py-ubjson, 4K chunks (time in calls of 4 "
                "KiB over the whole buffer) at most +10%; write 2x nlohmann; free ms: the "
                "release of the tree alone)", speed_table(files, inputs, seconds))
    if any(document in files for document, _, _ in inputs.values()):
        print_table("Reading other producers' bytes: time over the time on the library's bytes "
                    "of the same document (above 1: slower; bytes: the two inputs' sizes)",
                    foreign_cost_table(files, inputs, seconds))
    print_table("Output size, bytes (ours = the library's UBJSON; target: no larger than the "
                "smaller peer's)", size_table(files, outputs))
    if peaks:
        print_table("Peak memory growth of one parse of the library's bytes, MiB (targets: no "
                    "more than nlohmann's, mdn no more than 100 MB, the arena no more than the "
                    "plain context)", memory_table(files, peaks))
    if allocations:
        print_table("Allocations of one call (ours through the context's alloc_f, for the arena "
                    "its blocks; nlohmann-json's through operator new; /KB: per 1000 bytes of "
                    "the input)", allocation_table(files, inputs, allocations))
    if programs:
        print_table("Programs end to end on the largest file (median)", program_table(programs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
