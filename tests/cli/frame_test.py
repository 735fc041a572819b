#!/usr/bin/python3
"""Tests of what the frame gives all three programs: FILE arguments, -o/--output, --version
and the limits on one input value. Each case checks standard output, standard error and the
exit code exactly.

Usage: frame_test.py --qelq PATH --qels2js PATH --js2qel PATH --source DIR [unittest arguments]
"""

import argparse
import os
import re
import select
import subprocess
import sys
import tempfile
import time
import unittest

PATHS = argparse.Namespace()
PROGRAMS = ("qelq", "qels2js", "js2qel")

# A few inputs and what each program makes of them: Z, T, F for the readers of UBJSON, the same
# values as JSON text for js2qel.
FALSE_NULL_TRUE = {
    "qelq": ((b"Z", b"T", b"F"), b"[Z]\n[T]\n[F]\n"),
    "qels2js": ((b"Z", b"T", b"F"), b"null\ntrue\nfalse\n"),
    "js2qel": ((b"null\n", b"true\n", b"false\n"), b"ZTF"),
}

# An input that fails after a first value is out, and the report it gets.
FAILING = {
    "qelq": (b"Z?", b"[Z]\n", b"Parser error: At 1 [63] unknown marker\n    offset: 1\n"),
    "qels2js": (b"Z?", b"null\n", b"Parser error: At 1 [63] unknown marker\n    offset: 1\n"),
    "js2qel": (b"null ?", b"Z",
               b"JSON error: invalid token near '?'\n    line: 1\n    column: 6\n"
               b"    pos: 6\n"),
}


class Result:
    def __init__(self, stdout, stderr, code):
        self.stdout, self.stderr, self.code = stdout, stderr, code

    def __repr__(self):
        return f"Result(code={self.code}, stdout={self.stdout[:300]!r}, stderr={self.stderr[:300]!r})"


def run(name, args=(), stdin=b""):
    """Runs a program by its own name as argv[0], so that its reports name it so."""
    done = subprocess.run([name, *args], executable=getattr(PATHS, name), input=stdin,
                          capture_output=True, timeout=120)
    return Result(done.stdout, done.stderr, done.returncode)


def nested(levels, inner=b""):
    return b"[" * levels + inner + b"]" * levels


class FrameTestCase(unittest.TestCase):
    maxDiff = 4000

    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)

    def path(self, name):
        return os.path.join(self.directory.name, name)

    def file(self, name, content):
        path = self.path(name)
        with open(path, "wb") as stream:
            stream.write(content)
        return path

    def assertRun(self, result, stdout=b"", stderr=b"", code=0):
        self.assertEqual(stdout, result.stdout, result)
        self.assertEqual(stderr, result.stderr, result)
        self.assertEqual(code, result.code, result)


