#!/usr/bin/python3
"""The programs on UBJSON that other producers wrote (cmake/producers.cmake): py-ubjson and
nlohmann-json encodings of the corpus documents, and XGBoost models, which write every length
and count as an int64.

For every file, qels2js exits 0 with nothing on standard error and its JSON holds the values
that py-ubjson (an independent reader) reads from the same bytes, and qelq exits 0 with nothing
on standard error. For every model, qels2js's JSON also holds the values of XGBoost's own JSON
save of the model.

Usage: producers_test.py --qelq PATH --qels2js PATH [--file UBJ]... [--model UBJ]...
                         [unittest arguments]
A model's JSON save is the .json file beside its .ubj.
"""

import argparse
import decimal
import json
import math
import os
import struct
import subprocess
import sys
import unittest

import ubjson

PATHS = argparse.Namespace()


def run(program, path, stdout=subprocess.PIPE):
    with open(path, "rb") as source:
        return subprocess.run([program], stdin=source, stdout=stdout, stderr=subprocess.PIPE,
                              timeout=300)


def as_float32(number):
    return struct.pack(">f", number)


def float32_exact(number):
    """Whether a float32 holds the number exactly, as it does every float py-ubjson read from
    a float32."""
    return math.isfinite(number) and struct.unpack(">f", as_float32(number))[0] == number


def same_float(expected, actual, float32):
    if expected == actual:
        return True
    # A float32 may be written with the fewest digits that give back the float32 (XGBoost's own
    # JSON does so, and so may qels2js): those compare as float32.
    return (float32 or float32_exact(expected)) and as_float32(expected) == as_float32(actual)


def difference(expected, actual, float32=False):
    """None when `actual`, decoded JSON, holds the values of `expected`, else where the two
    differ. `expected` is what ubjson.loadb reads (a typed array of uint8 as bytes, a
    high-precision number as a Decimal, which qels2js writes as a string) or decoded JSON; with
    `float32`, every float compares as float32. Integers must stay integers and floats floats.
    Walks with a stack, not recursion."""
    pending = [(expected, actual, "")]
    while pending:
        want, got, path = pending.pop()
        if isinstance(want, (bytes, bytearray)):
            want = list(want)
        if isinstance(want, dict):
            if not isinstance(got, dict) or want.keys() != got.keys():
                return f"{path or 'the value'}: other keys"
            pending.extend((want[key], got[key], f"{path}[{key!r}]") for key in want)
        elif isinstance(want, list):
            if not isinstance(got, list) or len(want) != len(got):
                return f"{path or 'the value'}: {len(want)} items against {str(got)[:60]}"
            pending.extend((w, g, f"{path}[{i}]") for i, (w, g) in enumerate(zip(want, got)))
        elif isinstance(want, decimal.Decimal):
            if not isinstance(got, str) or decimal.Decimal(got) != want:
                return f"{path}: {want} against {got!r}"
        elif isinstance(want, float):
            if type(got) is not float or not same_float(want, got, float32):
                return f"{path}: {want!r} against {got!r}"
        elif type(want) is not type(got) or want != got:
            return f"{path}: {str(want)[:60]!r} against {str(got)[:60]!r}"
    return None


class ProducersTest(unittest.TestCase):
    maxDiff = 4000

    def qels2js_json(self, path):
        result = run(PATHS.qels2js, path)
        self.assertEqual((b"", 0), (result.stderr, result.returncode), path)
        return json.loads(result.stdout)

    def test_files_read_as_py_ubjson_reads_them(self):
        for path in PATHS.file + PATHS.model:
            with self.subTest(file=os.path.basename(path)):
                with open(path, "rb") as source:
                    expected = ubjson.loadb(source.read())
                self.assertIsNone(difference(expected, self.qels2js_json(path)))
                listing = run(PATHS.qelq, path, stdout=subprocess.DEVNULL)
                self.assertEqual((b"", 0), (listing.stderr, listing.returncode), path)

    def test_models_read_as_their_json_save(self):
        for path in PATHS.model:
            with self.subTest(model=os.path.basename(path)):
                with open(os.path.splitext(path)[0] + ".json", "rb") as source:
                    expected = json.load(source)
                self.assertIsNone(difference(expected, self.qels2js_json(path), float32=True))


def main():
    parser = argparse.ArgumentParser(add_help=False)
    for name in ("qelq", "qels2js"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--file", action="append", default=[])
    parser.add_argument("--model", action="append", default=[])
    parsed, rest = parser.parse_known_args()
    PATHS.__dict__.update(vars(parsed))
    # The files are made by the build: one that is missing is its fault, not a reason to skip.
    saves = [os.path.splitext(path)[0] + ".json" for path in PATHS.model]
    needed = PATHS.file + PATHS.model + saves
    missing = [path for path in needed if not os.path.exists(path)]
    if missing or not PATHS.file + PATHS.model:
        print(f"FAILED: producers' files missing: {missing or 'none given'}")
        sys.exit(1)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
