#!/usr/bin/python3
"""Turns the tab-separated results of qelsc_bench, peer_pyubjson.py and bench/run (on standard
input) into the tables that `make bench` prints.

Every document is read from three inputs: the library's own UBJSON bytes of it ("ours": keys
ascending, containers counted) and py-ubjson's ("py-ubjson": keys in the text's order, no
counts; "py-ubjson-sorted": the same with sorted keys); XGBoost's models are inputs of their own
("xgboost"). Each reader's cell is its median time of one call in ms and, after the slash, its
speed in MB/s (10^6 bytes) of the input the row reads (for write and print, of the library's
bytes), so a ratio of two speeds on one row is the inverse ratio of their times. A ratio above
1 means the library is faster (or smaller, or leaner). The ceiling is bench/ceiling.cpp, a
minimal tree builder. The targets are those of the benchmark's README: the read targets apply
to the bytes of other producers, the rows of our own bytes stand beside them for comparison.
Rows that miss a target are marked MISS; the last table lists every target met or not.
"""

import sys

READERS = ("parse", "from_ubjson", "loadb")
WRITERS = ("write", "to_ubjson", "dumpb")
# Reading other producers' bytes (py-ubjson's of a document, XGBoost's models), in multiples of
# nlohmann-json's from_ubjson on the same bytes: as fast as the fastest reader we know of on each
# corpus file, and 3x elsewhere; an arena context twice that, and at least half the ceiling's
# speed. Both at least 2x py-ubjson's loadb. Our own bytes, which only we write, are not judged.
TARGET_PARSE_VS_NLOHMANN = {"canada_geo": 2.2, "caniuse": 8.2, "countries": 2.6, "emoji": 4.0,
                            "likely": 3.1, "mdn": 5.0}
TARGET_PARSE_VS_NLOHMANN_ELSEWHERE = 3.0
ARENA_FACTOR = 2.0
TARGET_ARENA_VS_CEILING = 0.5
TARGET_PARSE_VS_PYUBJSON = 2.0
# Writing at least twice the speed of the faster of the two peers' writers.
TARGET_WRITE_VS_FASTEST_PEER = 2.0
# Parsing in the programs' chunks of 4 KiB at most this much slower than the whole buffer, on
# every input.
TARGET_CHUNKED_SLOWDOWN = 0.10
FOREIGN = ("py-ubjson", "py-ubjson-sorted", "xgboost")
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


def timed(seconds, name, size):
    """The speed (MB/s) of an operation on an input, and its cell: "ms/MB/s"."""
    def speed(operation):
        s = seconds.get((name, operation))
        return None if not s else size / 1e6 / s

    def cell(operation):
        s = seconds.get((name, operation))
        return "-" if not s else f"{s * 1e3:.3f}/{size / 1e6 / s:.0f}"

    return speed, cell


def chunked_slowdown(seconds, name, whole, in_chunks):
    """Time in 4 KiB chunks over time of the whole buffer, less 1; None when not timed."""
    w, c = seconds.get((name, whole)), seconds.get((name, in_chunks))
    return None if not w or c is None else c / w - 1


def ratio_of(ours, theirs):
    return None if ours is None or not theirs else ours / theirs


def speed_table(files, inputs, seconds):
    rows = [("file", "input", "op", "ours ms/MBps", "nlohmann", "ours/nl", "target", "",
             "py-ubjson", "ours/py", "", "ceiling", "ours/ceil", "", "4K chunks", "", "free ms",
             "nl free ms")]
    for document, members in groups(files, inputs):
        first_of_file = True
        for label, name, size in members:
            speed, cell = timed(seconds, name, size)

            def milliseconds(operation):
                s = seconds.get((name, operation))
                return "-" if s is None else f"{s * 1e3:.3f}"

            def chunked(whole, in_chunks):
                slowdown = chunked_slowdown(seconds, name, whole, in_chunks)
                if slowdown is None:
                    return "-", ""
                return (f"{slowdown * 100:+.0f}%",
                        "ok" if slowdown <= TARGET_CHUNKED_SLOWDOWN else "MISS")

            # The read targets judge the bytes of other producers; ours stand beside them.
            judged = label in FOREIGN
            nl, py, ceiling = speed("from_ubjson"), speed("loadb"), speed("ceiling")
            for op, arena, parse, in_chunks, release in (
                    ("read", False, "parse", "parse_4k", "release"),
                    ("read arena", True, "parse_arena", "parse_4k_arena", "release_arena")):
                ours = speed(parse)
                target = read_target(document, arena) if judged else None
                py_target = TARGET_PARSE_VS_PYUBJSON if judged else None
                ceiling_target = TARGET_ARENA_VS_CEILING if arena and judged else None
                nl_ratio, nl_verdict = ratio_text(ours, nl, target)
                # The peers' and the ceiling's times stand once per input, on the plain row.
                rows.append((document if first_of_file else "", label if not arena else "", op,
                             cell(parse), cell("from_ubjson") if not arena else "", nl_ratio,
                             "" if target is None else f"{target:.1f}x", nl_verdict,
                             cell("loadb") if not arena else "", *ratio_text(ours, py, py_target),
                             cell("ceiling") if not arena else "",
                             *ratio_text(ours, ceiling, ceiling_target),
                             *chunked(parse, in_chunks),
                             # Releases are timed on our own bytes only.
                             milliseconds(release) if not judged else "",
                             milliseconds("json_release") if not (arena or judged) else ""))
                first_of_file = False
            if label != "ours":
                continue
            nl, py = speed("to_ubjson"), speed("dumpb")
            fastest = max((peer for peer in (nl, py) if peer), default=None)
            for op, operation in (("write", "write"), ("write arena", "write_arena")):
                ours = speed(operation)
                first = operation == "write"
                rows.append(("", "", op, cell(operation), cell("to_ubjson") if first else "",
                             *ratio_text(ours, nl)[:1],
                             f"{TARGET_WRITE_VS_FASTEST_PEER:.1f}x*",
                             ratio_text(ours, fastest, TARGET_WRITE_VS_FASTEST_PEER)[1],
                             cell("dumpb") if first else "",
                             *ratio_text(ours, py), "", "", "", "", "", "", ""))
            rows.append(("", "", "print", cell("print"), "", "", "", "", "", "", "", "", "", "",
                         "", "", "", ""))
    return rows


