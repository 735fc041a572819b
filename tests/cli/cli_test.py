#!/usr/bin/python3
"""Tests of the programs qelq, qels2js and js2qel, run as the user runs them.

Each test feeds standard input and checks standard output, standard error and the exit code
exactly. The interop tests compare the programs with py-ubjson, an independent UBJSON
implementation: what js2qel writes must load with ubjson.loadb as the JSON document, and what
ubjson.dumpb writes must come out of qels2js as the same document.

Usage: cli_test.py --qelq PATH --qels2js PATH --js2qel PATH --data DIR
                   [--corpus DIR | --corpus-file FILE...] [unittest arguments, e.g. a class name]
"""

import argparse
import decimal
import json
import math
import os
import re
import shutil
import select
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import ubjson

PATHS = argparse.Namespace()

# The byte that the tests feed one at a time waits this long before the next, so that the
# program's read returns it alone.
TRICKLE_PAUSE = 0.003


class Result:
    def __init__(self, stdout, stderr, code):
        self.stdout, self.stderr, self.code = stdout, stderr, code

    def __repr__(self):
        return f"Result(code={self.code}, stdout={self.stdout[:300]!r}, stderr={self.stderr[:300]!r})"


def program(name):
    return getattr(PATHS, name)


def run(name, args=(), stdin=b"", argv0=None, from_file=False, timeout=120):
    """Runs a program with `stdin` as its input, through a pipe or (from_file) a regular file."""
    command = [argv0 or program(name), *args]
    if not from_file:
        done = subprocess.run(command, executable=program(name), input=stdin,
                              capture_output=True, timeout=timeout)
        return Result(done.stdout, done.stderr, done.returncode)
    with tempfile.TemporaryFile() as source:
        source.write(stdin)
        source.seek(0)
        done = subprocess.run(command, executable=program(name), stdin=source,
                              capture_output=True, timeout=timeout)
        return Result(done.stdout, done.stderr, done.returncode)


def run_merged(name, stdin):
    """Runs a program with standard error sent to the same pipe as standard output."""
    done = subprocess.run([program(name)], input=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=60)
    return done.stdout


