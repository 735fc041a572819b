#!/usr/bin/python3
"""qels2js converts a top-level array item by item: the same text as when the array is read
whole, in memory bounded by the largest item.

An array of 300,000 records (about 20 MB of UBJSON, 24 MB of JSON text) converts within a
48 MB address-space cap, where the whole value tree alone would take more; the text is that
of json.dumps. Cut short after more than a megabyte of text, the array leaves a prefix of
that text and exit status 2.

Usage: item_delivery_test.py --qels2js PATH [unittest arguments]

Under AddressSanitizer (found in the program's symbols) the address-space cap cannot be used:
the run is then uncapped.
"""

import argparse
import json
import resource
import subprocess
import sys
import tempfile
import unittest

PATHS = argparse.Namespace()
CAP = 48 << 20  # bytes
RECORDS = 300000


def sanitized(path):
    with open(path, "rb") as binary:
        return b"__asan_init" in binary.read()


def run(stdin, capped):
    def cap():
        resource.setrlimit(resource.RLIMIT_AS, (CAP, CAP))

    with tempfile.TemporaryFile() as source:
        source.write(stdin)
        source.seek(0)
        return subprocess.run([PATHS.qels2js], stdin=source, capture_output=True, timeout=120,
                              preexec_fn=cap if capped else None)


def text(value):
    return b"U" + bytes([len(value)]) + value.encode()


def records(count):
    """An array of `count` records as UBJSON, and the records themselves."""
    ubjson = bytearray(b"[")
    values = []
    for index in range(count):
        name = "record %d" % index
        ubjson += (b"{" + text("id") + b"l" + index.to_bytes(4, "big") + text("name") + b"S" +
                   text(name) + text("tags") + b"[$U#U\x02" + bytes([index % 7, index % 5]) + b"}")
        values.append({"id": index, "name": name, "tags": [index % 7, index % 5]})
    return bytes(ubjson + b"]"), values


class ItemByItemTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ubjson, values = records(RECORDS)
        cls.json = json.dumps(values, sort_keys=True).encode() + b"\n"

    def test_long_array_in_bounded_memory_as_read_whole(self):
        done = run(self.ubjson, capped=not sanitized(PATHS.qels2js))
        self.assertEqual(b"", done.stderr)
        self.assertEqual(0, done.returncode)
        self.assertEqual(self.json, done.stdout)

    def test_array_cut_short_leaves_a_prefix(self):
        done = run(self.ubjson[:-40], capped=False)
        self.assertEqual(2, done.returncode)
        self.assertTrue(done.stdout, "more than a megabyte of text goes out before the cut")
        self.assertTrue(self.json.startswith(done.stdout))
        self.assertIn(b"Unexpected end of input inside a value", done.stderr)


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--qels2js", required=True)
    _, rest = parser.parse_known_args(namespace=PATHS)
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
