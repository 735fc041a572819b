#!/usr/bin/python3
"""What a listing may cost qelq and qels2js: memory in proportion to the input, however long
the listing.

The listing indents every item by four spaces per level of nesting: 252 KB of arrays nested
1023 deep around 250,000 nulls and trues list as 1 GB, 1 MB as 4.3 GB, and a little more
passes 4 GiB. The programs held the listing whole (1 GB and 4 GB of memory) and refused one
beyond 4 GiB; they must now send it out as it is made, byte for byte the same, within 64 MB of
peak resident memory, and a listing beyond 4 GiB with its real length. Typed arrays of nulls,
no-ops, trues or falses keep only their count: 22 bytes that announce 33,554,430 nulls took
265 MB to list, and 500 KB of typed runs 170 MB; both must list within 64 MB of address space.

Every listing is compared, as it arrives, with the listing its input must give, generated here.

Usage: listing_memory_test.py --qelq PATH --qels2js PATH [unittest arguments]

Under AddressSanitizer (found in the programs' symbols) memory figures mean nothing and the
long listings take minutes: only the small inputs are checked, for their output.
"""

import argparse
import os
import re
import resource
import subprocess
import sys
import tempfile
import unittest

PATHS = argparse.Namespace()

PEAK_KB = 64 * 1000  # peak resident memory, in the kilobytes of ru_maxrss
ADDRESS_SPACE = 64 << 20  # bytes
LEVELS = 1023


def sanitized(path):
    with open(path, "rb") as binary:
        return b"__asan_init" in binary.read()


def deep_pairs(pairs):
    """LEVELS arrays nested in each other around `pairs` nulls and trues."""
    return b"[" * LEVELS + b"ZT" * pairs + b"]" * LEVELS


def deep_pairs_listing(pairs):
    """The listing of deep_pairs(pairs), as (head, one pair of items, how many pairs, tail):
    every wrapper plain around one item, the innermost array counted."""
    count = 2 * pairs
    marker = b"U" if count <= 255 else b"I" if count <= 32767 else b"l"
    head = b"".join(b"[[]\n" + b" " * (4 * level + 4) for level in range(LEVELS - 1))
    head += b"[[][#][" + marker + b"][%d]" % count
    indent = b"\n" + b" " * (4 * LEVELS)
    pair = indent + b"[Z]" + indent + b"[T]"
    tail = b"\n" + b" " * (4 * (LEVELS - 1)) + b"[]]"
    tail += b"".join(b"\n" + b" " * (4 * level) + b"[]]" for level in reversed(range(LEVELS - 1)))
    return head, pair, pairs, tail


def listing_length(parts):
    head, pair, pairs, tail = parts
    return len(head) + len(pair) * pairs + len(tail)


class Stream:
    """A program's standard output, read as it comes: a buffered pipe, whose reads wait for
    as many bytes as they ask for."""

    def __init__(self, pipe):
        self.pipe = pipe

    def take(self, length):
        return self.pipe.read(length)

    def line(self):
        return self.pipe.readline()

    def rest(self):
        return self.pipe.read()


def run_streamed(argv, stdin, read, address_space=None):
    """Runs the program on `stdin` from a file and hands its output to read(stream), which
    consumes what it checks. Returns (exit status, what read returned, the rest of the output,
    standard error, peak resident memory in KB)."""
    def cap():
        resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))

    with tempfile.TemporaryFile() as source, tempfile.TemporaryFile() as errors:
        source.write(stdin)
        source.seek(0)
        process = subprocess.Popen(argv, stdin=source, stdout=subprocess.PIPE, stderr=errors,
                                   preexec_fn=cap if address_space else None)
        stream = Stream(process.stdout)
        result = read(stream)
        rest = stream.rest()
        process.stdout.close()
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        errors.seek(0)
        return process.returncode, result, rest, errors.read(), usage.ru_maxrss


def matching_listing(parts):
    """A reader that compares the stream with the listing of `parts`; returns the index of the
    first pair of items that differs, "head" or "tail", or None when all matched."""
    head, pair, pairs, tail = parts

    def read(stream):
        if stream.take(len(head)) != head:
            return "head"
        batch = pair * 256
        done = 0
        while done < pairs:
            n = min(256, pairs - done)
            if stream.take(len(pair) * n) != (batch if n == 256 else pair * n):
                return done
            done += n
        return None if stream.take(len(tail)) == tail else "tail"

    return read