def key_order_table(files, inputs, seconds):
    """Per document, each reader's time on py-ubjson's bytes with keys in the text's order over
    its time on the same encoding with sorted keys: what key order alone costs."""
    sorted_of = {document: name for name, (document, producer, _) in inputs.items()
                 if producer == "py-ubjson-sorted"}
    rows = [("file", "parse", "parse arena", "parse 4K", "from_ubjson", "loadb", "ceiling")]
    for name, (document, producer, _) in inputs.items():
        if producer != "py-ubjson" or document not in sorted_of:
            continue

        def ratio(operation):
            text_order = seconds.get((name, operation))
            sorted_keys = seconds.get((sorted_of[document], operation))
            return "-" if not text_order or not sorted_keys else f"{text_order / sorted_keys:.2f}x"

        rows.append((document, ratio("parse"), ratio("parse_arena"), ratio("parse_4k"),
                     ratio("from_ubjson"), ratio("loadb"), ratio("ceiling")))
    return rows


def target_table(files, inputs, seconds):
    """Every target against its measurement: met or not."""
    rows = [("file", "input", "target", "wanted", "measured", "")]

    def at_least(document, label, what, ratio, target):
        rows.append((document, label, what, f">= {target:.1f}x",
                     "-" if ratio is None else f"{ratio:.2f}x",
                     "" if ratio is None else "met" if ratio >= target else "NOT MET"))

    for document, members in groups(files, inputs):
        for label, name, size in members:
            speed, _ = timed(seconds, name, size)
            if label in FOREIGN:
                nl = speed("from_ubjson")
                at_least(document, label, "read vs nlohmann", ratio_of(speed("parse"), nl),
                         read_target(document, False))
                at_least(document, label, "arena read vs nlohmann",
                         ratio_of(speed("parse_arena"), nl), read_target(document, True))
                at_least(document, label, "arena read vs ceiling",
                         ratio_of(speed("parse_arena"), speed("ceiling")),
                         TARGET_ARENA_VS_CEILING)
                at_least(document, label, "read vs py-ubjson",
                         ratio_of(speed("parse"), speed("loadb")), TARGET_PARSE_VS_PYUBJSON)
            for what, whole, in_chunks in (("4K chunks", "parse", "parse_4k"),
                                           ("arena 4K chunks", "parse_arena", "parse_4k_arena")):
                slowdown = chunked_slowdown(seconds, name, whole, in_chunks)
                rows.append((document, label, what, f"<= +{TARGET_CHUNKED_SLOWDOWN * 100:.0f}%",
                             "-" if slowdown is None else f"{slowdown * 100:+.0f}%",
                             "" if slowdown is None else
                             "met" if slowdown <= TARGET_CHUNKED_SLOWDOWN else "NOT MET"))
            if label == "ours":
                fastest = max((peer for peer in (speed("to_ubjson"), speed("dumpb")) if peer),
                              default=None)
                for what, operation in (("write vs fastest peer", "write"),
                                        ("arena write vs fastest peer", "write_arena")):
                    at_least(document, label, what, ratio_of(speed(operation), fastest),
                             TARGET_WRITE_VS_FASTEST_PEER)
    met = sum(1 for row in rows[1:] if row[5] == "met")
    missed = sum(1 for row in rows[1:] if row[5] == "NOT MET")
    return rows, met, missed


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
    print_table("Speed, ms of one call / MB/s of the input read (median; input: ours = the "
                "library's bytes, py-ubjson = py-ubjson's bytes of the same document, keys in the "
                "text's order and no counts, py-ubjson-sorted = the same with sorted keys, "
                "xgboost = a model saved by XGBoost; read = parse / from_ubjson / loadb / the "
                "ceiling (a minimal tree builder), each with the release of the tree; write = "
                "write / to_ubjson / dumpb of the library's bytes; targets, judged on other "
                "producers' bytes: read as in the target column vs nlohmann and 2x py-ubjson, "
                "the arena at least half the ceiling's speed; 4K chunks (time in calls of 4 KiB "
                "over the whole buffer) at most +10% on every input; write 2x* = twice the "
                "faster peer; free ms: the release of the tree alone)",
                speed_table(files, inputs, seconds))
    key_order = key_order_table(files, inputs, seconds)
    if len(key_order) > 1:
        print_table("Key order: time on py-ubjson's bytes with keys in the text's order over "
                    "its time on the same encoding with sorted keys (above 1: text order costs "
                    "more)", key_order)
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
    targets, met, missed = target_table(files, inputs, seconds)
    print_table(f"Targets: {met} met, {missed} not met", targets)
    return 0


if __name__ == "__main__":
    sys.exit(main())
