#!/usr/bin/python3
"""What a small hostile input may cost the programs.

Ten typed arrays of 16,777,216 nulls inside one counted array take 94 bytes; 9 KB of them
announce about 16 billion items. qelq and qels2js must refuse both within a second and 64 MiB
of address space: their item budget of 33,554,432 stops them at the second typed array's
count. The first one is within every limit (16,777,216 items) and is made before the refusal;
it keeps only the count of its nulls, where item slots would take 128 MiB. Without the budget
the 94 bytes took 1.4 GB. qels2js reads a top-level array item by item, with a budget for each
item: it converts the typed arrays one at a time in the same 64 MiB (checked on two of them,
200 MB of JSON text), and a budget below one item refuses the first. An object of 100,000
keys in random order, as JSON text keeps them, must go through qelq and js2qel in less than
three times the time of the same keys sorted.

Usage: amplifier_test.py --qelq PATH --qels2js PATH --js2qel PATH [unittest arguments]

Under AddressSanitizer (found in the programs' symbols) the address-space cap cannot be used
and times mean little: those checks are skipped, the refusals are still checked.
"""

import argparse
import json
import random
import resource
import statistics
import subprocess
import sys
import tempfile
import time
import unittest

PATHS = argparse.Namespace()

ADDRESS_SPACE = 64 << 20  # bytes
SECONDS = 1.0
RATIO = 3.0
RUNS = 5


def amplifier(arrays):
    """`arrays` typed arrays of 16,777,216 nulls inside one counted array."""
    count = b"U" + bytes([arrays]) if arrays < 256 else b"I" + arrays.to_bytes(2, "big")
    return b"[#" + count + bytes.fromhex("5b245a236c01000000") * arrays


def sanitized(path):
    with open(path, "rb") as binary:
        return b"__asan_init" in binary.read()


def cap_address_space():
    resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE, ADDRESS_SPACE))


def run(path, stdin, capped, args=(), discard_output=False):
    """Runs the program on `stdin` from a file; returns (exit status, stdout, stderr, seconds)."""
    with tempfile.TemporaryFile() as source:
        source.write(stdin)
        source.seek(0)
        start = time.perf_counter()
        done = subprocess.run([path, *args], stdin=source, timeout=120,
                              stdout=subprocess.DEVNULL if discard_output else subprocess.PIPE,
                              stderr=subprocess.PIPE,
                              preexec_fn=cap_address_space if capped else None)
        return done.returncode, done.stdout, done.stderr, time.perf_counter() - start


class AmplifierTest(unittest.TestCase):
    def check_refused(self, name, stdin, args=()):
        path = getattr(PATHS, name)
        plain = not sanitized(path)
        code, stdout, stderr, seconds = run(path, stdin, capped=plain, args=args)
        # Malformed input: exit status 2, and the parser's report.
        self.assertEqual(2, code, f"{name}: exit status {code}, stderr {stderr[-300:]!r}")
        self.assertIn(b"Reached limit of total items", stderr, f"{name}: {stderr[-300:]!r}")
        self.assertEqual(b"", stdout, f"{name} delivered part of the refused value")
        if plain:
            self.assertLess(seconds, SECONDS, f"{name} took {seconds:.2f} s")

    def test_amplifiers(self):
        # The 94 bytes of ten arrays, and 9 KB of a thousand.
        for arrays, size in ((10, 94), (1000, 9005)):
            stdin = amplifier(arrays)
            self.assertEqual(size, len(stdin))
            with self.subTest(program="qelq", bytes=size):
                self.check_refused("qelq", stdin)
            with self.subTest(program="qels2js", bytes=size):
                self.check_refused("qels2js", stdin, args=("--max-items", "16777215"))

    def test_qels2js_converts_the_typed_arrays_one_at_a_time(self):
        path = PATHS.qels2js
        code, _, stderr, _ = run(path, amplifier(2), capped=not sanitized(path),
                                 discard_output=True)
        self.assertEqual(0, code, f"qels2js: exit status {code}, stderr {stderr[-300:]!r}")


def random_object(order):
    """100,000 distinct keys of eight hex digits with small numbers, in random or sorted order,
    as UBJSON bytes and as JSON text."""
    chooser = random.Random(100000)
    keys = set()
    while len(keys) < 100000:
        keys.add("%08x" % chooser.getrandbits(32))
    keys = sorted(keys)
    if order == "random":
        chooser.shuffle(keys)
    ubjson = bytearray(b"{")
    for index, key in enumerate(keys):
        ubjson += b"U\x08" + key.encode() + b"U" + bytes([index % 200])
    ubjson += b"}"
    text = json.dumps({key: index % 200 for index, key in enumerate(keys)}).encode()
    return bytes(ubjson), text


class RandomKeysTest(unittest.TestCase):
    def check_ratio(self, name, random_input, sorted_input):
        path = getattr(PATHS, name)
        if sanitized(path):
            self.skipTest("times of a sanitizer build")
        times = {"random": [], "sorted": []}
        for _ in range(RUNS):  # interleaved, so that a busy moment hits both
            for order, stdin in (("random", random_input), ("sorted", sorted_input)):
                code, _, stderr, seconds = run(path, stdin, capped=False)
                self.assertEqual(0, code, f"{name} {order}: {stderr[-300:]!r}")
                times[order].append(seconds)
        random_time = statistics.median(times["random"])
        sorted_time = statistics.median(times["sorted"])
        print(f"{name}: random {random_time:.3f} s, sorted {sorted_time:.3f} s", file=sys.stderr)
        self.assertLess(random_time, RATIO * sorted_time,
                        f"{name}: random {random_time:.3f} s, sorted {sorted_time:.3f} s")

    def test_qelq(self):
        random_ubjson, _ = random_object("random")
        sorted_ubjson, _ = random_object("sorted")
        self.check_ratio("qelq", random_ubjson, sorted_ubjson)

    def test_js2qel(self):
        _, random_json = random_object("random")
        _, sorted_json = random_object("sorted")
        self.check_ratio("js2qel", random_json, sorted_json)


def main():
    parser = argparse.ArgumentParser(add_help=False)
    for name in ("qelq", "qels2js", "js2qel"):
        parser.add_argument("--" + name, required=True)
    _, rest = parser.parse_known_args(namespace=PATHS)
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