def run_trickled(name, data, args=()):
    """Runs a program and writes its input one byte per write, pausing between bytes."""
    process = subprocess.Popen([program(name), *args], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    time.sleep(0.2)  # let the program start reading before the first byte
    for byte in data:
        process.stdin.write(bytes([byte]))
        process.stdin.flush()
        time.sleep(TRICKLE_PAUSE)
    process.stdin.close()
    stdout = process.stdout.read()  # the outputs of these tests are far below a pipe's buffer
    stderr = process.stderr.read()
    return Result(stdout, stderr, process.wait(timeout=60))


def run_paused(name, first, first_output, rest, args=()):
    """Writes `first` through a pipe and keeps the pipe open until `first_output` has come out
    (or ten seconds have passed), then writes `rest` and closes it. Returns what came out while
    the pipe was open, and the whole run."""
    process = subprocess.Popen([program(name), *args], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    process.stdin.write(first)
    process.stdin.flush()
    arrived = b""
    deadline = time.monotonic() + 10
    while len(arrived) < len(first_output) and time.monotonic() < deadline:
        ready, _, _ = select.select([process.stdout], [], [], max(0, deadline - time.monotonic()))
        if not ready:
            break
        piece = os.read(process.stdout.fileno(), 65536)
        if not piece:
            break
        arrived += piece
    process.stdin.write(rest)
    process.stdin.close()
    stdout = arrived + process.stdout.read()
    stderr = process.stderr.read()
    return arrived, Result(stdout, stderr, process.wait(timeout=60))


def run_to_full_device(name, args=(), stdin=b""):
    """Runs a program with standard output on /dev/full, where every write fails."""
    with open("/dev/full", "wb") as full:
        done = subprocess.run([program(name), *args], input=stdin, stdout=full,
                              stderr=subprocess.PIPE, timeout=60)
    return Result(b"", done.stderr, done.returncode)


def data_path(name):
    return os.path.join(PATHS.data, name)


def read_fixture(name):
    with open(data_path(name), "rb") as fixture:
        return fixture.read()


def read_hex_fixture(name):
    """Hex byte pairs; everything from a '#' to the end of its line is a comment."""
    with open(data_path(name), encoding="ascii") as fixture:
        text = " ".join(line.split("#", 1)[0] for line in fixture)
    return bytes.fromhex(text)


def read_hex_values(name):
    """The values of a hex fixture that holds one value per line."""
    with open(data_path(name), encoding="ascii") as fixture:
        lines = (line.split("#", 1)[0].strip() for line in fixture)
        return [bytes.fromhex(line) for line in lines if line]


def nested_arrays_listing(depth):
    """The listing of `depth` arrays nested in each other, the innermost one empty."""
    opening = ["    " * level + "[[]" for level in range(depth - 1)]
    innermost = "    " * (depth - 1) + "[[][]]"
    closing = ["    " * level + "[]]" for level in reversed(range(depth - 1))]
    return "\n".join(opening + [innermost] + closing).encode()


def same_json(expected, actual):
    """Strict equality of decoded JSON: types must agree (1 is not 1.0), floats bit for bit
    except that every NaN equals every NaN. Walks with a stack, not recursion."""
    pending = [(expected, actual)]
    while pending:
        a, b = pending.pop()
        if type(a) is not type(b):
            return False
        if isinstance(a, dict):
            if a.keys() != b.keys():
                return False
            pending.extend((a[key], b[key]) for key in a)
        elif isinstance(a, list):
            if len(a) != len(b):
                return False
            pending.extend(zip(a, b))
        elif isinstance(a, float):
            if not (a == b or (math.isnan(a) and math.isnan(b))):
                return False
        elif a != b:
            return False
    return True


def json_lines(output):
    """The records of qels2js's output: every one ends with a line break, the last one too."""
    if not output:
        return []
    assert output.endswith(b"\n"), output[-100:]
    return output[:-1].split(b"\n")


def shortest_real_text(number):
    """The text qels2js writes for a finite real, by a model of its own: the fewest digits that
    read back as the same double (Python's repr finds them), in the shorter of the fixed and the
    exponent form as std::to_chars counts them (fixed when both are as long; a whole number with
    its exact digits, which are as many), with ".0" where the fixed form has no dot and the
    exponent without its plus sign and leading zeros."""
    if number == 0:
        return "-0.0" if math.copysign(1, number) < 0 else "0.0"
    shortest = decimal.Decimal(repr(abs(number)))
    digits = "".join(map(str, shortest.as_tuple().digits)).rstrip("0")
    exponent = shortest.adjusted()
    mantissa = digits[0] + ("." + digits[1:] if len(digits) > 1 else "")
    exponent_length = len(mantissa) + 2 + max(2, len(str(abs(exponent))))
    if exponent >= len(digits) - 1:
        fixed = str(int(abs(number)))
    elif exponent >= 0:
        fixed = digits[:exponent + 1] + "." + digits[exponent + 1:]
    else:
        fixed = "0." + "0" * (-exponent - 1) + digits
    if len(fixed) <= exponent_length:
        text = fixed if "." in fixed else fixed + ".0"
    else:
        text = mantissa + "e" + ("-" if exponent < 0 else "") + str(abs(exponent))
    return ("-" if number < 0 else "") + text


class RealText(str):
    """A real of a JSON text as written there."""


class IntegerText(str):
    """An integer of a JSON text as written there."""


def load_with_number_texts(text):
    """The document of a JSON text with its numbers left as the texts they are written as."""
    return json.loads(text, parse_float=RealText, parse_int=IntegerText)


class ProgramTestCase(unittest.TestCase):
    maxDiff = 4000

    def assertRun(self, result, stdout=b"", stderr=b"", code=0):
        self.assertEqual(stdout, result.stdout, result)
        self.assertEqual(stderr, result.stderr, result)
        self.assertEqual(code, result.code, result)

    def assertSameHoweverFed(self, name, stream, stdout):
        """From a regular file, through a pipe in one write, and a byte per write."""
        for how, feed in (("file", lambda: run(name, stdin=stream, from_file=True)),
                          ("one write", lambda: run(name, stdin=stream)),
                          ("byte by byte", lambda: run_trickled(name, stream))):
            with self.subTest(fed=how):
                self.assertRun(feed(), stdout=stdout)


class CommandLineTest(ProgramTestCase):
    """The frame the three programs share: help, option errors, exit codes."""

    PROGRAMS = ("qelq", "qels2js", "js2qel")

    def test_help_flag_prints_the_help_and_exits_0(self):
        for name in self.PROGRAMS:
            for args in (["-h"], ["--help"], ["-h", "--no-such-option"], ["stray", "--help"]):
                with self.subTest(program=name, args=args):
                    result = run(name, args, argv0=name)
                    self.assertRun(result, stdout=read_fixture(f"help_{name}.txt"))

    def test_help_names_the_program_as_invoked(self):
        result = run("qelq", ["-h"], argv0="./bin/pretty")
        self.assertTrue(result.stdout.startswith(
            b"Usage: ./bin/pretty [-h] [-o FILE] [--max-depth=N] [--max-items=N] [--max-length=N]"
            b" [--max-string=N] [--version] [FILE]...\n"), result)
        self.assertIn(b"    printf Z | ./bin/pretty\n", result.stdout)

    def test_command_line_errors_print_the_report_to_stderr_and_exit_1(self):
        cases = [
            (["--no-such-option"], b'%s: invalid option "--no-such-option"\n'),
            (["-x"], b'%s: invalid option "-x"\n'),
            (["--max-depth=x"],
             b'%s: invalid value "x" for --max-depth: a number from 0 to 4294967295 is expected\n'),
        ]
        for name in self.PROGRAMS:
            for args, report in cases:
                with self.subTest(program=name, args=args):
                    result = run(name, args, stdin=b"Z", argv0=name)
                    self.assertRun(result, stderr=report % name.encode(), code=1)

    def test_unreadable_input_is_reported(self):
        # A directory as standard input: the first read fails, and the loop must end there.
        directory = os.open("/", os.O_RDONLY | os.O_DIRECTORY)
        self.addCleanup(os.close, directory)
        for name in self.PROGRAMS:
            with self.subTest(program=name):
                done = subprocess.run([program(name)], stdin=directory, capture_output=True,
                                      timeout=30)
                self.assertRun(Result(done.stdout, done.stderr, done.returncode),
                               stderr=b"%s: cannot read the input: Is a directory\n" % name.encode(),
                               code=2)

    def test_flags_are_accepted_by_their_own_program_only(self):
        self.assertEqual(1, run("qelq", ["-v"], stdin=b"Z").code)
        self.assertEqual(1, run("qels2js", ["--pretty-print-output"], stdin=b"Z").code)
        self.assertEqual(1, run("js2qel", ["--pretty-print-input"], stdin=b"null").code)


class QelqTest(ProgramTestCase):
    def test_empty_input_prints_nothing(self):
        self.assertRun(run("qelq", stdin=b""))

    def test_js2qel_help_examples_run_as_shown(self):
        # Each example line of the help, run by a shell with the three programs on its path
        # (the one that writes a file takes the file it reads from a directory of its own).
        examples = [line.strip().decode() for line in read_fixture("help_js2qel.txt").split(b"\n")
                    if line.startswith(b"    ") and b"js2qel" in line]
        self.assertGreaterEqual(len(examples), 5)
        with tempfile.TemporaryDirectory() as directory:
            for name in ("qelq", "qels2js", "js2qel"):
                os.symlink(os.path.abspath(program(name)), os.path.join(directory, name))
            with open(os.path.join(directory, "data.json"), "w") as data:
                data.write('{"a": [1, 2]}\n')
            env = dict(os.environ, PATH=directory + os.pathsep + os.environ["PATH"])
            for example in examples:
                with self.subTest(example=example):
                    done = subprocess.run(["/bin/sh", "-c", example], cwd=directory, env=env,
                                          capture_output=True, timeout=60)
                    self.assertEqual((b"", 0), (done.stderr, done.returncode), example)
            self.assertEqual(b"{U\x01a[U\x01U\x02]}",
                             open(os.path.join(directory, "data.ubj"), "rb").read())

    def test_values_of_the_help_examples(self):
        cases = [
            (b"Z", b"[Z]"),
            (b"U\x96", b"[U][150]"),
            (b"i\xf0", b"[i][-16]"),
            (b"I\xde\xad", b"[I][-8531]"),
            (b"l\xde\xad\xbe\xef", b"[l][-559038737]"),
            (b"d\xde\xad\xbe\xef", b"[d][-6259853398707798016.000000]"),
            (b"Cr", b"[C][r]"),
            (b"SU\x05rower", b"[S][U][5][rower]"),
            (b"HU\x0512345", b"[H][U][5][12345]"),
            (b"[$Z#U\xff", b"[[][$][Z][#][U][255][]]"),
            (b"{U\x03youSU\x04suckU\x05and ISU\x05don't}",
             b"[{]\n    [U][5][and I][S][U][5][don't]\n    [U][3][you][S][U][4][suck]\n[}]"),
            (b"[" * 16 + b"]" * 16, nested_arrays_listing(16)),
        ]
        for stdin, listing in cases:
            with self.subTest(stdin=stdin):
                self.assertRun(run("qelq", stdin=stdin), stdout=listing + b"\n")

    def test_float64_listing_is_fixed_point(self):
        payload = bytes.fromhex("DEADBEEFCAFEBABE")
        expected = "[D][%f]\n" % struct.unpack(">d", payload)[0]
        self.assertRun(run("qelq", stdin=b"D" + payload), stdout=expected.encode())

    def test_stream_in_one_read_and_byte_by_byte(self):
        self.assertSameHoweverFed("qelq", read_hex_fixture("stream.hex"),
                                  read_fixture("stream.qelq.txt"))

    def test_values_across_input_chunks(self):
        # About 23 KB read in chunks of 4096 bytes: values straddle every chunk boundary.
        stream = read_hex_fixture("stream.hex") * 200
        expected = read_fixture("stream.qelq.txt") * 200
        self.assertRun(run("qelq", stdin=stream, from_file=True), stdout=expected)
        long_text = bytes(range(97, 123)) * 400  # 10400 bytes
        stdin = b"SI" + struct.pack(">h", len(long_text)) + long_text
        self.assertRun(run("qelq", stdin=stdin, from_file=True),
                       stdout=b"[S][I][10400][" + long_text + b"]\n")

    def test_malformed_input_stops_after_the_values_before_it(self):
        malformed = read_hex_fixture("malformed.hex")
        listings = b"[Z]\n[[]\n    [U][1]\n[]]\n"
        report = b"Parser error: At 5 [88] unknown marker\n    offset: 5\n"
        self.assertRun(run("qelq", stdin=malformed, from_file=True), stdout=listings,
                       stderr=report, code=2)
        # On one stream the values come before the report, as they came before the error.
        self.assertEqual(listings + report, run_merged("qelq", malformed))

    def test_int64_lengths_are_read_as_xgboost_writes_them(self):
        # Every key length, string length and count an int64, as in XGBoost's model files.
        model = (b"{L\x00\x00\x00\x00\x00\x00\x00\x07learner"
                 b"[$d#L\x00\x00\x00\x00\x00\x00\x00\x02\x3f\x80\x00\x00\xbf\x00\x00\x00"
                 b"L\x00\x00\x00\x00\x00\x00\x00\x04nameSL\x00\x00\x00\x00\x00\x00\x00\x01x}")
        self.assertRun(run("qels2js", stdin=model), code=0,
                       stdout=b'{"learner": [1.0, -0.5], "name": "x"}\n')
        self.assertRun(run("qelq", stdin=model), code=0,
                       stdout=b"[{]\n    [U][7][learner][[]\n        [d][1.000000]\n"
                       b"        [d][-0.500000]\n    []]\n    [U][4][name][S][U][1][x]\n[}]\n")

    def test_input_ending_inside_a_value_is_reported_after_the_values_before(self):
        self.assertRun(run("qelq", stdin=b"T[ZSU\x05ab"), stdout=b"[T]\n", code=2,
                       stderr=b"Parser error: Unexpected end of input inside a value\n"
                       b"    offset: 8\n")

    def test_parser_errors_are_reported_with_their_message(self):
        cases = [
            (b"Si\xffZ", b"", b"Got int8 negative length", 2),
            (b"Z[Si\xff", b"[Z]\n", b"Got int8 negative length", 4),
            (b"HU\x021x", b"", b"Syntax error for high-precision number.", 4),
            (b"[#L\xff\xff\xff\xff\xff\xff\xff\xffZ", b"", b"Got int64 negative length", 10),
            (b"SL\x00\x00\x00\x01\x00\x00\x00\x00", b"", b"Got int64 length too large", 9),
        ]
        for stdin, stdout, message, offset in cases:
            with self.subTest(stdin=stdin):
                self.assertRun(run("qelq", stdin=stdin), stdout=stdout, code=2,
                               stderr=b"Parser error: %s\n    offset: %d\n" % (message, offset))

    def test_nesting_is_limited_to_1024_levels(self):
        self.assertRun(run("qelq", stdin=b"[" * 1024 + b"]" * 1024),
                       stdout=nested_arrays_listing(1024) + b"\n")
        self.assertRun(run("qelq", stdin=b"Z" + b"[" * 1025 + b"]" * 1025), stdout=b"[Z]\n",
                       stderr=b"Parser error: Reached limit of recursion level\n"
                       b"    offset: 1025\n", code=2)

    def test_container_length_is_limited(self):
        # Eight bytes announcing two billion items: refused at once, nothing collected.
        started = time.monotonic()
        result = run("qelq", stdin=b"T[$Z#l\x7f\xff\xff\xffZ", timeout=30)
        self.assertRun(result, stdout=b"[T]\n", code=2,
                       stderr=b"Parser error: Reached limit of container length\n"
                       b"    offset: 9\n")
        self.assertLess(time.monotonic() - started, 10)
        result = run("qelq", stdin=b"{#l\x01\x00\x00\x01", timeout=30)
        self.assertRun(result, stderr=b"Parser error: Reached limit of container length\n"
                       b"    offset: 6\n", code=2)


class Qels2jsTest(ProgramTestCase):
    def test_scalars(self):
        cases = [
            (b"", b""),
            (b"Z", b"null\n"),
            (b"T", b"true\n"),
            (b"F", b"false\n"),
            (b"ZTF", b"null\ntrue\nfalse\n"),  # one text per line, each ended by a line break
            (b"U\x96", b"150\n"),
            (b"i\xf0", b"-16\n"),
            (b"I\xde\xad", b"-8531\n"),
            (b"l\xde\xad\xbe\xef", b"-559038737\n"),
            (b"L\x7f\xff\xff\xff\xff\xff\xff\xff", b"9223372036854775807\n"),
            (b"L\x80\x00\x00\x00\x00\x00\x00\x00", b"-9223372036854775808\n"),
            (b"Cr", b'"r"\n'),
            (b"SU\x05rower", b'"rower"\n'),
            (b"HU\x0512345", b'"12345"\n'),
            (b"SU\x00", b'""\n'),
            (b'SU\x03a"\n', b'"a\\"\\n"\n'),
            (b"SU\x04\xf0\x9f\x98\x80", "\"\U0001f600\"\n".encode()),
            # A no-op holds no data: no text, and no line of its own.
            (b"N", b""),
            (b"NZ", b"null\n"),
            (b"ZNNT", b"null\ntrue\n"),
        ]
        for stdin, stdout in cases:
            with self.subTest(stdin=stdin):
                self.assertRun(run("qels2js", stdin=stdin), stdout=stdout)

    def test_floats(self):
        cases = [
            b"d" + bytes.fromhex("3FC00000"),
            b"d" + bytes.fromhex("3DCCCCCD"),  # the float32 nearest to 0.1, widened exactly
            b"d" + bytes.fromhex("DEADBEEF"),
            b"D" + bytes.fromhex("DEADBEEFCAFEBABE"),
            b"D" + bytes.fromhex("3FB999999999999A"),
        ]
        for stdin in cases:
            with self.subTest(stdin=stdin):
                result = run("qels2js", stdin=stdin)
                self.assertEqual((b"", 0), (result.stderr, result.code), result)
                expected = struct.unpack(">f" if stdin[:1] == b"d" else ">d", stdin[1:])[0]
                self.assertTrue(same_json(expected, json.loads(result.stdout)), result)
        # Infinities and NaN have no JSON form: they become null, as JSON.stringify writes them.
        self.assertRun(run("qels2js", stdin=b"[#U\x03Zd\x7f\x80\x00\x00D" + b"\xff" * 8),
                       stdout=b"[null, null, null]\n")
        self.assertRun(run("qels2js", stdin=b"d\xff\x80\x00\x00D\x7f\xf8" + b"\x00" * 6),
                       stdout=b"null\nnull\n")

    def test_reals_are_the_shortest_text_that_reads_back(self):
        # float64 in the fewest digits that read back as the same double; float32 in those of
        # the double it widens to (never those of the nearest float, which would change it).
        cases = [
            (b"D3FB999999999999A", b"0.1"),
            (b"D3FF0000000000000", b"1.0"),  # a whole number still reads back as a real
            (b"DC059000000000000", b"-100.0"),
            (b"D8000000000000000", b"-0.0"),
            (b"D0000000000000000", b"0.0"),
            (b"D41D26580B4800000", b"1234567890.0"),
            (b"D4341C37937E08000", b"1e16"),
            (b"D44B52D02C7E14AF6", b"1e23"),  # the double nearest to 1e23 is 9.999999999999999e22
            (b"D3E7AD7F29ABCAF48", b"1e-7"),
            (b"D3F1A36E2EB1C432D", b"1e-4"),  # shorter than 0.0001
            (b"D3F50624DD2F1A9FC", b"0.001"),
            (b"D7E37E43C8800759C", b"1e300"),
            (b"D0000000000000001", b"5e-324"),
            (b"D7FEFFFFFFFFFFFFF", b"1.7976931348623157e308"),
            (b"D400921FB54442D18", b"3.141592653589793"),
            (b"D3FD5555555555555", b"0.3333333333333333"),
            (b"d3FC00000", b"1.5"),
            (b"d3DCCCCCD", b"0.10000000149011612"),
            (b"d4B800000", b"16777216.0"),
            (b"dDEADBEEF", b"-6259853398707798016.0"),  # a whole number: its exact digits
            (b"d00000001", b"1.401298464324817e-45"),
        ]
        for encoded, text in cases:
            stdin = encoded[:1] + bytes.fromhex(encoded[1:].decode())
            with self.subTest(stdin=encoded):
                self.assertRun(run("qels2js", stdin=stdin), stdout=text + b"\n")
                number = struct.unpack(">f" if stdin[:1] == b"d" else ">d", stdin[1:])[0]
                self.assertEqual(struct.pack(">d", number), struct.pack(">d", float(text)))
                self.assertEqual(shortest_real_text(number).encode(), text)
        # The same in containers, and with -v, whose text is the same.
        self.assertRun(run("qels2js", stdin=b"[$d#U\x02\x3d\xcc\xcc\xcd\x3f\xc0\x00\x00"),
                       stdout=b"[0.10000000149011612, 1.5]\n")
        self.assertRun(run("qels2js", ["-v"], stdin=b"D\x3f\xb9\x99\x99\x99\x99\x99\x9a"),
                       stdout=b"Before: [9]\nD\x3f\xb9\x99\x99\x99\x99\x99\x9a\n\nAfter: [3]\n0.1\n"
                       b"Compression/expansion: [33 percent]\n")

    def test_replace_invalid(self):
        r = "\ufffd".encode()
        cases = [
            (b"[SU\x01aSU\x01\xffSU\x01b]", b'["a", "' + r + b'", "b"]\n', 1),
            (b"SU\x06\xc3\xa9\xe2\x82\xc0\x80", b'"\xc3\xa9' + r * 4 + b'"\n', 4),
            (b"SU\x04\xf4\x90\x80\x80", b'"' + r * 4 + b'"\n', 4),  # above U+10FFFF
            (b"SU\x03\xed\xa0\x80", b'"' + r * 3 + b'"\n', 3),  # a surrogate
            (b"{U\x02k\xffC\xe9}", b'{"k' + r + b'": "' + r + b'"}\n', 2),
            # Counted over the whole run, reported once after the output.
            (b"SU\x01\xffZSU\x01\xfe", b'"' + r + b'"\nnull\n"' + r + b'"\n', 2),
        ]
        for stdin, stdout, count in cases:
            with self.subTest(stdin=stdin):
                self.assertRun(run("qels2js", ["--replace-invalid"], stdin=stdin), stdout=stdout,
                               stderr=b"qels2js: replaced %d invalid bytes\n" % count)
                self.assertEqual(2, run("qels2js", stdin=stdin).code)
        # Valid text is left as it is, and there is nothing to report.
        self.assertRun(run("qels2js", ["--replace-invalid"], stdin=b"SU\x02\xc3\xa9"),
                       stdout=b'"\xc3\xa9"\n')
        # The count comes after the report that stopped the reading; -v shows the replaced text.
        self.assertRun(run("qels2js", ["--replace-invalid"], stdin=b"SU\x01\xffX"), code=2,
                       stdout=b'"' + r + b'"\n',
                       stderr=b"Parser error: At 4 [88] unknown marker\n    offset: 4\n"
                       b"qels2js: replaced 1 invalid bytes\n")
        self.assertRun(run("qels2js", ["-v", "--replace-invalid"], stdin=b"C\xe9"),
                       stdout=b"Before: [2]\nC\xe9\n\nAfter: [5]\n\"" + r + b"\"\n"
                       b"Compression/expansion: [250 percent]\n",
                       stderr=b"qels2js: replaced 1 invalid bytes\n")

    def test_containers(self):
        cases = [
            (b"[#U\x03ZTF", b"[null, true, false]\n"),
            (b"[ZNZ]", b"[null, null]\n"),
            (b"[$N#U\x03", b"[]\n"),
            (b"{U\x03youSU\x04suck}", b'{"you": "suck"}\n'),
            (b"{U\x01aN}", b"{}\n"),
            (b"{U\x03a\x00bSU\x01x}", b'{"a\\u0000b": "x"}\n'),  # the key keeps its zero byte
            # Cut at the zero byte, both keys would be "a" and the first member would be lost.
            (b"{U\x03a\x00bU\x01U\x03a\x00cU\x02}", b'{"a\\u0000b": 1, "a\\u0000c": 2}\n'),
            (b"{U\x01aN}", b"{}\n"),
        ]
        for stdin, stdout in cases:
            with self.subTest(stdin=stdin):
                self.assertRun(run("qels2js", stdin=stdin), stdout=stdout)

    def test_stream_in_one_read_and_byte_by_byte(self):
        stream = read_hex_fixture("stream.hex")
        # The fixture holds one text per line; each ends with its line break, the last one too.
        expected = read_fixture("stream.qels2js.txt").rstrip(b"\n") + b"\n"
        self.assertSameHoweverFed("qels2js", stream, expected)
        self.assertRun(run("qels2js", stdin=stream * 200, from_file=True), stdout=expected * 200)

    def test_malformed_input_stops_after_the_values_before_it(self):
        malformed = read_hex_fixture("malformed.hex")
        report = b"Parser error: At 5 [88] unknown marker\n    offset: 5\n"
        self.assertRun(run("qels2js", stdin=malformed, from_file=True), stdout=b"null\n[1]\n",
                       stderr=report, code=2)
        self.assertEqual(b"null\n[1]\n" + report, run_merged("qels2js", malformed))

    def test_verbose(self):
        verbose = b"Before: [1]\nZ\n\nAfter: [4]\nnull\nCompression/expansion: [400 percent]\n"
        self.assertRun(run("qels2js", ["-v"], stdin=b"Z"), stdout=verbose)
        self.assertRun(run("qels2js", ["--verbose"], stdin=b"Z"), stdout=verbose)
        self.assertRun(
            run("qels2js", ["-v", "--pretty-print-input"], stdin=b"Z"),
            stdout=b"Before: [1]\nZ\nPretty-printed [3]\n[Z]\n\nAfter: [4]\nnull\n"
            b"Compression/expansion: [400 percent]\n")
        self.assertRun(run("qels2js", ["--pretty-print-input"], stdin=b"ZT"),
                       stdout=b"null\ntrue\n")

    def test_verbose_shows_the_value_as_the_writer_encodes_it(self):
        # The typed header of the input is re-encoded as a counted array.
        listing = b"[[][#][U][3]\n    [Z]\n    [T]\n    [F]\n[]]"
        self.assertRun(
            run("qels2js", ["-v", "--pretty-print-input"], stdin=b"[ZTF]"),
            stdout=b"Before: [7]\n[#U\x03ZTF\nPretty-printed [40]\n" + listing +
            b"\n\nAfter: [19]\n[null, true, false]\nCompression/expansion: [271 percent]\n")
        self.assertRun(run("qels2js", ["-v"], stdin=b"NT"),
                       stdout=b"Before: [1]\nN\n\nAfter: [0]\n\nCompression/expansion: [0 percent]\n"
                       b"Before: [1]\nT\n\nAfter: [4]\ntrue\nCompression/expansion: [400 percent]\n")

    def test_verbose_percentage_does_not_wrap(self):
        # 8,000,000 control bytes become 48,000,002 characters of JSON: 100 times that passes 2^32.
        count = 8_000_000
        stdin = b"Sl" + struct.pack(">i", count) + b"\x01" * count
        result = run("qels2js", ["-v"], stdin=stdin)
        self.assertEqual((b"", 0), (result.stderr, result.code), result)
        self.assertTrue(result.stdout.startswith(b"Before: [8000006]\n"), result)
        self.assertIn(b"\n\nAfter: [48000002]\n", result.stdout)
        self.assertTrue(result.stdout.endswith(b'"\nCompression/expansion: [599 percent]\n'), result)

    def test_nesting_is_limited_to_1024_levels(self):
        deep = b"[" * 1024 + b"]" * 1024
        self.assertRun(run("qels2js", stdin=deep), stdout=deep + b"\n")
        result = run("qels2js", ["-v", "--pretty-print-input"], stdin=deep)
        self.assertEqual((b"", 0), (result.stderr, result.code), result)
        self.assertTrue(result.stdout.endswith(b"\n" + deep + b"\nCompression/expansion: [100 percent]\n"))
        self.assertRun(run("qels2js", stdin=b"[" * 1025), code=2,
                       stderr=b"Parser error: Reached limit of recursion level\n    offset: 1024\n")
        self.assertRun(run("qels2js", stdin=b"{U\x01a" * 1025), code=2,
                       stderr=b"Parser error: Reached limit of recursion level\n    offset: 4096\n")

    def test_container_length_is_limited(self):
        result = run("qels2js", stdin=b"Z[$Z#l\x7f\xff\xff\xff", timeout=30)
        self.assertRun(result, stdout=b"null\n", code=2,
                       stderr=b"Parser error: Reached limit of container length\n    offset: 9\n")


class Js2qelTest(ProgramTestCase):
    def test_values(self):
        cases = [
            (b"null", b"Z"),
            (b"true", b"T"),
            (b" false\n", b"F"),
            (b"150", b"U\x96"),
            (b"-16", b"i\xf0"),
            (b"300", b"I\x01\x2c"),
            (b"-9223372036854775808", b"L\x80" + b"\x00" * 7),
            (b"1.5", b"D\x3f\xf8" + b"\x00" * 6),
            (b'"abc"', b"SU\x03abc"),
            (b'"\\u00e9"', b"SU\x02\xc3\xa9"),
            (b"[]", b"[]"),
            (b"{}", b"{}"),
            (b"[1, 2, 3]", b"[$U#U\x03\x01\x02\x03"),
            (b'{"b": 1, "a": 2}', b"{U\x01aU\x02U\x01bU\x01}"),
            (b'{"b": [true], "a": {"": null}}', b"{U\x01a{U\x00Z}U\x01b[T]}"),
            # Numbers beyond int64 and float64 are high-precision numbers, their text as written;
            # a real that underflows is the nearest float64, as jansson reads it.
            (b"18446744073709551615", b"HU\x1418446744073709551615"),
            (b"-9223372036854775809", b"HU\x14-9223372036854775809"),
            (b"1e400", b"HU\x051e400"),
            (b"-1E+400", b"HU\x07-1E+400"),
            (b"1e-400", b"D" + b"\x00" * 8),
            (b"-1e-400", b"D\x80" + b"\x00" * 7),
            (b"[1e400, 9223372036854775808, 1]", b"[#U\x03HU\x051e400HU\x139223372036854775808U\x01"),
            # A zero byte stays in its string or key.
            (b'"a\\u0000b"', b"SU\x03a\x00b"),
            (b'{"a\\u0000b": 1, "a": 2, "a\\u0000b": 3}', b"{U\x01aU\x02U\x03a\x00bU\x03}"),
        ]
        for stdin, stdout in cases:
            with self.subTest(stdin=stdin):
                self.assertRun(run("js2qel", stdin=stdin), stdout=stdout)
                # The same bytes when jansson reads the text first, for the listing.
                listed = run("js2qel", ["--pretty-print-output"], stdin=stdin)
                self.assertEqual((b"", 0), (listed.stderr, listed.code), listed)
                self.assertTrue(listed.stdout.startswith(stdout + b"Pretty-printed ["), listed)

    def test_verbose_shows_a_text_that_jansson_cannot_hold_as_written(self):
        text = b'{"k\\u0000": [18446744073709551616, 1e400]}'
        listing = (b"[{]\n    [U][2][k\x00][[]\n        [H][U][20][18446744073709551616]\n"
                   b"        [H][U][5][1e400]\n    []]\n[}]")
        ubjson = b"{U\x02k\x00[HU\x1418446744073709551616HU\x051e400]}"
        self.assertRun(
            run("js2qel", ["-v", "--pretty-print-output"], stdin=b" %s\n" % text),
            stdout=b"Before: [%d]\n%s\nAfter: [%d]\n%s\nCompression/expansion: [%d percent]\n"
            b"Pretty-printed [%d]: %s\n" % (len(text), text, len(ubjson), ubjson,
                                             len(ubjson) * 100 // len(text), len(listing), listing))

    def test_verbose_and_listing(self):
        self.assertRun(
            run("js2qel", ["-v"], stdin=b"null"),
            stdout=b"Before: [4]\nnull\nAfter: [1]\nZ\nCompression/expansion: [25 percent]\n")
        self.assertRun(run("js2qel", ["--pretty-print-output"], stdin=b"null"),
                       stdout=b"ZPretty-printed [3]: [Z]\n")
        listing = b"[{]\n    [U][1][a][[]\n        [U][1]\n        [U][2]\n    []]\n[}]"
        self.assertRun(
            run("js2qel", ["-v", "--pretty-print-output"], stdin=b'{"a": [1, 2]}'),
            stdout=b'Before: [13]\n{"a": [1, 2]}\nAfter: [11]\n{U\x01a[U\x01U\x02]}\n'
            b"Compression/expansion: [84 percent]\n"
            b"Pretty-printed [%d]: %s\n" % (len(listing), listing))

    def test_verbose_percentage_does_not_wrap(self):
        count = 43_000_000
        result = run("js2qel", ["-v"], stdin=b'"' + b"a" * count + b'"')
        self.assertEqual((b"", 0), (result.stderr, result.code), result)
        self.assertTrue(result.stdout.startswith(b'Before: [43000002]\n"aaa'), result)
        self.assertIn(b'aaa"\nAfter: [43000006]\nSl', result.stdout)
        self.assertTrue(result.stdout.endswith(b"aaa\nCompression/expansion: [100 percent]\n"), result)

    def test_json_errors(self):
        cases = [
            (b'{"a" 1}', b"':' expected near '1'", 1, 6, 6),
            (b"[1,\n2,]", b"unexpected token near ']'", 2, 3, 7),
            # A surrogate not in a pair has no UTF-8 form.
            (b'"\\ud800"', b"invalid Unicode '\\uD800' near '\"\\ud800\"'", 1, 8, 8),
            (b'{"a\\udc00": 1}', b"invalid Unicode '\\uDC00' near '\"a\\udc00\"'", 1, 10, 10),
            # A number after which jansson cannot read a character: the report names the number.
            (b"[1e400\xff]", b"unable to decode byte 0xff near '1e400'", 1, 6, 6),
        ]
        for stdin, text, line, column, position in cases:
            with self.subTest(stdin=stdin):
                report = b"JSON error: %s\n    line: %d\n    column: %d\n    pos: %d\n" % (
                    text, line, column, position)
                self.assertRun(run("js2qel", ["-v"], stdin=stdin), stderr=report, code=2)

    def test_nesting_is_limited_as_the_other_programs_read_it(self):
        # 1024 levels of arrays and objects, as qelq and qels2js take them; one more is a JSON
        # error at the bracket that opens it, and nothing of that text is written.
        deepest = b"[" * 1024 + b"]" * 1024
        self.assertRun(run("qels2js", stdin=run("js2qel", stdin=deepest).stdout),
                       stdout=deepest + b"\n")
        cases = [
            (b"[" * 1025 + b"]" * 1025, b"'['", 1025),
            (b'{"a": ' * 1100 + b"1" + b"}" * 1100, b"'{'", 6 * 1024 + 1),
            # The brackets in a string are no nesting; the error before the limit comes first.
            (b'["' + b"[" * 2000 + b'"]', None, None),
            (b"[" * 1000 + b"x" + b"[" * 100, None, None),
            # Deeper than jansson reads, too: the programs' limit is what is reported.
            (b"[" * 3000, b"'['", 1025),
        ]
        for stdin, near, position in cases:
            for options in ([], ["-v"]):
                with self.subTest(stdin=stdin[:16], options=options):
                    result = run("js2qel", options, stdin=b"[1] " + stdin)
                    if near is None:
                        self.assertNotIn(b"nesting", result.stderr, result)
                        continue
                    self.assertEqual(2, result.code, result)
                    self.assertEqual(
                        b"JSON error: nesting deeper than 1024 levels near %s\n"
                        b"    line: 1\n    column: %d\n    pos: %d\n" % (near, position + 4,
                                                                         position + 4),
                        result.stderr)
                    # The text before it is written whole; nothing of the deep one.
                    self.assertEqual(run("js2qel", options, stdin=b"[1]").stdout, result.stdout)

    def test_errors_after_what_jansson_cannot_hold_read_as_after_any_value(self):
        # Each text beside its twin, the same but for a number or key that jansson holds in
        # the place of one it cannot: the report is the same, whether jansson reads the text
        # first (-v) or not; a text followed by something else than white space is written.
        cases = [
            (b"[1e400 x]", b"[1e300 x]", b""),
            (b"[18446744073709551616,]", b"[-9223372036854775808,]", b""),
            (b'[1e400,\n"\\u0000",\n {"\\u0000": 1,}]', b'[1e300,\n"\\u0001",\n {"\\u0001": 1,}]', b""),
            (b'{"a\\u0000" 1}', b'{"a\\u0001" 1}', b""),
            (b'{"\xc3\xa9\\u0000": -1e400 "b"}', b'{"\xc3\xa9\\u0001": -1e300 "b"}', b""),
            (b"1e400x", b"1e300x", b"HU\x051e400"),
            (b"1e400\xc3\xa9", b"1e300\xc3\xa9", b"HU\x051e400"),
            (b"[1e400]]", b"[1e300]]", b"[HU\x051e400]"),
        ]
        for stdin, twin, stdout in cases:
            expected = run("js2qel", stdin=twin)
            self.assertEqual(2, expected.code, expected)
            for args in ([], ["-v"]):
                with self.subTest(stdin=stdin, args=args):
                    result = run("js2qel", args, stdin=stdin)
                    self.assertEqual((expected.stderr, 2), (result.stderr, result.code), result)
                    if not args:
                        self.assertEqual(stdout, result.stdout)

    def test_deepest_json_that_the_programs_read(self):
        deep = b"[" * 1024 + b"]" * 1024
        self.assertRun(run("js2qel", stdin=deep), stdout=deep)
        result = run("js2qel", ["--pretty-print-output"], stdin=deep)
        self.assertEqual((b"", 0), (result.stderr, result.code), result)
        self.assertEqual(deep + b"Pretty-printed [%d]: " % len(nested_arrays_listing(1024)) +
                         nested_arrays_listing(1024) + b"\n", result.stdout)


# The report of input that ends inside a value, at the offset of its end.
CUT = b"Parser error: Unexpected end of input inside a value\n    offset: %d\n"


class ExitStatusTest(ProgramTestCase):
    """0 when everything was read, converted and written; 1 for a bad command line; 2 for
    anything else, with the report on standard error."""

    def test_exit_status_and_reports(self):
        cases = [
            ("qelq", [], b"ZT", b"[Z]\n[T]\n", b"", 0),
            ("qelq", [], b"Z[U\x01XT", b"[Z]\n",
             b"Parser error: At 4 [88] unknown marker\n    offset: 4\n", 2),
            ("qelq", [], b"[U\x01", b"", CUT % 3, 2),
            ("qelq", [], b"ZSU\x05ab", b"[Z]\n", CUT % 6, 2),
            ("qelq", ["--no-such-option"], b"Z", b"", b'qelq: invalid option "--no-such-option"\n', 1),
            ("qels2js", [], b"U\x01U\x02", b"1\n2\n", b"", 0),
            ("qels2js", [], b"T[U\x01", b"true\n", CUT % 4, 2),
            ("qels2js", [], b"[SU\x01aSU\x01\xffSU\x01b]", b"",
             b"qels2js: value has no JSON form: string not valid UTF-8 at item 2\n", 2),
            ("qels2js", ["-x"], b"Z", b"", b'qels2js: invalid option "-x"\n', 1),
            ("js2qel", [], b"null 1", b"ZU\x01", b"", 0),
            ("js2qel", [], b"null {", b"Z",
             b"JSON error: string or '}' expected near end of file\n    line: 1\n    column: 6\n"
             b"    pos: 6\n", 2),
            # An argument is a file to read.
            ("js2qel", ["stray"], b"null", b"",
             b"js2qel: cannot open stray: No such file or directory\n", 2),
        ]
        for name, args, stdin, stdout, stderr, code in cases:
            with self.subTest(program=name, args=args, stdin=stdin):
                self.assertRun(run(name, args, stdin=stdin, argv0=name), stdout=stdout,
                               stderr=stderr, code=code)

    def test_input_cut_at_every_byte(self):
        # Cut at a value's end, the output is that of the values before; cut inside a value, it
        # is the same, followed by the report with the length of the input as the offset.
        values = read_hex_values("stream.hex")
        stream = b"".join(values)
        ends = [sum(map(len, values[:count])) for count in range(len(values) + 1)]
        for name in ("qelq", "qels2js"):
            whole = run(name, stdin=stream).stdout
            for before, end in enumerate(ends[1:]):
                start = ends[before]
                complete = run(name, stdin=stream[:start])
                with self.subTest(program=name, cut=start):
                    self.assertEqual((b"", 0), (complete.stderr, complete.code), complete)
                    self.assertTrue(whole.startswith(complete.stdout), complete)
                for cut in range(start + 1, end):
                    with self.subTest(program=name, cut=cut):
                        self.assertRun(run(name, stdin=stream[:cut]), stdout=complete.stdout,
                                       stderr=CUT % cut, code=2)

    def test_offset_counts_from_the_start_of_the_whole_input(self):
        # Read from a file in chunks of 4096 bytes, the bad byte is the 1808th of the third
        # chunk; the offset names it in the whole input.
        stdin = b"Z" * 10000 + b"X"
        report = b"Parser error: At 1808 [88] unknown marker\n    offset: 10000\n"
        for name, stdout in (("qelq", b"[Z]\n" * 10000), ("qels2js", b"null\n" * 10000)):
            with self.subTest(program=name):
                self.assertRun(run(name, stdin=stdin, from_file=True), stdout=stdout,
                               stderr=report, code=2)
        # A string announced with 10000 bytes of which 9000 come.
        cut = b"ZSI\x27\x10" + b"a" * 9000
        self.assertRun(run("qelq", stdin=cut, from_file=True), stdout=b"[Z]\n",
                       stderr=CUT % len(cut), code=2)

    def test_a_failed_write_is_reported(self):
        big_json = b"[" + b"1," * 5000 + b"1]"
        cases = [
            ("qelq", [], b"Z"),                 # fails at the final flush
            ("qelq", [], b"Z" * 5000),          # fails on the way
            # Fails on the way; the bad byte later in the same read is not reported.
            ("qelq", [], b"Z" * 2000 + b"X"),
            ("qels2js", [], b"Z" * 2000 + b"X"),
            ("qels2js", [], b"Z"),
            ("qels2js", ["-v", "--pretty-print-input"], b"[" + b"SU\x01a" * 2000 + b"]"),
            ("js2qel", [], b"null"),
            ("js2qel", ["-v", "--pretty-print-output"], big_json),
            ("qelq", ["-h"], b""),
            ("js2qel", ["--help"], b""),
        ]
        for name, args, stdin in cases:
            with self.subTest(program=name, args=args, stdin=stdin[:20]):
                self.assertRun(run_to_full_device(name, args, stdin), code=2,
                               stderr=b"%s: cannot write the output: No space left on device\n"
                               % name.encode())

    def test_a_failed_write_stops_the_reading(self):
        # Endless input: the program must end by itself once its output fails. One that went on
        # reading is killed after 30 s, and its exit status then tells.
        for name, unit in (("qelq", b"Z"), ("qels2js", b"Z"), ("js2qel", b"null\n")):
            with self.subTest(program=name), open("/dev/full", "wb") as full:
                process = subprocess.Popen([program(name)], stdin=subprocess.PIPE, stdout=full,
                                           stderr=subprocess.PIPE)
                killer = threading.Timer(30, process.kill)
                killer.start()
                try:
                    while True:
                        process.stdin.write(unit * 4096)
                except (BrokenPipeError, ValueError):
                    pass
                finally:
                    killer.cancel()
                    try:
                        process.stdin.close()
                    except BrokenPipeError:
                        pass
                self.assertEqual(2, process.wait(timeout=30))
                self.assertEqual(b"%s: cannot write the output: No space left on device\n"
                                 % name.encode(), process.stderr.read())

    def test_a_listing_beyond_4_gib_is_written_with_its_length(self):
        # 1024 levels of nesting, 2^21 items in the innermost array: every item's line is
        # indented by 4092 characters, so the listing passes 4 GiB. js2qel writes it piece by
        # piece after its real length; qelq and qels2js are held to it in cli_listing_memory.
        # The output is counted as it comes, not kept.
        items = 2 << 20
        json_text = (b"[" * 1023 + b"[" + b"null,true," * (items // 2 - 1) + b"null,true]" +
                     b"]" * 1023)
        encoding = run("js2qel", stdin=json_text).stdout
        with tempfile.TemporaryFile() as source:
            source.write(json_text)
            source.seek(0)
            with subprocess.Popen([program("js2qel"), "--pretty-print-output"], stdin=source,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL) as done:
                head = b""
                while len(head) < len(encoding) + 64:
                    piece = done.stdout.read(1 << 16)
                    if not piece:
                        break
                    head += piece
                total = len(head)
                while True:
                    piece = done.stdout.read(1 << 20)
                    if not piece:
                        break
                    total += len(piece)
                    last = piece
                self.assertEqual(0, done.wait(timeout=600))
        self.assertEqual(encoding, head[:len(encoding)])
        match = re.match(rb"Pretty-printed \[(\d+)\]: ", head[len(encoding):])
        self.assertIsNotNone(match, head[len(encoding):])
        listed = int(match.group(1))
        self.assertGreater(listed, 1 << 32)
        self.assertEqual(len(encoding) + len(match.group(0)) + listed + 1, total)
        self.assertTrue(last.endswith(b"\n[]]\n"), last[-16:])


class StreamingTest(ProgramTestCase):
    """A value comes out as soon as its last byte has arrived, also through a pipe that pauses
    between values."""

    def test_first_value_arrives_before_the_input_ends(self):
        cases = [
            ("qelq", [], b"Z", b"[Z]\n", b"T", b"[Z]\n[T]\n"),
            ("qels2js", [], b"[U\x01]", b"[1]\n", b"Z", b"[1]\nnull\n"),
            ("qels2js", ["-v"], b"Z", b"Before: [1]\nZ\n\nAfter: [4]\nnull\n"
             b"Compression/expansion: [400 percent]\n", b"", None),
            ("js2qel", [], b"[1]", b"[U\x01]", b"\n2\n", b"[U\x01]U\x02"),
            ("js2qel", [], b"1\n", b"U\x01", b"2", b"U\x01U\x02"),
        ]
        for name, args, first, first_output, rest, stdout in cases:
            with self.subTest(program=name, args=args, first=first):
                arrived, result = run_paused(name, first, first_output, rest, args)
                self.assertEqual(first_output, arrived)
                self.assertRun(result, stdout=stdout if stdout is not None else first_output)


    def test_outputs_put_together_stay_records(self):
        # Every JSON text ends with its line break, the last one too: outputs put one after
        # another are as many records, and js2qel reads them back as as many values.
        outputs = [run("qels2js", stdin=run("js2qel", stdin=text).stdout).stdout
                   for text in (b"1", b"2", b'[1, {"a": 2.5}] "x"', b"null")]
        self.assertEqual([b"1\n", b"2\n", b'[1, {"a": 2.5}]\n"x"\n', b"null\n"], outputs)
        joined = b"".join(outputs)
        self.assertEqual([b"1", b"2", b'[1, {"a": 2.5}]', b'"x"', b"null"], json_lines(joined))
        self.assertRun(run("qels2js", stdin=run("js2qel", stdin=joined).stdout), stdout=joined)

    def test_each_record_arrives_with_its_line_break_through_a_live_pipeline(self):
        # js2qel | qels2js with the input held open: each text's record, line break and all,
        # comes out before the next text is written.
        js2qel = subprocess.Popen([program("js2qel")], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        qels2js = subprocess.Popen([program("qels2js")], stdin=js2qel.stdout,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        js2qel.stdout.close()
        # JSON Lines in (js2qel wants white space between texts), JSON Lines out.
        records = [(b"[1]\n", b"[1]\n"), (b'{"a": 0.1}\n', b'{"a": 0.1}\n'), (b'"x"\n', b'"x"\n'),
                   (b"[true, null]", b"[true, null]\n")]
        try:
            for text, record in records:
                js2qel.stdin.write(text)
                js2qel.stdin.flush()
                arrived = b""
                deadline = time.monotonic() + 10
                while len(arrived) < len(record) and time.monotonic() < deadline:
                    ready, _, _ = select.select([qels2js.stdout], [], [],
                                                max(0, deadline - time.monotonic()))
                    if not ready:
                        break
                    piece = os.read(qels2js.stdout.fileno(), 65536)
                    if not piece:
                        break
                    arrived += piece
                with self.subTest(text=text):
                    self.assertEqual(record, arrived)
        finally:
            try:
                js2qel.stdin.close()
            except BrokenPipeError:
                pass
            rest = qels2js.stdout.read()
            self.assertEqual((0, 0), (js2qel.wait(timeout=60), qels2js.wait(timeout=60)))
            self.assertEqual((b"", b"", b""), (rest, js2qel.stderr.read(), qels2js.stderr.read()))
            js2qel.stderr.close()
            qels2js.stdout.close()
            qels2js.stderr.close()


class Qels2jsNoLossTest(ProgramTestCase):
    """What has no JSON form stops the conversion with a report, never a shorter container."""

    def test_values_without_json_form(self):
        cases = [
            (b"SU\x01\xff", b"", b"string not valid UTF-8"),
            (b"SU\x04\xc3\xa9\xe2\x82", b"", b"string not valid UTF-8"),  # cut sequence
            (b"SU\x02\xc0\x80", b"", b"string not valid UTF-8"),  # overlong zero byte
            (b"SU\x03\xed\xa0\x80", b"", b"string not valid UTF-8"),  # a surrogate
            (b"SU\x04\xf4\x90\x80\x80", b"", b"string not valid UTF-8"),  # above U+10FFFF
            (b"C\xe9", b"", b"char above 127"),
            (b"{U\x01\xffZ}", b"", b'key "\\xff" not valid UTF-8'),
            (b"Z[Z{U\x01\xffZ}]", b"null\n", b'key "\\xff" not valid UTF-8 at item 2'),
            (b"[Z{U\x04list[ZSU\x02\xc3\x28]}]", b"",
             b'string not valid UTF-8 at item 2 of member "list" of item 2'),
            # Keys in the report stay one line of text whatever they hold.
            (b'{U\x04\x01"\xc3\xa9[C\x80]}', b"", b'char above 127 at item 1 of member "\\x01\\x22\xc3\xa9"'),
            # Nothing after the value is converted, and nothing after it is reported, even in
            # the same read.
            (b"[SU\x01\xff]Z", b"", b"string not valid UTF-8 at item 1"),
            (b"SU\x01\xffX", b"", b"string not valid UTF-8"),
        ]
        for stdin, stdout, what in cases:
            with self.subTest(stdin=stdin):
                self.assertRun(run("qels2js", stdin=stdin), stdout=stdout, code=2,
                               stderr=b"qels2js: value has no JSON form: " + what + b"\n")

    def test_verbose_stops_after_the_ubjson_block(self):
        self.assertRun(run("qels2js", ["-v"], stdin=b"ZSU\x01\xff"), code=2,
                       stdout=b"Before: [1]\nZ\n\nAfter: [4]\nnull\n"
                       b"Compression/expansion: [400 percent]\nBefore: [4]\nSU\x01\xff\n\n",
                       stderr=b"qels2js: value has no JSON form: string not valid UTF-8\n")


class Js2qelStreamTest(ProgramTestCase):
    """Every JSON text of the input becomes one UBJSON value, in order."""

    def test_texts_separated_by_white_space(self):
        cases = [
            (b"1 2", b"U\x01U\x02"),
            (b"null\ntrue\n", b"ZT"),
            (b'  [1]\r\n\t{"a": "b"}\n\n"x"  \n', b"[U\x01]{U\x01aSU\x01b}SU\x01x"),
            (read_fixture("stream.qels2js.txt"), None),
            (b"1e400 1e-400\n-18446744073709551616", b"HU\x051e400D" + b"\x00" * 8 +
             b"HU\x15-18446744073709551616"),
        ]
        for stdin, stdout in cases:
            with self.subTest(stdin=stdin[:40]):
                if stdout is None:
                    # Line by line, as the lines one at a time give it.
                    stdout = b"".join(run("js2qel", stdin=line).stdout for line in stdin.split(b"\n"))
                self.assertRun(run("js2qel", stdin=stdin), stdout=stdout)

    def test_input_without_a_text_is_an_empty_stream(self):
        for stdin in (b"", b" \r\n\t\n"):
            for args in ([], ["-v", "--pretty-print-output"]):
                with self.subTest(stdin=stdin, args=args):
                    self.assertRun(run("js2qel", args, stdin=stdin))
                    self.assertRun(run("js2qel", args, stdin=stdin, from_file=True))

    def test_texts_split_across_reads(self):
        # Keys and strings with escapes and characters of several bytes, cut by every read.
        stream = ('{"k\\u00e9y": ["\\u00e9t\u00e9 \\ud83d\\ude00", "a\\"b\\\\c/d", 12345, -1.5e3, '
                  'true], "a": {}}\n[1]').encode()
        self.assertSameHoweverFed(
            "js2qel", stream,
            b"{U\x01a{}U\x04k\xc3\xa9y[#U\x05SU\x0a\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80SU\x07a\"b\\c/d"
            b"I09D\xc0\x97p" + b"\x00" * 5 + b"T}[U\x01]")

    def test_errors_name_their_place_in_the_whole_input(self):
        def report(text, line, column, position):
            return b"JSON error: %s\n    line: %d\n    column: %d\n    pos: %d\n" % (
                text, line, column, position)
        cases = [
            # Garbage directly after a text, as jansson reports it for a single text.
            (b"[1][2]", b"[U\x01]", report(b"end of file expected near '['", 1, 4, 4)),
            (b"4true", b"U\x04", report(b"end of file expected near 'true'", 1, 5, 5)),
            # A text is converted once complete; what follows it is looked at with the next.
            (b"1\n2x", b"U\x01U\x02", report(b"end of file expected near 'x'", 2, 2, 4)),
            # A bad text after good ones: line, column and position count from the input's start.
            (b"null x", b"Z", report(b"invalid token near 'x'", 1, 6, 6)),
            (b"1\n2\n[3,\n]", b"U\x01U\x02", report(b"unexpected token near ']'", 4, 1, 9)),
            (b'"\xc3\xa9" x', b"SU\x02\xc3\xa9", report(b"invalid token near 'x'", 1, 5, 6)),
            # A zero byte is no JSON: the text ends there, wherever it stands.
            (b"[1\x00,2,3]", b"", report(b"']' expected near end of file", 1, 2, 2)),
            (b"[\"a\x00b\"]", b"", report(b"premature end of input near '\"a'", 1, 3, 3)),
            (b"1\x00", b"U\x01", report(b"end of file expected", 1, 1, 1)),
            (b"2 [\n3]\x00", b"U\x02[U\x03]", report(b"end of file expected", 2, 2, 6)),
            # After a text that jansson cannot hold, and after such a text cut short.
            (b'1e400\n{"\\u0000": 18446744073709551616} x', b"HU\x051e400{U\x01\x00HU\x14"
             b"18446744073709551616}", report(b"invalid token near 'x'", 2, 34, 40)),
            (b"[1e400]\n[18446744073709551616", b"[HU\x051e400]",
             report(b"']' expected near end of file", 2, 21, 29)),
        ]
        for stdin, stdout, stderr in cases:
            with self.subTest(stdin=stdin):
                self.assertRun(run("js2qel", stdin=stdin), stdout=stdout, stderr=stderr, code=2)

    def test_each_value_gets_its_own_blocks(self):
        self.assertRun(run("js2qel", ["-v"], stdin=b"null\ntrue"),
                       stdout=b"Before: [4]\nnull\nAfter: [1]\nZ\nCompression/expansion: [25 percent]\n"
                       b"Before: [4]\ntrue\nAfter: [1]\nT\nCompression/expansion: [25 percent]\n")
        self.assertRun(run("js2qel", ["--pretty-print-output"], stdin=b"1 2"),
                       stdout=b"U\x01Pretty-printed [6]: [U][1]\nU\x02Pretty-printed [6]: [U][2]\n")

    def test_round_trip_of_the_stream_through_qels2js(self):
        texts = [json.dumps(document).encode() for document in OWN_DOCUMENTS]
        ubjson = run("js2qel", stdin=b"\n".join(texts))
        self.assertEqual((b"", 0), (ubjson.stderr, ubjson.code), ubjson)
        back = run("qels2js", stdin=ubjson.stdout)
        self.assertEqual((b"", 0), (back.stderr, back.code), back)
        lines = json_lines(back.stdout)
        self.assertEqual(len(texts), len(lines))
        for document, line in zip(OWN_DOCUMENTS, lines):
            self.assertTrue(same_json(document, json.loads(line)), line[:200])
        self.assertRun(run("js2qel", stdin=back.stdout), stdout=ubjson.stdout)


def run_measured(name, stdin_path, stdout_path):
    """Runs a program on files as its standard input and output. Returns the exit code and the
    peak of its resident memory in KiB, as /usr/bin/time measures it: the rusage of a child of
    this interpreter would count the interpreter's own pages, which the child starts with. The
    sanitizer runtime keeps no freed memory aside, so that its quarantine does not count."""
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "quarantine_size_mb=0"]))
    with tempfile.NamedTemporaryFile() as measured, open(stdin_path, "rb") as stdin, \
            open(stdout_path, "wb") as stdout:
        code = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", measured.name, program(name)],
                              stdin=stdin, stdout=stdout, stderr=subprocess.PIPE, env=env,
                              timeout=600).returncode
        return code, int(measured.read().split()[-1])


class StreamMemoryTest(ProgramTestCase):
    """Each value's memory serves the next: a stream of a million small values takes no more
    memory than one of ten thousand."""

    COUNT = 1_000_000
    FEW = 10_000
    # What the peak may differ by: a few pages of the stdio buffers and the allocator's own.
    SLACK_KIB = 1024

    def test_memory_does_not_grow_with_the_stream(self):
        # Two values each: an array and an object.
        ubjson = b"[U\x01SU\x01a]{U\x01kD\x3f\xf8" + b"\x00" * 6 + b"}"
        cases = [
            ("qelq", ubjson,
             b"[[]\n    [U][1]\n    [S][U][1][a]\n[]]\n[{]\n    [U][1][k][D][1.500000]\n[}]\n"),
            ("qels2js", ubjson, b'[1, "a"]\n{"k": 1.5}\n'),
            ("js2qel", b'[1,"a"]\n{"k": 1.5}\n', ubjson),
        ]
        with tempfile.TemporaryDirectory() as directory:
            for name, unit, unit_output in cases:
                peaks = []
                for count in (self.FEW, self.COUNT):
                    stdin_path = os.path.join(directory, f"{name}.{count}.in")
                    stdout_path = os.path.join(directory, f"{name}.{count}.out")
                    with open(stdin_path, "wb") as stdin:
                        stdin.write(unit * (count // 2))
                    code, peak = run_measured(name, stdin_path, stdout_path)
                    with open(stdout_path, "rb") as stdout:
                        output = stdout.read()
                    expected = unit_output * (count // 2)
                    with self.subTest(program=name, count=count):
                        self.assertEqual(0, code)
                        self.assertTrue(output == expected, "the output is not the values' own")
                    peaks.append(peak)
                with self.subTest(program=name):
                    self.assertLess(peaks[1], peaks[0] + self.SLACK_KIB, f"peaks in KiB: {peaks}")


# Small documents of our own for the interop tests: the corners the corpus may not reach.
OWN_DOCUMENTS = [
    None, True, False, 0, -1, 255, 256, -129, 32767, 32768, -2147483649,
    2**63 - 1, -(2**63), 0.0, -0.0, 1.5, 0.1, 1e300, "", "text", "\u00e9\u4e2d\U0001f600",
    [], {}, [[]], [{}], {"": ""}, [None, True, False], [1, 300, 70000], [1, 300, 300, 300, 300],
    [1] + [70000] * 5, [1] + [2**40] * 7, [1.5, 2.5, 3.5], ["a", "b", "c"], [[1, 2], [3, 4], [5, 6]],
    {"b": 1, "a": 2, "c": 3}, {"a": 1, "b": 300, "c": 300, "d": 300, "e": 300},
    {"k" * 300: "v" * 70000, "nested": {"deeper": [{"x": [None] * 300}]}},
    {f"key{i}": i for i in range(1000)},
    [[[[[[[[[[[[[[[[[[[[["deep"]]]]]]]]]]]]]]]]]]]]],
]


class InteropCheck(ProgramTestCase):
    def check_js2qel(self, json_text, document):
        result = run("js2qel", stdin=json_text)
        self.assertEqual((b"", 0), (result.stderr, result.code), result)
        self.assertTrue(same_json(document, ubjson.loadb(result.stdout)),
                        "js2qel output does not load as the document")

    def check_qels2js(self, document, container_count=False):
        result = run("qels2js", stdin=ubjson.dumpb(document, container_count=container_count))
        self.assertEqual((b"", 0), (result.stderr, result.code), result)
        self.assertTrue(same_json(document, json.loads(result.stdout)),
                        "qels2js output is not the document")


class InteropTest(InteropCheck):
    def test_own_documents(self):
        for document in OWN_DOCUMENTS:
            with self.subTest(document=repr(document)[:60]):
                self.check_js2qel(json.dumps(document).encode(), document)
                self.check_qels2js(document)
                self.check_qels2js(document, container_count=True)

    def test_subnormal_from_peer_arrives_as_a_string(self):
        # py-ubjson writes a subnormal float as a high-precision number, which becomes a JSON string.
        self.check_js2qel(b"-5e-324", -5e-324)
        result = run("qels2js", stdin=ubjson.dumpb(-5e-324))
        self.assertEqual((b"", 0), (result.stderr, result.code), result)
        self.assertEqual(-5e-324, float(json.loads(result.stdout)))

    def test_strings_with_zero_bytes_both_ways(self):
        # qels2js writes a zero byte as \u0000, and js2qel gives back every string qels2js
        # writes.
        document = {"a\x00b": "c\x00d", "a\x00": ["\x00", "\x00\x00"], "": {"\x00": "\x00"}}
        self.check_qels2js(document)
        json_text = run("qels2js", stdin=ubjson.dumpb(document)).stdout
        self.check_js2qel(json_text, document)
        again = run("qels2js", stdin=run("js2qel", stdin=json_text).stdout)
        self.assertRun(again, stdout=json_text)

    def test_numbers_beyond_int64_and_float64_load_as_decimals(self):
        # py-ubjson loads a high-precision number as a Decimal: of the same digits as the text,
        # and equal to what Python's own JSON reader makes of the text with Decimals for them.
        def number(text):
            if re.fullmatch(r"-?\d+", text):
                return int(text) if -2**63 <= int(text) < 2**63 else decimal.Decimal(text)
            return float(text) if math.isfinite(float(text)) else decimal.Decimal(text)

        for text in (b"18446744073709551615", b"-9223372036854775809",
                     b"123456789012345678901234567890", b"1e400", b"-2.5E+999"):
            with self.subTest(text=text):
                loaded = ubjson.loadb(run("js2qel", stdin=text).stdout)
                self.assertEqual((decimal.Decimal, decimal.Decimal(text.decode())),
                                 (type(loaded), loaded))
                if b"e" not in text.lower():
                    self.assertEqual(text.decode(), str(loaded))
        document = (b'{"big": [18446744073709551616, -1e400, 1, 0.5, 1e300], "small": 1e-400,'
                    b' "nested": [[1e309], {"n": -99999999999999999999}]}')
        self.check_js2qel(document, json.loads(document, parse_int=number, parse_float=number))


class CorpusTest(InteropCheck):
    def test_corpus_documents(self):
        for path in corpus_files():
            with self.subTest(document=os.path.basename(path)):
                with open(path, "rb") as source:
                    json_text = source.read()
                document = json.loads(json_text)
                self.check_js2qel(json_text, document)
                self.check_qels2js(document)


    def test_number_texts_come_back(self):
        # js2qel | qels2js gives back each number of the document: an integer as written, a real
        # as written where that is already its shortest text, else its shortest text.
        for path in corpus_files():
            with self.subTest(document=os.path.basename(path)):
                with open(path, "rb") as source:
                    json_text = source.read()
                back = run("qels2js", stdin=run("js2qel", stdin=json_text).stdout)
                self.assertEqual((b"", 0), (back.stderr, back.code), back)
                pending = [(load_with_number_texts(json_text), load_with_number_texts(back.stdout))]
                while pending:
                    source_value, back_value = pending.pop()
                    if isinstance(source_value, dict):
                        self.assertEqual(source_value.keys(), back_value.keys())
                        pending.extend((source_value[key], back_value[key]) for key in source_value)
                    elif isinstance(source_value, list):
                        self.assertEqual(len(source_value), len(back_value))
                        pending.extend(zip(source_value, back_value))
                    elif isinstance(source_value, RealText):
                        shortest = shortest_real_text(float(source_value))
                        if source_value == shortest:
                            self.assertEqual(str(source_value), back_value)
                        else:
                            self.assertEqual(shortest, back_value, source_value)
                    elif isinstance(source_value, IntegerText):
                        self.assertIsInstance(back_value, IntegerText)
                        self.assertEqual(str(int(source_value)), back_value)
                    else:
                        self.assertEqual(source_value, back_value)


class CorpusStreamTest(ProgramTestCase):
    def test_stream_of_every_corpus_document(self):
        # The documents as they are, one after another: JSON texts over many lines.
        texts = []
        for path in corpus_files():
            with open(path, "rb") as source:
                texts.append(source.read().strip())
        ubjson = run("js2qel", stdin=b"\n".join(texts))
        self.assertEqual((b"", 0), (ubjson.stderr, ubjson.code), ubjson)
        self.assertEqual(b"".join(run("js2qel", stdin=text).stdout for text in texts),
                         ubjson.stdout, "the stream is not its documents one after another")
        back = run("qels2js", stdin=ubjson.stdout)
        self.assertEqual((b"", 0), (back.stderr, back.code), back)
        lines = json_lines(back.stdout)
        self.assertEqual(len(texts), len(lines))
        for text, line in zip(texts, lines):
            self.assertTrue(same_json(json.loads(text), json.loads(line)), line[:200])
        # qels2js | js2qel gives back the stream, byte for byte.
        again = run("js2qel", stdin=back.stdout)
        self.assertEqual((b"", 0), (again.stderr, again.code), again)
        self.assertTrue(ubjson.stdout == again.stdout, "the stream did not come back")


# The sources of the README and the manual pages, from this file's place in the tree.
SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def shell_examples(path, indent, ends_block, unescape=lambda text: text):
    """The examples of a document: a line of `indent`, "$ " and a command, then the lines it
    prints (without `indent`), up to the next command or the first line that ends the block."""
    examples, current = [], None
    with open(path, encoding="utf-8") as document:
        for line in document.read().split("\n"):
            if line.startswith(indent + "$ "):
                current = (unescape(line[len(indent) + 2:]), [])
                examples.append(current)
            elif current is not None and not ends_block(line):
                current[1].append(unescape(line[len(indent):]))
            else:
                current = None
    return [(command, "\n".join(lines).encode()) for command, lines in examples]


def troff_text(text):
    """Text as a manual page shows it: \\e is a backslash, \\- a minus."""
    return re.sub(r"\\([e-])", lambda escape: "\\" if escape.group(1) == "e" else "-", text)


def markdown_examples(path):
    return shell_examples(path, "    ", lambda line: not line.startswith("    "))


def manual_page_examples(path):
    return shell_examples(path, "", lambda line: line.startswith("."), troff_text)


class DocumentationTest(ProgramTestCase):
    """The README's and the manual pages' examples print what they show."""

    MANUAL_PAGES = [os.path.join(SOURCE_ROOT, "man", name + ".1")
                    for name in ("qelq", "qels2js", "js2qel")]

    def test_examples_print_what_they_show(self):
        documents = [(os.path.join(SOURCE_ROOT, "README.md"), markdown_examples),
                     (os.path.join(SOURCE_ROOT, "docs", "README.md"), markdown_examples)]
        documents += [(path, manual_page_examples) for path in self.MANUAL_PAGES]
        with tempfile.TemporaryDirectory() as bin_directory:
            # The examples name the programs as installed and are typed at bash, whose printf knows
            # \x escapes.
            for name in ("qelq", "qels2js", "js2qel"):
                os.symlink(os.path.abspath(program(name)), os.path.join(bin_directory, name))
            env = dict(os.environ, PATH=bin_directory + os.pathsep + os.environ["PATH"])
            for path, examples_of in documents:
                # Only the programs' examples: others (building, installing) are not run here.
                examples = [(command, shown) for command, shown in examples_of(path)
                            if re.search(r"\b(qelq|qels2js|js2qel)\b", command)]
                self.assertTrue(examples, path)
                for command, shown in examples:
                    with self.subTest(document=os.path.relpath(path, SOURCE_ROOT), command=command):
                        done = subprocess.run(["bash", "-c", command], stdout=subprocess.PIPE,
                                              stderr=subprocess.STDOUT, env=env, timeout=60)
                        self.assertEqual(shown.rstrip(b"\n"), done.stdout.rstrip(b"\n"))

    def test_manual_pages_format_without_warnings(self):
        if shutil.which("groff") is None:
            self.skipTest("groff is not installed")
        for path in self.MANUAL_PAGES:
            with self.subTest(page=os.path.basename(path)):
                done = subprocess.run(["groff", "-man", "-ww", "-z", path], capture_output=True,
                                      timeout=60)
                self.assertEqual((b"", 0), (done.stderr, done.returncode))


def corpus_files():
    if PATHS.corpus_file:
        return PATHS.corpus_file
    return sorted(os.path.join(PATHS.corpus, name) for name in os.listdir(PATHS.corpus)
                  if name.endswith(".json"))


def main():
    parser = argparse.ArgumentParser(add_help=False)
    for name in ("qelq", "qels2js", "js2qel", "data"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--corpus")
    parser.add_argument("--corpus-file", action="append", default=[])
    parsed, rest = parser.parse_known_args()
    PATHS.__dict__.update(vars(parsed))
    if "CorpusTest" in rest or "CorpusStreamTest" in rest:
        where = PATHS.corpus_file or PATHS.corpus
        have_dir = PATHS.corpus and os.path.isdir(PATHS.corpus)
        files = corpus_files() if PATHS.corpus_file or have_dir else []
        if not files or not all(os.path.exists(path) for path in files):
            # The listed documents are always there (the generated ones are made by the
            # build), so one that is missing is a fault of the build, not a reason to skip.
            print(f"FAILED: a listed JSON corpus document is missing at {where}")
            sys.exit(1)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