class ListingMemoryTest(unittest.TestCase):
    def setUp(self):
        self.sanitized = sanitized(PATHS.qelq)

    def skip_if_sanitized(self):
        if self.sanitized:
            self.skipTest("memory figures and long listings are not checked under AddressSanitizer")

    def assertPeak(self, peak_kb):
        if not self.sanitized:
            self.assertLess(peak_kb, PEAK_KB)

    def test_qelq_lists_deep_inputs_in_little_memory(self):
        # 252 KB and 1 MB: listings of 1 GB and 4.3 GB, just under 4 GiB.
        self.skip_if_sanitized()
        for pairs in (125000, (1 << 19) - LEVELS):
            with self.subTest(pairs=pairs):
                parts = deep_pairs_listing(pairs)
                code, mismatch, rest, errors, peak = run_streamed(
                    [PATHS.qelq], deep_pairs(pairs), matching_listing(parts))
                self.assertEqual((0, b"", None, b"\n"), (code, errors, mismatch, rest))
                self.assertPeak(peak)

    def test_listings_beyond_4_gib_come_whole_with_their_length(self):
        self.skip_if_sanitized()
        pairs = 525000
        parts = deep_pairs_listing(pairs)
        length = listing_length(parts)
        self.assertGreater(length, 1 << 32)
        code, mismatch, rest, errors, peak = run_streamed(
            [PATHS.qelq], deep_pairs(pairs), matching_listing(parts))
        self.assertEqual((0, b"", None, b"\n"), (code, errors, mismatch, rest))
        self.assertPeak(peak)

        def verbose(stream):
            before = stream.line()
            encoded = stream.line()
            header = stream.line()
            return before, encoded, header, matching_listing(parts)(stream)

        code, (before, encoded, header, mismatch), rest, errors, peak = run_streamed(
            [PATHS.qels2js, "-v", "--pretty-print-input"], deep_pairs(pairs), verbose)
        self.assertEqual((0, b""), (code, errors))
        self.assertRegex(before, rb"^Before: \[\d+\]\n$")
        self.assertEqual(b"Pretty-printed [%d]\n" % length, header)
        self.assertIsNone(mismatch)
        self.assertTrue(rest.startswith(b"\n\nAfter: ["), rest[:100])
        self.assertPeak(peak)

    def test_qels2js_shows_a_deep_listing_in_little_memory(self):
        self.skip_if_sanitized()
        pairs = 125000
        parts = deep_pairs_listing(pairs)

        def verbose(stream):
            stream.line(), stream.line()
            return stream.line(), matching_listing(parts)(stream)

        code, (header, mismatch), rest, errors, peak = run_streamed(
            [PATHS.qels2js, "-v", "--pretty-print-input"], deep_pairs(pairs), verbose)
        self.assertEqual((0, b"", None), (code, errors, mismatch))
        self.assertEqual(b"Pretty-printed [%d]\n" % listing_length(parts), header)
        self.assertTrue(rest.startswith(b"\n\nAfter: ["), rest[:100])
        self.assertPeak(peak)

    def test_typed_runs_of_constants_list_from_their_count(self):
        two_null_runs = b"[#U\x02" + b"[$Z#l\x00\xff\xff\xff" * 2
        two_listing = (b"[[]\n    [[][$][Z][#][l][16777215][]]\n    [[][$][Z][#][l][16777215][]]\n"
                       b"[]]\n")
        markers = b"ZNTF"
        runs = 83333
        typed_runs = b"[" + b"".join(b"[$%c#U\xff" % markers[i % 4] for i in range(runs)) + b"]"
        runs_listing = (b"[[][$][[][#][l][%d]" % runs +
                        b"".join(b"\n    [$][%c][#][U][255][]]" % markers[i % 4]
                                 for i in range(runs)) + b"\n[]]\n")
        capped = None if self.sanitized else ADDRESS_SPACE
        for stdin, listing in ((two_null_runs, two_listing), (typed_runs, runs_listing)):
            with self.subTest(input=stdin[:20]):
                code, _, output, errors, peak = run_streamed([PATHS.qelq], stdin, lambda s: None,
                                                             capped)
                self.assertEqual((0, b""), (code, errors))
                self.assertEqual(listing, output)
                self.assertPeak(peak)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qelq", required=True)
    parser.add_argument("--qels2js", required=True)
    args, rest = parser.parse_known_args()
    for name in ("qelq", "qels2js"):
        setattr(PATHS, name, os.path.abspath(getattr(args, name)))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