class FilesTest(FrameTestCase):
    def test_files_and_standard_input_are_read_in_order(self):
        for name in PROGRAMS:
            (first, second, third), stdout = FALSE_NULL_TRUE[name]
            a, c = self.file("a", first), self.file("c", third)
            cases = [
                ([a, "-", c], second, stdout),
                (["--", a, "-", c], second, stdout),
                # Standard input a second time has ended already.
                ([a, "-", c, "-"], second, stdout),
            ]
            for args, stdin, expected in cases:
                with self.subTest(program=name, args=args):
                    self.assertRun(run(name, args, stdin=stdin), stdout=expected)

    def test_the_files_are_one_stream(self):
        # A value begins in one file and ends in the next.
        cases = [
            ("qelq", (b"SU\x02a", b"b"), b"[S][U][2][ab]\n"),
            ("qels2js", (b"[U\x01", b"U\x02]"), b"[1, 2]\n"),
            ("js2qel", (b"[1", b",2]"), b"[U\x01U\x02]"),
            # Nothing stands between the texts of two files.
            ("js2qel", (b"1", b"2"), b"U\x0c"),
        ]
        for name, (first, second), stdout in cases:
            with self.subTest(program=name, input=(first, second)):
                a, b = self.file("a", first), self.file("b", second)
                self.assertRun(run(name, [a, b]), stdout=stdout)

    def test_an_unopenable_file_ends_the_input_with_exit_2(self):
        for name in PROGRAMS:
            (first, second, _), _ = FALSE_NULL_TRUE[name]
            a = self.file("a", first)
            missing = self.path("missing")
            report = b"%s: cannot open %s: No such file or directory\n" % (name.encode(),
                                                                          missing.encode())
            first_out = run(name, [a]).stdout
            cases = [
                # What came before is converted; standard input after it is not read.
                ([a, missing, "-"], first_out),
                ([missing, a], b""),
            ]
            for args, stdout in cases:
                with self.subTest(program=name, args=args):
                    self.assertRun(run(name, args, stdin=second), stdout=stdout, stderr=report,
                                   code=2)

    def test_standard_input_after_a_file_still_streams(self):
        # The value of the file and the one written to the pipe come out while the pipe is
        # still open: the program flushes before it waits for the pipe.
        inputs = {"qelq": (b"Z", b"T", b"[Z]\n[T]\n"), "qels2js": (b"Z", b"T", b"null\ntrue\n"),
                  "js2qel": (b"null\n", b"true\n", b"ZT")}
        for name in PROGRAMS:
            first, piped, expected = inputs[name]
            with self.subTest(program=name):
                a = self.file("a", first)
                process = subprocess.Popen([getattr(PATHS, name), a, "-"], stdin=subprocess.PIPE,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                process.stdin.write(piped)
                process.stdin.flush()
                got = b""
                deadline = time.monotonic() + 10
                while len(got) < len(expected) and time.monotonic() < deadline:
                    ready, _, _ = select.select([process.stdout], [], [], 0.1)
                    if ready:
                        got += os.read(process.stdout.fileno(), 4096)
                still_running = process.poll() is None
                process.stdin.close()
                process.wait(timeout=30)
                rest, errors = process.stdout.read(), process.stderr.read()
                process.stdout.close()
                process.stderr.close()
                self.assertEqual(expected, got)
                self.assertTrue(still_running)
                self.assertRun(Result(got + rest, errors, process.returncode), stdout=expected)


class OutputTest(FrameTestCase):
    def test_output_goes_to_the_file_created_or_truncated(self):
        for name in PROGRAMS:
            (first, _, _), _ = FALSE_NULL_TRUE[name]
            expected = run(name, stdin=first).stdout
            for option in (["-o"], ["--output"]):
                for before in (None, b"longer than what the program writes there\n" * 3):
                    with self.subTest(program=name, option=option, before=before is not None):
                        target = self.path("out")
                        if before is not None:
                            self.file("out", before)
                        elif os.path.exists(target):
                            os.unlink(target)
                        self.assertRun(run(name, [*option, target], stdin=first))
                        with open(target, "rb") as stream:
                            self.assertEqual(expected, stream.read())

    def test_a_failed_run_leaves_no_output_file(self):
        for name in PROGRAMS:
            stdin, _, report = FAILING[name]
            missing = self.path("missing")
            cases = [
                ([], stdin, report),
                ([missing], b"", b"%s: cannot open %s: No such file or directory\n"
                 % (name.encode(), missing.encode())),
            ]
            for args, given, stderr in cases:
                for before in (None, b"what was there\n"):
                    with self.subTest(program=name, args=args, before=before is not None):
                        target = self.path("out")
                        if before is not None:
                            self.file("out", before)
                        self.assertRun(run(name, ["-o", target, *args], stdin=given),
                                       stderr=stderr, code=2)
                        self.assertFalse(os.path.exists(target))

    def test_an_output_file_that_cannot_be_created_is_exit_2(self):
        for name in PROGRAMS:
            target = self.path("no/such/dir")
            with self.subTest(program=name):
                self.assertRun(run(name, ["-o", target], stdin=FAILING[name][0]),
                               stderr=b"%s: cannot create %s: No such file or directory\n"
                               % (name.encode(), target.encode()), code=2)

    def test_dash_is_standard_output_and_a_device_is_never_removed(self):
        for name in PROGRAMS:
            (first, _, _), _ = FALSE_NULL_TRUE[name]
            stdin, stdout, report = FAILING[name]
            with self.subTest(program=name):
                self.assertRun(run(name, ["-o", "-"], stdin=first),
                               stdout=run(name, stdin=first).stdout)
                self.assertRun(run(name, ["-o", os.devnull], stdin=stdin), stderr=report, code=2)
                self.assertTrue(os.path.exists(os.devnull))


class VersionTest(FrameTestCase):
    def test_version_line_comes_from_the_project_version(self):
        with open(os.path.join(PATHS.source, "CMakeLists.txt")) as stream:
            version = re.search(r"project\(qelsc VERSION (\d+\.\d+\.\d+)", stream.read()).group(1)
        for name in PROGRAMS:
            for args in (["--version"], ["--version", "--no-such-option"],
                         ["--version", "--max-depth", "x"]):
                with self.subTest(program=name, args=args):
                    self.assertRun(run(name, args),
                                   stdout=f"{name} (qelsc) {version}\n".encode())

    def test_help_lists_the_shared_options_with_their_defaults(self):
        for name in PROGRAMS:
            with self.subTest(program=name):
                help_text = run(name, ["-h"]).stdout.decode()
                self.assertIn(" [-o FILE] [--max-depth=N] [--max-items=N] [--max-length=N]"
                              " [--max-string=N] [--version] [FILE]...\n", help_text)
                for option, default in (("--max-depth=N", "default 1024;"),
                                        ("--max-items=N", "default 33554432;"),
                                        ("--max-length=N", "default 16777216;"),
                                        ("--max-string=N", "default 0: no limit")):
                    self.assertRegex(help_text, f"\n  {re.escape(option)} +most .*"
                                                f"{re.escape(default)}.*: against ")
                self.assertIn("\n  --version                 print the version and exit\n",
                              help_text)


def parser_error(message, offset):
    return b"Parser error: Reached limit of %s\n    offset: %d\n" % (message.encode(), offset)


def nesting_error(levels, column):
    return (b"JSON error: nesting deeper than %d levels near '['\n    line: 1\n    column: %d\n"
            b"    pos: %d\n" % (levels, column, column))


class LimitsTest(FrameTestCase):
    def test_readers_of_ubjson_at_each_limit(self):
        # (arguments, input, the value's listing by qelq or None when refused, the error).
        depth = parser_error("recursion level", 3)
        cases = [
            (["--max-depth", "3"], nested(3), b"[[]\n    [[]\n        [[][]]\n    []]\n[]]\n",
             None),
            (["--max-depth=3"], nested(4), None, depth),
            ([], nested(1024, b"Z"), True, None),
            ([], nested(1025), None, parser_error("recursion level", 1024)),
            (["--max-depth", "0"], nested(1025), True, None),
            (["--max-length", "2"], b"[#U\x02ZZ", b"[[]\n    [Z]\n    [Z]\n[]]\n", None),
            (["--max-length", "2"], b"[#U\x03ZZZ", None, parser_error("container length", 3)),
            (["--max-length", "2"], b"{#U\x03U\x01aZU\x01bZU\x01cZ}", None,
             parser_error("container length", 3)),
            ([], b"[$Z#l\x01\x00\x00\x01", None, parser_error("container length", 8)),
            (["--max-length", "0"], b"[$Z#l\x01\x00\x00\x01",
             b"[[][$][Z][#][l][16777217][]]\n", None),
            (["--max-items", "4"], b"[[Z][Z]]", b"[[]\n    [[]\n        [Z]\n    []]\n"
             b"    [[]\n        [Z]\n    []]\n[]]\n", None),
            (["--max-items", "3"], b"[[Z][Z]]", None, parser_error("total items", 5)),
            ([], b"[[$Z#l\x01\x00\x00\x00[$Z#l\x01\x00\x00\x00]", None,
             parser_error("total items", 18)),
            (["--max-items", "0"], b"[[$Z#l\x01\x00\x00\x00[$Z#l\x01\x00\x00\x00]", True, None),
            (["--max-string", "2"], b"SU\x02ab", b"[S][U][2][ab]\n", None),
            (["--max-string", "2"], b"SU\x03abc", None, parser_error("string length", 2)),
            (["--max-string", "2"], b"HU\x03123", None, parser_error("string length", 2)),
            (["--max-string", "2"], b"{U\x03abcZ}", None, parser_error("string length", 2)),
            (["--max-string", "0"], b"SU\x03abc", b"[S][U][3][abc]\n", None),
        ]
        # qels2js reads a top-level array item by item, each item with a budget of its own
        # (test_qels2js_budgets_each_item_of_a_top_level_array): the budget refuses these
        # arrays only when they are read whole.
        budgeted_whole = {b"[[Z][Z]]", b"[[$Z#l\x01\x00\x00\x00[$Z#l\x01\x00\x00\x00]"}
        for args, stdin, listing, error in cases:
            for name in ("qelq", "qels2js"):
                with self.subTest(program=name, args=args, input=stdin[:12]):
                    result = run(name, args, stdin=stdin)
                    refused = error
                    if name == "qels2js" and stdin in budgeted_whole:
                        refused = None
                    if refused is not None:
                        self.assertRun(result, stderr=refused, code=2)
                    elif name == "qelq" and listing is not True:
                        self.assertRun(result, stdout=listing)
                    else:
                        # The same value as without limits: nothing is cut short.
                        self.assertRun(result, stdout=run(name, ["--max-depth=0", "--max-items=0",
                                                                 "--max-length=0"],
                                                          stdin=stdin).stdout)
                        self.assertNotEqual(b"", result.stdout)

    def test_qels2js_budgets_each_item_of_a_top_level_array(self):
        # An item past the budget on its own is refused at its own byte, and nothing of the
        # array is written; the members of a top-level object are budgeted as items too.
        cases = [
            (b"[[Z][ZZZZ]]", b"", parser_error("total items", 8)),
            (b"{U\x01a[ZZ]U\x01b[ZZ]}", b'{"a": [null, null], "b": [null, null]}\n', b""),
            (b"{U\x01a[ZZZZ]}", b"", parser_error("total items", 8)),
        ]
        for stdin, stdout, stderr in cases:
            with self.subTest(input=stdin):
                self.assertRun(run("qels2js", ["--max-items", "3"], stdin=stdin), stdout=stdout,
                               stderr=stderr, code=2 if stderr else 0)

    def test_js2qel_bounds_the_nesting_of_its_json_text(self):
        # Both ways of reading the text, straight into UBJSON and through jansson (-v), refuse
        # alike.
        jansson = (b"JSON error: maximum parsing depth reached near '['\n    line: 1\n"
                   b"    column: 2049\n    pos: 2049\n")
        cases = [
            (["--max-depth", "3"], nested(3, b"1"), b"[[[U\x01]]]", b""),
            (["--max-depth", "3"], nested(4, b"1"), b"", nesting_error(3, 4)),
            (["--max-depth", "3"], b'{"a":[{"b":[]}]}', b"", nesting_error(3, 12)),
            ([], nested(1024), b"[" * 1024 + b"]" * 1024, b""),
            ([], nested(1025), b"", nesting_error(1024, 1025)),
            # With no limit of the program's own, jansson's own 2048 levels stand.
            (["--max-depth", "0"], nested(2048), b"[" * 2048 + b"]" * 2048, b""),
            (["--max-depth", "0"], nested(2049), b"", jansson),
            (["--max-depth", "4000"], nested(2049), b"", jansson),
        ]
        for args, stdin, stdout, stderr in cases:
            for verbose in ([], ["-v"]):
                with self.subTest(args=args + verbose, input=stdin[:12]):
                    result = run("js2qel", args + verbose, stdin=stdin + b"\n")
                    if verbose and not stderr:
                        self.assertRun(result, stdout=result.stdout)
                        self.assertIn(stdout, result.stdout)
                    else:
                        self.assertRun(result, stdout=stdout, stderr=stderr, code=2 if stderr else 0)

    def test_js2qel_takes_the_other_limits_without_applying_them(self):
        result = run("js2qel", ["--max-length=1", "--max-items=1", "--max-string=1"],
                     stdin=b'["abc", [1, 2]]')
        self.assertRun(result, stdout=b"[SU\x03abc[U\x01U\x02]]")

    def test_bad_values_are_command_line_errors(self):
        # (An empty value is argtable2's to report: "requires an argument".)
        values = ["x", "-1", "+1", " 1", "1 ", "0x10", "1e3", "4294967296",
                  "18446744073709551617"]
        for name in PROGRAMS:
            for option in ("--max-depth", "--max-items", "--max-length", "--max-string"):
                for value in values:
                    with self.subTest(program=name, option=option, value=value):
                        report = (f'{name}: invalid value "{value}" for {option}: a number from 0 '
                                  f"to 4294967295 is expected\n").encode()
                        self.assertRun(run(name, [f"{option}={value}"], stdin=b"Z"),
                                       stderr=report, code=1)
            with self.subTest(program=name, what="every bad value reported"):
                self.assertRun(run(name, ["--max-depth=x", "--max-string=-2"]),
                               stderr=(f'{name}: invalid value "x" for --max-depth: a number from '
                                       f'0 to 4294967295 is expected\n{name}: invalid value "-2" '
                                       f"for --max-string: a number from 0 to 4294967295 is "
                                       f"expected\n").encode(), code=1)
            with self.subTest(program=name, what="the largest value"):
                (first, _, _), stdout = FALSE_NULL_TRUE[name]
                self.assertRun(run(name, ["--max-depth", "4294967295", "--max-items",
                                          "4294967295"], stdin=first),
                               stdout=run(name, stdin=first).stdout)


def main():
    parser = argparse.ArgumentParser(add_help=False)
    for name in (*PROGRAMS, "source"):
        parser.add_argument("--" + name, required=True)
    parsed, rest = parser.parse_known_args()
    PATHS.__dict__.update(vars(parsed))
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
