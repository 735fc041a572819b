#!/usr/bin/python3
"""The programs with too little memory: a report and exit status 2, never a signal.

Each program runs on inputs that need more memory than it gets, under address-space caps from
20 MB to 100 MB in steps of 10 MB (as `ulimit -v` or `prlimit --as` would set them). At every
cap it must either succeed with the whole output, or stop with exit status 2 and
"<program>: out of memory" as the last line of standard error, having written only output that
a complete run writes too (what came before the failure, flushed). A crash or an abort (a
signal) fails the test.

Usage: memory_pressure_test.py --qelq PATH --qels2js PATH --js2qel PATH [unittest arguments]

Under AddressSanitizer (found in the programs' symbols) an address-space cap cannot be used:
the suite is skipped.
"""

import argparse
import os
import resource
import subprocess
import sys
import tempfile
import unittest

PATHS = argparse.Namespace()

CAPS_MB = range(20, 101, 10)


def sanitized(path):
    with open(path, "rb") as binary:
        return b"__asan_init" in binary.read()


def run(argv, stdin, cap_mb=None):
    def cap():
        limit = cap_mb * 1000 * 1000
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    with tempfile.TemporaryFile() as source:
        source.write(stdin)
        source.seek(0)
        return subprocess.run(argv, stdin=source, capture_output=True, timeout=120,
                              preexec_fn=cap if cap_mb is not None else None)


# Many small objects in one array: every member a record of its own, every object a dictionary.
MANY_OBJECTS = b"[" + b"{U\x01aZ}" * 200000 + b"]"
# Deep, wide and long: what the one-pass reader, the rooms of strings and the typed arrays take.
MIXED = (b"[" + (b"[$U#I\x01\x00" + bytes(256)) * 2000 +
         b"[" + b"SU\x05hello" * 100000 + b"]" + b"[" * 500 + b"]" * 500 + b"]")


def duplicate_keys(count):
    return b"{" + b", ".join(b'"a": 1' for _ in range(count)) + b"}"


class MemoryPressureTest(unittest.TestCase):
    def setUp(self):
        if sanitized(PATHS.qelq):
            self.skipTest("an address-space cap cannot be used under AddressSanitizer")

    def assertSucceedsOrReportsOutOfMemory(self, program, argv, stdin):
        complete = run(argv, stdin)
        self.assertEqual(0, complete.returncode, complete.stderr)
        for cap_mb in CAPS_MB:
            with self.subTest(program=program, cap_mb=cap_mb):
                result = run(argv, stdin, cap_mb)
                self.assertGreaterEqual(result.returncode, 0,
                                        "killed by signal %d" % -result.returncode)
                if result.returncode == 0:
                    self.assertEqual(complete.stdout, result.stdout)
                    continue
                self.assertEqual(2, result.returncode, result.stderr)
                self.assertTrue(result.stderr.endswith(b"%s: out of memory\n" %
                                                       program.encode()), result.stderr)
                self.assertTrue(complete.stdout.startswith(result.stdout),
                                "wrote output that a complete run does not write")

    def test_qels2js(self):
        for stdin in (MANY_OBJECTS, MIXED):
            self.assertSucceedsOrReportsOutOfMemory("qels2js", [PATHS.qels2js], stdin)

    def test_qelq(self):
        for stdin in (MANY_OBJECTS, MIXED):
            self.assertSucceedsOrReportsOutOfMemory("qelq", [PATHS.qelq], stdin)

    def test_js2qel(self):
        self.assertSucceedsOrReportsOutOfMemory("js2qel", [PATHS.js2qel],
                                                duplicate_keys(1000000))
        json_text = subprocess.run([PATHS.qels2js], input=MIXED, capture_output=True).stdout
        self.assertSucceedsOrReportsOutOfMemory("js2qel", [PATHS.js2qel], json_text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qelq", required=True)
    parser.add_argument("--qels2js", required=True)
    parser.add_argument("--js2qel", required=True)
    args, rest = parser.parse_known_args()
    for name in ("qelq", "qels2js", "js2qel"):
        setattr(PATHS, name, os.path.abspath(getattr(args, name)))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
